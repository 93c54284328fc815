# The sources line opens addresses through the markdown tests' stand-in for the desktop.
target_sources(${TEST_TARGET} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/markdown/UrlRecorder.h")
target_include_directories(${TEST_TARGET} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/markdown")
