# The test of haldwick.exe's window: window_driver.exe runs the window
# under Wine on an Xvfb display of the test's own, and
# haldwick_window_wine.py drives it against lighttpd and POP3 clients on
# loopback.
add_executable(window_driver ${CMAKE_SOURCE_DIR}/tests/windows/window_driver.cc
  $<TARGET_OBJECTS:haldwick_win_resources>)
target_link_libraries(window_driver PRIVATE haldwick_win)
set_target_properties(window_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME py.haldwick_window_wine
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/haldwick_window_wine.py)
# A Wine prefix of its own: the other tests' programs, which have no
# display, would otherwise start the prefix's desktop without one.
set_tests_properties(py.haldwick_window_wine PROPERTIES TIMEOUT 600
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-window;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;HALDWICK_SOURCE_DIR=${CMAKE_SOURCE_DIR};HALDWICK_BINARY_DIR=${CMAKE_BINARY_DIR};HALDWICK_WINDOW_DRIVER=${CMAKE_BINARY_DIR}/window_driver.exe;HALDWICK_EXE=${CMAKE_BINARY_DIR}/haldwick.exe")

# The Preferences and Information dialogs, driven through the same driver;
# in a Wine prefix of its own, whose Wine server runs with its display.
add_test(NAME py.dialogs_wine
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/dialogs_wine.py)
set_tests_properties(py.dialogs_wine PROPERTIES TIMEOUT 600
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-dialogs;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;HALDWICK_SOURCE_DIR=${CMAKE_SOURCE_DIR};HALDWICK_BINARY_DIR=${CMAKE_BINARY_DIR};HALDWICK_WINDOW_DRIVER=${CMAKE_BINARY_DIR}/window_driver.exe")
