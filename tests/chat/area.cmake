# The chat tests link the web-search stand-in of the tool tests.
target_sources(${TEST_TARGET} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tools/FakeWebTools.cpp")
target_include_directories(${TEST_TARGET} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tools")
