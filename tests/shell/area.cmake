add_dependencies(${TEST_TARGET} tavrine)
