# zelkorva_moc_test(TARGET): runs moc on a test program's source, TARGET.cpp,
# which includes its moc output ("TARGET.moc") at its end, in place of
# automoc. A test's classes need nothing from the headers it includes, and
# moc makes the same output without following them; automoc follows every
# include and adds a compile of an empty file, about a second of build a test
# program in each build. Included by the top level before the device
# simulator's tests, which use it as well.
function(zelkorva_moc_test target)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${target}.cpp)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
  add_custom_command(OUTPUT ${dir}/${target}.moc
    COMMAND Qt6::moc ${source} -o ${dir}/${target}.moc
    DEPENDS ${source} Qt6::moc
    COMMENT "Running moc on ${target}.cpp"
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/${target}.moc)
  target_include_directories(${target} PRIVATE ${dir})
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()
