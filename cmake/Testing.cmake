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
