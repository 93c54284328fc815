# The sandboxed HTML preview on the real web engine, in a program of its own so that no other
# test program starts the engine. The tests run as root, and the engine's own sandbox refuses to
# start as root: switched off for this program only (the page's sandbox is what is tested).
target_link_libraries(${TEST_TARGET} PRIVATE tavrine_preview)
# The engine's own code frees some objects with another size than it made them with, which the
# address sanitizer would stop at; that check is off here (our code is checked everywhere else).
set_tests_properties(${TEST_NAME} PROPERTIES LABELS xvfb
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:handle_abort=1:detect_stack_use_after_return=0:new_delete_type_mismatch=0")
