# tarnwick-scan --ocr: the binary on generated text lines.
tarnwick_add_test(NAME tarnwick_test_scan_ocr QT LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScanOcrTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ToolRunner.cpp
  LIBS tarnwick_ocr_testsupport)
target_include_directories(tarnwick_test_scan_ocr PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(tarnwick_test_scan_ocr tarnwick-scan)
