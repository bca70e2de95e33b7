# tarnwick-scan: options, output lines, and the binary on generated images.
tarnwick_add_test(NAME tarnwick_test_scan_tool LABELS unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ScanToolTest.cpp
    ${CMAKE_SOURCE_DIR}/tools/scan/ScanOptions.cpp
    ${CMAKE_SOURCE_DIR}/tools/scan/ScanOutput.cpp
    ${CMAKE_SOURCE_DIR}/tests/engines/BarcodeSamples.cpp
  LIBS tarnwick_engines tarnwick_config)
target_include_directories(tarnwick_test_scan_tool PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/scan ${CMAKE_SOURCE_DIR}/tests/engines)
# The binary itself is run by the tests.
add_dependencies(tarnwick_test_scan_tool tarnwick-scan)
