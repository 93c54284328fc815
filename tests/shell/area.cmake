target_compile_definitions(${TEST_TARGET} PRIVATE TAVRINE_APP_PATH="$<TARGET_FILE:tavrine>")
add_dependencies(${TEST_TARGET} tavrine)
