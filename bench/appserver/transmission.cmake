# Batch transmission through the municipal simulator (included by this folder's
# CMakeLists): 1,000 RPS in one batch and 16 clients at once, against the floor of
# the two status writes per RPS.
add_executable(transmission_bench ${CMAKE_CURRENT_LIST_DIR}/TransmissionBench.cpp
               ${PROJECT_SOURCE_DIR}/tests/appserver/GatewayTestDb.cpp
               ${PROJECT_SOURCE_DIR}/tests/appserver/GatewayOpsFixture.cpp
               ${PROJECT_SOURCE_DIR}/tests/support/DbBackend.cpp)
# The release preset builds no tests: the test database's sources come in by path.
target_link_libraries(transmission_bench PRIVATE nfse_appserver_lib benchmark::benchmark Qt6::Sql)
target_compile_definitions(transmission_bench PRIVATE NFSE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
