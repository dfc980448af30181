# The national standard's client (included by this folder's CMakeLists): the DPS and
# cancellation event against the official XSD, their signatures checked by xmlsec1 on
# the command line, the gateway against scripted HTTP servers, and the operations
# against the real stand-in nfse-nacional over mutual TLS. Certificates are
# made at test time by the tls suite's helper.
find_package(CURL REQUIRED)
nfse_test(nacional_client_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/NacionalClientTests.cpp ${CMAKE_CURRENT_SOURCE_DIR}/NacionalStandInTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/ScriptedHttp.h ${CMAKE_CURRENT_SOURCE_DIR}/GatewayOpsFixture.cpp ${CMAKE_CURRENT_SOURCE_DIR}/GatewayOpsFixture.h
          ${CMAKE_CURRENT_SOURCE_DIR}/GatewayTestDb.cpp ${CMAKE_CURRENT_SOURCE_DIR}/GatewayTestDb.h
          LIBS nfse_framework nfse_appserver_lib nfse_nacional nfse_standin_http nfse_test_support nfse_test_certificates
          CURL::libcurl)
target_compile_definitions(nacional_client_tests PRIVATE NFSE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(nacional_client_tests nfse-pdf nfse-nacional)
