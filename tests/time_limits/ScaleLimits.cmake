# Read by ctest on every run (through limits.cmake in the build folder): each test's limit,
# already multiplied by the build's factor, times ORVEL_TIMEOUT_SCALE from ctest's
# environment, a plain decimal number such as 3 or 2.5 (to a thousandth; default 1).
set(orvel_scale "$ENV{ORVEL_TIMEOUT_SCALE}")
set(orvel_scale_thousandths 1000)
if(NOT orvel_scale MATCHES "^[0.]*$" AND orvel_scale MATCHES "^0*([0-9]*)(\\.([0-9]*))?$")
  set(orvel_whole "${CMAKE_MATCH_1}")
  string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 orvel_fraction)
  string(REGEX REPLACE "^0+(.)" "\\1" orvel_fraction "${orvel_fraction}")
  if(orvel_whole STREQUAL "")
    set(orvel_whole 0)
  endif()
  math(EXPR orvel_scale_thousandths "${orvel_whole} * 1000 + ${orvel_fraction}")
  if(orvel_scale_thousandths EQUAL 0)
    set(orvel_scale_thousandths 1)  # a limit of 0 would be none
  endif()
elseif(NOT orvel_scale STREQUAL "")  # 0 too
  message(WARNING "ORVEL_TIMEOUT_SCALE=${orvel_scale} is not a positive number: using 1")
endif()

# Whole seconds, rounded up.
macro(orvel_scale_limit test seconds)
  math(EXPR orvel_limit "(${seconds} * ${orvel_scale_thousandths} + 999) / 1000")
  set_tests_properties("${test}" PROPERTIES TIMEOUT ${orvel_limit})
endmacro()
