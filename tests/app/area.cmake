add_dependencies(${TEST_TARGET} tavrine)
# The application quitting while an engine install runs (a program of its own, since the test
# must see the install outlive it), with the stand-in for uv.
add_executable(quit_during_install "${CMAKE_CURRENT_SOURCE_DIR}/app/programs/quit_during_install.cpp")
target_link_libraries(quit_during_install PRIVATE tavrine_app)
set_target_properties(quit_during_install PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests/helpers")
add_dependencies(${TEST_TARGET} quit_during_install fake_mlx)
