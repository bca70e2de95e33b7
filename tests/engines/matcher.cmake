# The reference image matcher: baseline and fast alignment on generated scenes.
tarnwick_add_test(NAME tarnwick_test_matcher LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImgMatcherTest.cpp
  LIBS tarnwick_engines tarnwick_config ZXing::ZXing)
target_include_directories(tarnwick_test_matcher PRIVATE ${CMAKE_SOURCE_DIR}/tests/pipeline)
