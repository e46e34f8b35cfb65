# qzr_add_test(NAME sources... LIBS libs...)
# One QtTest executable, registered with CTest, run without a display.

# Long suites first: with ctest -j2 a long suite that starts last runs on
# alone at the end. Seconds of a normal build's run (ctest -j2 on two busy
# cores); after its first run ctest orders the suites by what it measured.
set(QZR_LONG_SUITES tst_app_bus=6 tst_record_postgres=21 tst_cli_record=14 tst_rfc2217_port=7
    tst_meter_simulator=6 tst_cli=5 tst_app_commands=5 tst_cli_process=5)

function(qzr_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    # The record (~/.local/share/qzrmbus) of every program a test runs goes
    # into the build tree, never into the real home.
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0;XDG_DATA_HOME=${PROJECT_BINARY_DIR}/tests/xdg-data")
  set(long ${QZR_LONG_SUITES})
  list(FILTER long INCLUDE REGEX "^${name}=")
  if(long)
    string(REPLACE "${name}=" "" seconds "${long}")
    set_tests_properties(${name} PROPERTIES COST ${seconds})
  endif()
endfunction()
