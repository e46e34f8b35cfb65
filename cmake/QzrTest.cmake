# qzr_add_test(NAME sources... LIBS libs...)
# One QtTest executable, registered with CTest, run without a display.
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
endfunction()
