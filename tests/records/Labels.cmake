# Read by CTest after the tests that gtest_discover_tests found: gives the
# record store's tests their labels. (A list in gtest_discover_tests's
# PROPERTIES is split into separate arguments, which shifts the properties
# after it.)
if(DEFINED records_tests_TESTS)
  set_tests_properties(${records_tests_TESTS} PROPERTIES LABELS "unit;records")
endif()
if(DEFINED records_pg_tests_TESTS)
  set_tests_properties(${records_pg_tests_TESTS} PROPERTIES LABELS "integration;records")
endif()
