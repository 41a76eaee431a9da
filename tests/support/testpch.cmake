# Qt's headers, parsed once for all test programs instead of once in each.
# They come from a program of their own without QtTest: a program that links
# QtTest defines its own directory for it, and GCC takes a precompiled header
# only where every definition it was built with matches.
# zelkorva_add_qt_pch(NAME KIND): that program, as code of KIND
# (ZELKORVA_TEST_CODE or ZELKORVA_MEASURING_CODE), so made with the flags of
# the programs that reuse it. Qt Network is in it: the programs that reuse it
# link Qt Network for the definition it was made with.
function(zelkorva_add_qt_pch name kind)
  add_executable(${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/testpch.cpp)
  target_link_libraries(${name} PRIVATE zelkorva_settings Qt6::Core Qt6::Network)
  target_precompile_headers(${name} PRIVATE <QtCore> <QtNetwork>)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ${kind} ON)
endfunction()

# The test programs' headers; the window tests reuse them too, and parse the
# few widget headers they include themselves. Included by the top level
# before the device simulator's tests, which reuse them as well.
zelkorva_add_qt_pch(zelkorva_testpch ZELKORVA_TEST_CODE)
set_target_properties(zelkorva_testpch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
