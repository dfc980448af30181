# Londrina's web service (included by this folder's CMakeLists): the envelopes, the
# client against scripted HTTP servers and the real nfse-municipio stand-in, the
# credentials and the gateway choice. Certificates are made at test time by the tls
# suite's helper.
find_package(CURL REQUIRED)
file(GLOB WEBSERVICE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Londrina*Tests.cpp)
nfse_test(webservice_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp ${WEBSERVICE_TEST_SOURCES}
          ${CMAKE_CURRENT_SOURCE_DIR}/GatewayTestDb.cpp ${CMAKE_CURRENT_SOURCE_DIR}/GatewayTestDb.h
          ${CMAKE_CURRENT_SOURCE_DIR}/GatewayOpsFixture.cpp ${CMAKE_CURRENT_SOURCE_DIR}/GatewayOpsFixture.h
          LIBS nfse_framework nfse_appserver_lib nfse_municipio_lib nfse_test_support nfse_test_certificates
          CURL::libcurl)
target_compile_definitions(webservice_tests PRIVATE NFSE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(webservice_tests nfse-appserver nfse-municipio nfse-pdf)
