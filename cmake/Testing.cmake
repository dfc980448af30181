# nfse_test(NAME SOURCES... [LIBS libs...] [LABELS labels...])
# A GoogleTest program registered with ctest. Widgets run on Qt's offscreen
# platform; the environment points at the build tree so tests find programs,
# modules and the project's Firebird configuration.
function(nfse_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;NFSE_BUILD_DIR=${CMAKE_BINARY_DIR};NFSE_SOURCE_DIR=${PROJECT_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=0"
    LABELS "${T_LABELS}"
    TIMEOUT 300)
endfunction()

# The server-db runs: suites registered once more with nfse_server_db_test run against
# the project's own Firebird server (scripts/lib/fbserver.sh), started in a fresh folder
# of the build tree before the first of them and stopped after the last, so a plain
# ctest, ctest -L server-db or -R of one of them brings it along. The test support reads
# NFSE_TEST_FBSERVER_DIR and names each database file 127.0.0.1/PORT:path
# (tests/support/DbBackend.h).
set(NFSE_TEST_FBSERVER_DIR ${CMAKE_BINARY_DIR}/fbserver)
set(NFSE_FBSERVER_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/lib/fbserver.sh)
add_test(NAME fbserver_start COMMAND bash ${NFSE_FBSERVER_SCRIPT} start --new ${NFSE_TEST_FBSERVER_DIR})
set_tests_properties(fbserver_start PROPERTIES FIXTURES_SETUP nfse_fbserver LABELS server-db TIMEOUT 60)
add_test(NAME fbserver_stop COMMAND bash ${NFSE_FBSERVER_SCRIPT} stop ${NFSE_TEST_FBSERVER_DIR})
set_tests_properties(fbserver_stop PROPERTIES FIXTURES_CLEANUP nfse_fbserver LABELS server-db TIMEOUT 60)

# nfse_server_db_test(TEST [PROGRAM ARGS...]): TEST (registered in the same folder) once
# more as TEST_server_db on the server, with TEST's environment; PROGRAM defaults to TEST.
function(nfse_server_db_test test)
  set(program ${test})
  if(ARGC GREATER 1)
    set(program ${ARGN})
  endif()
  get_test_property(${test} ENVIRONMENT env)
  get_test_property(${test} TIMEOUT timeout)
  add_test(NAME ${test}_server_db COMMAND ${program})
  set_tests_properties(${test}_server_db PROPERTIES
    ENVIRONMENT "${env};NFSE_TEST_FBSERVER_DIR=${NFSE_TEST_FBSERVER_DIR}"
    LABELS server-db
    FIXTURES_REQUIRED nfse_fbserver
    TIMEOUT ${timeout})
endfunction()
