# The generic work list every engine runs on (header only, no OpenCV).
tarnwick_add_test(NAME tarnwick_test_worklist LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WorkListTest.cpp
  LIBS Threads::Threads)
target_include_directories(tarnwick_test_worklist PRIVATE ${CMAKE_SOURCE_DIR}/engines)
