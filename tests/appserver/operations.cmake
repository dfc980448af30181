# The municipal gateway, e-mail and NFS-e operations suites (included by this
# folder's CMakeLists): a real Firebird database per test made from the DDL files,
# the real nfse-appserver on loopback, and a local SMTP server (python3-aiosmtpd).
file(GLOB GATEWAY_TEST_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/Gateway*Tests.cpp ${CMAKE_CURRENT_SOURCE_DIR}/Email*Tests.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/Transmissao*Tests.cpp ${CMAKE_CURRENT_SOURCE_DIR}/Cancelamento*Tests.cpp)
nfse_test(gateway_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp ${GATEWAY_TEST_SOURCES}
          ${CMAKE_CURRENT_SOURCE_DIR}/GatewayTestDb.cpp ${CMAKE_CURRENT_SOURCE_DIR}/GatewayTestDb.h
          ${CMAKE_CURRENT_SOURCE_DIR}/GatewayOpsFixture.cpp ${CMAKE_CURRENT_SOURCE_DIR}/GatewayOpsFixture.h
          ${CMAKE_CURRENT_SOURCE_DIR}/AppServerProcess.cpp ${CMAKE_CURRENT_SOURCE_DIR}/AppServerProcess.h
          ${CMAKE_CURRENT_SOURCE_DIR}/GatewaySmtpServer.cpp ${CMAKE_CURRENT_SOURCE_DIR}/GatewaySmtpServer.h
          ${PROJECT_SOURCE_DIR}/screens/Cli_4113700_01/NotaFiscalRecordSets.cpp
          LIBS nfse_framework nfse_appserver_lib nfse_test_db Qt6::Gui)
target_compile_definitions(gateway_tests PRIVATE NFSE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(gateway_tests nfse-appserver nfse-pdf)

# The suite runs in four shards so that ctest -j spreads its databases and servers.
get_test_property(gateway_tests ENVIRONMENT GATEWAY_TEST_ENV)
set_tests_properties(gateway_tests PROPERTIES
  ENVIRONMENT "${GATEWAY_TEST_ENV};GTEST_TOTAL_SHARDS=4;GTEST_SHARD_INDEX=0")
foreach(shard 1 2 3)
  add_test(NAME gateway_tests_${shard} COMMAND gateway_tests)
  set_tests_properties(gateway_tests_${shard} PROPERTIES
    ENVIRONMENT "${GATEWAY_TEST_ENV};GTEST_TOTAL_SHARDS=4;GTEST_SHARD_INDEX=${shard}" TIMEOUT 300)
  nfse_server_db_test(gateway_tests_${shard} gateway_tests)
endforeach()
nfse_server_db_test(gateway_tests)
