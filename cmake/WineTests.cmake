# Each test program runs under Wine (the toolchain's emulator) in the build's own prefix.
# The "wine_session" fixture starts Xvfb and a warm wineserver once per CTest run and ends
# them afterwards, so every test program shares one prefix and one display.
set(YAU_WINE_SESSION ${CMAKE_BINARY_DIR}/wine-session)

# The time scale: one whole factor on every bound against a hang, CTest's limit of each test and
# the waits inside the tests (tests/support/time_scale.h), which are written at the pace of a quiet
# machine. The default leaves room for a machine that runs four busy processes per core beside
# the tests; a hang still ends. Set it at configure time (-DYAU_TEST_TIME_SCALE=N, or the
# environment variable of the same name, which wins).
set(YAU_TEST_TIME_SCALE 3 CACHE STRING "Factor on every bound against a hang in the tests (a whole number, 1 or more)")
if(DEFINED ENV{YAU_TEST_TIME_SCALE})
  set(YAU_TEST_TIME_SCALE $ENV{YAU_TEST_TIME_SCALE} CACHE STRING "" FORCE)
endif()
if(NOT YAU_TEST_TIME_SCALE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "YAU_TEST_TIME_SCALE must be a whole number of 1 or more, not '${YAU_TEST_TIME_SCALE}'")
endif()

# yau_test_limit(<test> <seconds>): CTest's limit of the test, given at a quiet machine's pace.
function(yau_test_limit test seconds)
  math(EXPR scaled "${seconds} * ${YAU_TEST_TIME_SCALE}")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${scaled})
endfunction()
# The per-run certificates (test CA, server and code-signing leaves) and the Linux programs
# that the tests start as peers.
set(YAU_TEST_CERTS ${CMAKE_BINARY_DIR}/test-certs)
# Debian's own Python (the setup script installs it), not a wrapper earlier on the PATH: the
# tests end a peer by its process id.
if(EXISTS /usr/bin/python3)
  set(YAU_PYTHON /usr/bin/python3)
else()
  find_program(YAU_PYTHON python3 REQUIRED)
endif()

function(yau_wine_fixture)
  add_test(NAME wine_session_start
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session.sh start ${YAU_WINE_SESSION})
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session)
  yau_test_limit(wine_session_start 300)
  add_test(NAME wine_session_stop
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session.sh stop ${YAU_WINE_SESSION})
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session)
  yau_test_limit(wine_session_stop 60)
endfunction()

# The "test_certs" fixture: fresh certificates in ${YAU_TEST_CERTS} for every CTest run, and
# their CA trusted in the test prefix's LocalMachine Root store (a new process then trusts the
# "localhost" leaf and still refuses the untrusted CA's leaf, which the last two steps check).
function(yau_test_certs_fixture)
  add_test(NAME test_certs_make
           COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/certs/make-test-certs.sh ${YAU_TEST_CERTS})
  set_tests_properties(test_certs_make PROPERTIES FIXTURES_SETUP test_cert_files)
  yau_test_limit(test_certs_make 120)
  add_test(NAME test_certs_trust COMMAND trust_test_ca install ${YAU_TEST_CERTS}/ca.der)
  add_test(NAME test_certs_check_trusted
           COMMAND trust_test_ca verify ${YAU_TEST_CERTS}/localhost-chain.pem localhost trusted)
  add_test(NAME test_certs_check_refused
           COMMAND trust_test_ca verify ${YAU_TEST_CERTS}/untrusted-localhost-chain.pem localhost refused)
  set_tests_properties(test_certs_trust PROPERTIES
    FIXTURES_SETUP "test_certs;test_ca_trusted"
    FIXTURES_REQUIRED "wine_session;test_cert_files")
  set_tests_properties(test_certs_check_trusted test_certs_check_refused PROPERTIES
    FIXTURES_SETUP test_certs
    FIXTURES_REQUIRED "wine_session;test_cert_files;test_ca_trusted")
  set_tests_properties(test_certs_trust test_certs_check_trusted test_certs_check_refused PROPERTIES
    ENVIRONMENT "YAU_WINE_SESSION=${YAU_WINE_SESSION}")
  foreach(test test_certs_trust test_certs_check_trusted test_certs_check_refused)
    yau_test_limit(${test} 120)
  endforeach()

  # The HTTPS test peer's routes and the proxies' replies, read by independent clients on Linux
  # (no Wine).
  add_test(NAME https_peer_check
           COMMAND ${YAU_PYTHON} ${PROJECT_SOURCE_DIR}/tests/fixtures/https_peer/check_https_peer.py ${YAU_TEST_CERTS})
  set_tests_properties(https_peer_check PROPERTIES FIXTURES_REQUIRED test_cert_files)
  yau_test_limit(https_peer_check 300)
  add_test(NAME test_proxies_check
           COMMAND ${YAU_PYTHON} ${PROJECT_SOURCE_DIR}/tests/fixtures/proxies/check_proxies.py ${YAU_TEST_CERTS})
  set_tests_properties(test_proxies_check PROPERTIES FIXTURES_REQUIRED test_cert_files
    ENVIRONMENT "YAU_TEST_TIME_SCALE=${YAU_TEST_TIME_SCALE}")
  yau_test_limit(test_proxies_check 300)
endfunction()

# What every test program finds in its environment (paths in Unix form; tests/support's
# wine_paths.h gives their Windows form): the Wine session, a folder for artifacts, the per-run
# certificates, the fixtures' sources (Python peers among them) and the Python that runs them.
set(YAU_TEST_ENVIRONMENT
    "YAU_WINE_SESSION=${YAU_WINE_SESSION}"
    "YAU_TEST_ARTIFACTS=${CMAKE_BINARY_DIR}/test-artifacts"
    "YAU_TEST_CERTS=${YAU_TEST_CERTS}"
    "YAU_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures"
    "YAU_PYTHON=${YAU_PYTHON}"
    "YAU_TEST_TIME_SCALE=${YAU_TEST_TIME_SCALE}")

# yau_add_test(<name> SOURCES ... LIBRARIES ... [ENVIRONMENT ...] [LIMIT <seconds>] [CHANGES_PREFIX]
#              [MAKES_INSTALL_FILES])
# One executable per library: all its cases run in one Wine process.
# LIMIT: CTest's limit of the whole program at a quiet machine's pace (default 600), widened by the
# time scale; a program should take well under half of it.
# CHANGES_PREFIX: the program changes what every program of the test prefix sees (machine and
# user registry values, services, known folders, the product's folders) or waits on windows of the
# shared display. Lines added to the launcher's daily log do not count as such: tests look there
# for lines of their own, and those that look for a line's absence look for lines of the install
# steps, which only programs under the lock write. Such programs run one at a time; the others run
# beside them when ctest runs with -j.
# MAKES_INSTALL_FILES: the program's cases make the launcher's install journal, guard or leftovers
# list beside it; it clears what an earlier run left there before its first case
# (tests/support/earlier_install_files.cpp).
function(yau_add_test name)
  cmake_parse_arguments(ARG "CHANGES_PREFIX;MAKES_INSTALL_FILES" "LIMIT" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
  if(NOT ARG_SOURCES)
    message(STATUS "${name}: no test sources yet")
    return()
  endif()
  if(ARG_MAKES_INSTALL_FILES)
    list(APPEND ARG_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/earlier_install_files.cpp)
  endif()
  if(NOT ARG_LIMIT)
    set(ARG_LIMIT 600)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest_main)
  # The test code itself is not optimised: it halves its compile time, and the code under test
  # keeps the optimisation it ships with.
  target_compile_options(${name} PRIVATE $<IF:$<CXX_COMPILER_ID:MSVC>,/Od,-O0>)
  # Helpers that every test program shares (scratch folders, child processes, whole files).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # The starter of Linux programs (tests/fixtures/linux_start) beside every test program, for
  # tests/support/linux_process.h.
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/linux_start.exe
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:linux_start>
                             ${CMAKE_CURRENT_BINARY_DIR}/linux_start.exe
                     DEPENDS linux_start)
  add_custom_target(${name}_linux_start DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/linux_start.exe)
  add_dependencies(${name} ${name}_linux_start)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED "wine_session;test_certs"
    ENVIRONMENT "${YAU_TEST_ENVIRONMENT};${ARG_ENVIRONMENT}")
  yau_test_limit(${name} ${ARG_LIMIT})
  if(ARG_CHANGES_PREFIX)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_prefix_state)
  endif()
endfunction()
