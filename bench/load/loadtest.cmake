# The load test's code, one library for the nfse-loadtest program (release) and the
# short ctest run (debug). Included by bench/load and tests/load; defined once.
if(NOT TARGET nfse_loadtest_lib)
  add_library(nfse_loadtest_lib STATIC
              ${CMAKE_CURRENT_LIST_DIR}/LoadRun.cpp ${CMAKE_CURRENT_LIST_DIR}/LoadRun.h
              ${CMAKE_CURRENT_LIST_DIR}/LoadClient.cpp ${CMAKE_CURRENT_LIST_DIR}/LoadReport.cpp
              ${CMAKE_CURRENT_LIST_DIR}/LoadAbuse.cpp
              ${CMAKE_CURRENT_LIST_DIR}/LoadInternal.h)
  target_include_directories(nfse_loadtest_lib PUBLIC ${PROJECT_SOURCE_DIR})
  # The TLS abusers speak TLS below Qt, to stall a handshake half-way.
  find_package(OpenSSL REQUIRED)
  target_link_libraries(nfse_loadtest_lib PUBLIC nfse_core nfse_contracts nfse_appserver_lib Qt6::Core Qt6::Sql
                        PRIVATE OpenSSL::SSL)
  target_compile_definitions(nfse_loadtest_lib PUBLIC NFSE_LOAD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # The run starts these programs from the same bin folder.
  add_dependencies(nfse_loadtest_lib nfse-appserver nfse-db nfse-pdf)
endif()
