# tarnwick-scan: options, output lines, and the binary on generated images.
tarnwick_add_test(NAME tarnwick_test_scan_tool LABELS unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ScanToolTest.cpp
    ${CMAKE_SOURCE_DIR}/tools/scan/ScanOptions.cpp
    ${CMAKE_SOURCE_DIR}/tools/scan/ScanOutput.cpp
    ${CMAKE_SOURCE_DIR}/tests/engines/BarcodeSamples.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ToolRunner.cpp
  LIBS tarnwick_tool_common tarnwick_engines tarnwick_config)
target_include_directories(tarnwick_test_scan_tool PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/scan ${CMAKE_SOURCE_DIR}/tests/engines ${CMAKE_CURRENT_LIST_DIR})
# The binary itself is run by the tests.
add_dependencies(tarnwick_test_scan_tool tarnwick-scan)
target_compile_definitions(tarnwick_test_scan_tool PRIVATE TARNWICK_VERSION="${PROJECT_VERSION}")
