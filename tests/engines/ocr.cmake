# The OCR engine (ocr, ocrpp) on the text line reader.
tarnwick_add_test(NAME tarnwick_test_ocr QT LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OcrEngineTest.cpp
  LIBS tarnwick_engines tarnwick_ocr_testsupport)
