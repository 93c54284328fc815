add_dependencies(${TEST_TARGET} aurora_probe)
