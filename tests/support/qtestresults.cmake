# How ctest reads the result of a QtTest program; included by every
# directory that registers one (the tool's tests and the device simulator's)
# and by the check of the pattern (qtestresults_check.cmake).
include_guard(GLOBAL)

# zelkorva_qtest_all_skipped(VARIABLE): the pattern of a QtTest output all of
# whose test functions skipped.
#
# QtTest exits with 0 when every test function skipped, as when they passed;
# its totals tell the two apart. initTestCase and cleanupTestCase count as two
# passes (none when initTestCase skips), so a program none of whose own
# functions passed shows at most two. A program that skipped only some of its
# functions has passed. The match has to reach the end of the output: anything
# printed after QtTest finished, such as a sanitizer's report, leaves the
# verdict to the exit code.
function(zelkorva_qtest_all_skipped variable)
  set(${variable}
    "Totals: [0-2] passed, 0 failed, [1-9][0-9]* skipped, 0 blacklisted, [0-9]+ms\r?\n\\*+ Finished testing of [^\n]* \\*+\r?\n$"
    PARENT_SCOPE)
endfunction()

# zelkorva_qtest_results(TEST): ctest reports TEST "Not Run (Skipped)" when
# all of its test functions skipped.
function(zelkorva_qtest_results test)
  zelkorva_qtest_all_skipped(pattern)
  set_property(TEST ${test} APPEND PROPERTY SKIP_REGULAR_EXPRESSION "${pattern}")
endfunction()
