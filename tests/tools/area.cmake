add_dependencies(${TEST_TARGET} fake_mcp_server)
