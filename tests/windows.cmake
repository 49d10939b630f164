# The tests of the Windows cross build, run under Wine by ctest (the
# toolchain's emulator). GoogleTest is built here from the sources that
# Debian's googletest package installs, with this build's compiler.
set(HALDWICK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${HALDWICK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Wine keeps its state in a prefix of the build's own, made on the first
# test that runs; no window shows, and Wine's own debug lines are off.
set(HALDWICK_WINE_ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")

add_library(haldwick_test_support STATIC
  tests/support/scripted_connection.cc
  tests/support/temp_dir.cc)
target_include_directories(haldwick_test_support PUBLIC tests)
target_link_libraries(haldwick_test_support PUBLIC haldwick_platform gtest gmock)
target_compile_definitions(haldwick_test_support PUBLIC
  HALDWICK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  HALDWICK_BINARY_DIR="${CMAKE_BINARY_DIR}")

# Listed by hand: the platform tests whose behaviour Windows has. Not here:
# file_modes_test (POSIX permission bits; Windows keeps access lists),
# tls_test (the OpenSSL backend), instance_lock_test (its second process is
# started through a POSIX shell).
add_executable(platform_tests
  tests/platform/event_loop_test.cc
  tests/platform/file_lengths_test.cc
  tests/platform/main_thread_test.cc
  tests/platform/replace_files_test.cc
  tests/platform/tcp_test.cc
  tests/platform/timer_test.cc
  tests/platform/worker_thread_test.cc)
set_target_properties(platform_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(platform_tests PRIVATE haldwick_test_support gtest_main)
gtest_discover_tests(platform_tests DISCOVERY_TIMEOUT 120
  DISCOVERY_MODE PRE_TEST
  PROPERTIES TIMEOUT 300 ENVIRONMENT "${HALDWICK_WINE_ENVIRONMENT}")
