# The agent tests script providers with the chat tests' fixture and its web-search stand-in,
# and start the fake MCP server.
target_sources(${TEST_TARGET} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/chat/ChatFixture.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/tools/FakeWebTools.cpp")
target_include_directories(${TEST_TARGET} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/chat"
  "${CMAKE_CURRENT_SOURCE_DIR}/tools" "${CMAKE_CURRENT_SOURCE_DIR}/mcp")
add_dependencies(${TEST_TARGET} fake_mcp_server)
