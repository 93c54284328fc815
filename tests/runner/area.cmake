add_dependencies(${TEST_TARGET} echo_args_input)
