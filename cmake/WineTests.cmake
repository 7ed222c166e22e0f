# Each test program runs under Wine (the toolchain's emulator) in the build's own prefix.
# The "wine_session" fixture starts Xvfb and a warm wineserver once per CTest run and ends
# them afterwards, so every test program shares one prefix and one display.
set(YAU_WINE_SESSION ${CMAKE_BINARY_DIR}/wine-session)
set(YAU_TEST_TIMEOUT 600 CACHE STRING "Seconds before CTest stops one test program")

function(yau_wine_fixture)
  add_test(NAME wine_session_start
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session.sh start ${YAU_WINE_SESSION})
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session TIMEOUT 300)
  add_test(NAME wine_session_stop
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session.sh stop ${YAU_WINE_SESSION})
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session TIMEOUT 60)
endfunction()

# yau_add_test(<name> SOURCES ... LIBRARIES ... [ENVIRONMENT ...])
# One executable per library: all its cases run in one Wine process.
function(yau_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
  if(NOT ARG_SOURCES)
    message(STATUS "${name}: no test sources yet")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest_main)
  # Helpers that every test program shares (scratch folders, child processes, whole files).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine_session
    TIMEOUT ${YAU_TEST_TIMEOUT}
    ENVIRONMENT "YAU_WINE_SESSION=${YAU_WINE_SESSION};YAU_TEST_ARTIFACTS=${CMAKE_BINARY_DIR}/test-artifacts;${ARG_ENVIRONMENT}")
endfunction()
