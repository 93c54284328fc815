# The quick chat's hot key and paste-back in the real program, on an X server and window manager
# of the test's own (label xvfb: skip with -LE xvfb where there is no Xvfb).
add_dependencies(${TEST_TARGET} tavrine)
set_tests_properties(${TEST_NAME} PROPERTIES LABELS xvfb)
