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
  tests/support/cutting_file_system.cc
  tests/support/hanging_listener.cc
  tests/support/mailbox_fixture.cc
  tests/support/one_session_server.cc
  tests/support/scripted_connection.cc
  tests/support/settings_env.cc
  tests/support/temp_dir.cc
  tests/support/test_sockets.cc)
target_include_directories(haldwick_test_support PUBLIC tests)
target_link_libraries(haldwick_test_support PUBLIC haldwick_app gtest gmock)
target_compile_definitions(haldwick_test_support PUBLIC
  HALDWICK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  HALDWICK_BINARY_DIR="${CMAKE_BINARY_DIR}")

# Listed by hand: the platform tests whose behaviour Windows has. Not here:
# file_modes_test (POSIX permission bits; Windows keeps access lists).
add_executable(platform_tests
  tests/platform/client_socket_test.cc
  tests/platform/event_loop_test.cc
  tests/platform/file_lengths_test.cc
  tests/platform/instance_lock_test.cc
  tests/platform/main_thread_test.cc
  tests/platform/replace_files_test.cc
  tests/platform/socket_address_test.cc
  tests/platform/tcp_test.cc
  tests/platform/timer_test.cc
  tests/platform/tls_test.cc
  tests/platform/worker_thread_test.cc)
# The other layers' tests that need no real POP3 client and no form; those
# that drive the form follow below.
add_executable(mailbox_tests
  tests/mailbox/mailbox_test.cc
  tests/mailbox/string_list_test.cc)
add_executable(pop3_tests
  tests/pop3/access_check_test.cc
  tests/pop3/number_argument_test.cc
  tests/pop3/pop3_session_test.cc
  tests/pop3/pop3_stls_test.cc
  tests/pop3/retr_reply_test.cc
  tests/pop3/server_socket_test.cc
  tests/pop3/uidl_token_test.cc)
# The IMAP layer's tests are pure: a scripted peer and an INBOX in memory.
add_executable(imap_tests
  tests/imap/command_parser_test.cc
  tests/imap/imap_session_test.cc
  tests/imap/message_text_test.cc
  tests/imap/mime_structure_test.cc
  tests/imap/search_test.cc)
target_link_libraries(imap_tests PRIVATE haldwick_imap)
# The retrieval and app tests that need no fetch worker and no form.
add_executable(retrieval_tests
  tests/retrieval/feed_format_test.cc
  tests/retrieval/http_request_test.cc
  tests/retrieval/mailbox_check_test.cc
  tests/retrieval/response_header_test.cc
  tests/retrieval/response_spool_test.cc
  tests/retrieval/uidl_ledger_test.cc
  tests/retrieval/url_rules_test.cc)
add_executable(app_tests
  tests/app/command_line_test.cc
  tests/app/japanese_notice_test.cc
  tests/app/preferences_test.cc
  tests/app/settings_app_dir_test.cc
  tests/app/settings_profile_test.cc
  tests/app/settings_secret_test.cc
  tests/app/settings_test.cc)

# The tests that drive the POP3 server thread, the fetch worker and the
# form. Not yet here: pop3_clients_test (real clients that run on Linux
# only), log_writer_test
# (its time stamps are the C locale's) and http_fetch_test (its endless
# body comes in small pieces, and under Wine, where each receive costs a
# round trip to the Wine server, the 1 MiB up to MaxFeedMB takes 10 s and
# more, past the harness's 20 s on a loaded machine).
target_sources(haldwick_test_support PRIVATE
  tests/support/daemon_pop3_client.cc
  tests/support/daemon_server_harness.cc
  tests/support/fault_file_system.cc
  tests/support/fetch_harness.cc
  tests/support/fetch_http_server.cc
  tests/support/form_harness.cc)
target_sources(mailbox_tests PRIVATE
  tests/mailbox/inbox_index_test.cc
  tests/mailbox/mailbox_access_test.cc)
target_sources(imap_tests PRIVATE tests/imap/inbox_view_test.cc)
target_sources(pop3_tests PRIVATE tests/pop3/pop3_server_thread_test.cc)
target_sources(retrieval_tests PRIVATE
  tests/retrieval/check_thread_test.cc
  tests/retrieval/crash_file_system_test.cc
  tests/retrieval/receive_menu_test.cc
  tests/retrieval/store_mail_test.cc)
target_sources(app_tests PRIVATE
  tests/app/close_sequence_test.cc
  tests/app/form1_test.cc
  tests/app/start_hints_test.cc)

foreach(tests platform_tests mailbox_tests pop3_tests imap_tests retrieval_tests app_tests)
  set_target_properties(${tests} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_libraries(${tests} PRIVATE haldwick_test_support gtest_main)
  gtest_discover_tests(${tests} DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300 ENVIRONMENT "${HALDWICK_WINE_ENVIRONMENT}")
endforeach()

# The installer, built from this build's programs and run under Wine; added
# once the whole tree is read, so that the programs' targets are known.
function(haldwick_add_installer_test)
  if(NOT TARGET haldwickd)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME py.installer
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/installer_wine.py
            $<TARGET_FILE_DIR:haldwickd> ${PROJECT_VERSION})
  # A Wine prefix of its own: what it installs and registers stays apart
  # from the other tests, and its Wine server, started without a display,
  # is not the one the window's test needs with its display.
  set_tests_properties(py.installer PROPERTIES TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-installer;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL haldwick_add_installer_test)

# haldwickd.exe under Wine against real peers on Linux loopback: lighttpd
# with the mail CGI, curl and poplib.
function(haldwick_add_haldwickd_wine_test)
  if(NOT TARGET haldwickd)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME py.haldwickd_wine
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/haldwickd_wine.py)
  # Each in a Wine prefix of its own (made at its first run): a program
  # that starts the prefix's desktop without a display would leave the
  # window's test, which shares the build's prefix, without one.
  set_tests_properties(py.haldwickd_wine PROPERTIES TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-haldwickd;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;HALDWICK_SOURCE_DIR=${CMAKE_SOURCE_DIR};HALDWICK_BINARY_DIR=$<TARGET_FILE_DIR:haldwickd>")
  # The zip of scripts/package-windows.sh, unpacked and run.
  add_test(NAME py.package_windows
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/package_wine.py
            $<TARGET_FILE:haldwickd> ${PROJECT_VERSION})
  set_tests_properties(py.package_windows PROPERTIES TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-package;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL haldwick_add_haldwickd_wine_test)

# The platform TLS against real peers on Linux loopback: lighttpd with
# mod_openssl for the client role, openssl for what the self-made
# certificate holds. tls_tool.exe runs under Wine; the Linux build runs the
# same script with its own tls_tool, so both answer one table of cases.
add_executable(tls_tool tests/platform/tls_tool.cc)
set_target_properties(tls_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(tls_tool PRIVATE haldwick_test_support)
find_program(HALDWICK_PYTHON NAMES python3 REQUIRED)
add_test(NAME py.tls_tool_test
  COMMAND ${HALDWICK_PYTHON} ${CMAKE_SOURCE_DIR}/tests/platform/tls_tool_test.py
          $<TARGET_FILE:tls_tool>)
set_tests_properties(py.tls_tool_test PROPERTIES TIMEOUT 300
  ENVIRONMENT "${HALDWICK_WINE_ENVIRONMENT};HALDWICK_SOURCE_DIR=${CMAKE_SOURCE_DIR};HALDWICK_BINARY_DIR=${CMAKE_BINARY_DIR}")
