# Qt's headers, parsed once for all test programs instead of once in each.
# They come from a program of their own without QtTest: a program that links
# QtTest defines its own directory for it, and GCC takes a precompiled header
# only where every definition it was built with matches. Test code like the
# programs that reuse them (ZELKORVA_TEST_CODE), so made with their flags;
# the window tests reuse them too, and parse the few widget headers they
# include themselves. Included by the top level before the device
# simulator's tests, which reuse them as well.
add_executable(zelkorva_testpch ${CMAKE_CURRENT_LIST_DIR}/testpch.cpp)
target_link_libraries(zelkorva_testpch PRIVATE zelkorva_settings Qt6::Core Qt6::Network)
target_precompile_headers(zelkorva_testpch PRIVATE <QtCore> <QtNetwork>)
set_target_properties(zelkorva_testpch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
  ZELKORVA_TEST_CODE ON AUTOMOC OFF)
