# Barcode scanners, their group, the read-rate extensions.
tarnwick_add_test(NAME tarnwick_test_barcode LABELS unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BarcodeScannerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BarcodeCharsetTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogEscapeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BarcodeGroupTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BarcodeHazardTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BarcodeReadRateTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BarcodeSamples.cpp
  LIBS tarnwick_engines)
tarnwick_add_test(NAME tarnwick_test_barcode_corpus LABELS corpus
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BarcodeCorpusTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BarcodeSamples.cpp
  LIBS tarnwick_engines)
target_include_directories(tarnwick_test_barcode PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_include_directories(tarnwick_test_barcode_corpus PRIVATE ${CMAKE_CURRENT_LIST_DIR})
