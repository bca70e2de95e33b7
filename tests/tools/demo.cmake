# tarnwick-demo and tarnwick-cmd: the demonstration's files and verdicts, and
# the command-line client.
tarnwick_add_test(NAME tarnwick_test_demo QT LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoStationTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CmdClientTest.cpp
  LIBS tarnwick_demo_tool tarnwick_cmd_tool tarnwick_ocr_testsupport)
add_dependencies(tarnwick_test_demo tarnwick-scan)
