# orvel_discover_gtests(target <gtest_discover_tests arguments>): gtest_discover_tests, with
# ctest reading each test's verdict from its exit code (tests/unit/TestMain.cpp: 77 is a
# skip) instead of from its output. gtest_discover_tests marks a test skipped whenever
# its output holds "[  SKIPPED ]", and GoogleTest prints that for each test of a suite
# whose set-up failed: a test that never ran would count as skipped, not failed. ctest
# adds to a test's skip patterns and never clears them, so the discovered list is
# rewritten once it is written.
include(GoogleTest)
set(ORVEL_GTEST_VERDICT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_skip_by_exit_code.cmake)

function(orvel_discover_gtests target)
  gtest_discover_tests(${target} ${ARGN})
  get_property(counter TARGET ${target} PROPERTY CTEST_DISCOVERED_TEST_COUNTER)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "CTEST_FILE=${CMAKE_CURRENT_BINARY_DIR}/${target}[${counter}]_tests.cmake"
            -P ${ORVEL_GTEST_VERDICT_SCRIPT}
    VERBATIM)
endfunction()
