add_dependencies(${TEST_TARGET} fake_mlx)
