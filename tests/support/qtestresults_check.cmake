# Checks the pattern by which ctest tells a QtTest program that skipped all
# its functions from one that ran: against outputs as QtTest 6 writes them.
#   cmake -P qtestresults_check.cmake
include(${CMAKE_CURRENT_LIST_DIR}/qtestresults.cmake)
zelkorva_qtest_all_skipped(pattern)

set(failures 0)
function(expect verdict name output)
  string(REGEX MATCH "${pattern}" found "${output}")
  if(found)
    set(seen skipped)
  else()
    set(seen "left to the exit code")
  endif()
  if(NOT seen STREQUAL verdict)
    message(SEVERE_WARNING "${name}: ${seen}, expected ${verdict}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
endfunction()

expect(skipped "its one function skipped" [=[********* Start testing of PortAccessTest *********
Config: Using QtTest library 6.4.2, Qt 6.4.2 (x86_64-little_endian-lp64 shared (dynamic) release build; by GCC 12.2.0), debian 12
PASS   : PortAccessTest::initTestCase()
SKIP   : PortAccessTest::refusedPortIsNamedWithItsGroup() root passes every permission check; run as an ordinary user
   Loc: [tst_portaccess.cpp(19)]
PASS   : PortAccessTest::cleanupTestCase()
Totals: 2 passed, 0 failed, 1 skipped, 0 blacklisted, 1ms
********* Finished testing of PortAccessTest *********
]=])
expect(skipped "every row of a table skipped" [=[********* Start testing of A *********
PASS   : A::initTestCase()
SKIP   : A::one() no
SKIP   : A::two(a) no
SKIP   : A::two(b) no
PASS   : A::cleanupTestCase()
Totals: 2 passed, 0 failed, 12 skipped, 0 blacklisted, 2ms
********* Finished testing of A *********
]=])
expect(skipped "initTestCase skipped" [=[********* Start testing of B *********
SKIP   : B::initTestCase() all of it
Totals: 0 passed, 0 failed, 1 skipped, 0 blacklisted, 3ms
********* Finished testing of B *********
]=])
expect("left to the exit code" "one function passed, one skipped" [=[********* Start testing of C *********
PASS   : C::initTestCase()
PASS   : C::one()
SKIP   : C::two() no tmpfs of its own
PASS   : C::cleanupTestCase()
Totals: 3 passed, 0 failed, 1 skipped, 0 blacklisted, 3ms
********* Finished testing of C *********
]=])
expect("left to the exit code" "all passed" [=[********* Start testing of D *********
PASS   : D::initTestCase()
PASS   : D::one()
PASS   : D::cleanupTestCase()
Totals: 3 passed, 0 failed, 0 skipped, 0 blacklisted, 1ms
********* Finished testing of D *********
]=])
expect("left to the exit code" "a failure beside skips" [=[********* Start testing of E *********
PASS   : E::initTestCase()
FAIL!  : E::one() 'false' returned FALSE. ()
SKIP   : E::two() no
PASS   : E::cleanupTestCase()
Totals: 2 passed, 1 failed, 1 skipped, 0 blacklisted, 1ms
********* Finished testing of E *********
]=])
expect("left to the exit code" "a sanitizer's report after the totals" [=[********* Start testing of F *********
PASS   : F::initTestCase()
SKIP   : F::one() no
PASS   : F::cleanupTestCase()
Totals: 2 passed, 0 failed, 1 skipped, 0 blacklisted, 1ms
********* Finished testing of F *********
=================================================================
==4711==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010
]=])
expect(skipped "Windows line ends" "********* Start testing of G *********\r\nPASS   : G::initTestCase()\r\nSKIP   : G::one() no\r\nPASS   : G::cleanupTestCase()\r\nTotals: 2 passed, 0 failed, 1 skipped, 0 blacklisted, 1ms\r\n********* Finished testing of G *********\r\n")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the outputs read wrongly")
endif()
