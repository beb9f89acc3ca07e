# cmake -D CTEST_FILE=<a list written by gtest_discover_tests> -P this file: each test's
# skip pattern becomes a skip exit code (see OrvelGTest.cmake). Fails when the list holds
# no pattern, so a CMake whose list looks otherwise stops the build rather than leave
# failed set-ups counted as skips.
set(pattern "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
file(READ "${CTEST_FILE}" tests)
string(FIND "${tests}" "${pattern}" at)
if(NOT at EQUAL -1)
  string(REPLACE "${pattern}" "SKIP_RETURN_CODE 77" tests "${tests}")
  file(WRITE "${CTEST_FILE}" "${tests}")
elseif(tests MATCHES "SKIP_REGULAR_EXPRESSION")
  message(FATAL_ERROR "${CTEST_FILE}: a skip pattern of an unknown form")
elseif(tests MATCHES "add_test\\(" AND NOT tests MATCHES "SKIP_RETURN_CODE 77")
  message(FATAL_ERROR "${CTEST_FILE}: no skip pattern (CMake's test discovery changed?)")
endif()
