# 16 clients listing 10,000 invoices at once against one client, beside the peer of
# 16 processes running the same query straight on the database (included by this
# folder's CMakeLists).
add_executable(scaling_bench ${CMAKE_CURRENT_LIST_DIR}/ScalingBench.cpp
               ${PROJECT_SOURCE_DIR}/tests/appserver/AppServerProcess.cpp
               ${PROJECT_SOURCE_DIR}/tests/support/ServerChild.cpp
               ${PROJECT_SOURCE_DIR}/tests/appserver/LargeFixture.cpp
               ${PROJECT_SOURCE_DIR}/screens/Cli_4113700_01/NotaFiscalRecordSets.cpp)
target_link_libraries(scaling_bench PRIVATE nfse_framework nfse_appserver_lib benchmark::benchmark)
target_compile_definitions(scaling_bench PRIVATE
  NFSE_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}" NFSE_BENCH_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(scaling_bench nfse-appserver nfse-db)
