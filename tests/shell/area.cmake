add_dependencies(${TEST_TARGET} tavrine fake_secret_service fake_mcp_server)
