add_dependencies(${TEST_TARGET} fake_mlx fake_mcp_server)
