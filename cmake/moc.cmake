# moc without automoc. Automoc scans each target's files on every build and
# runs moc with all the target's include directories, so that moc reads every
# header a file includes (half a second a run), then compiles what it made as
# a source of its own: a second or more of build per target in each build.
# moc makes the same output from the file alone, so it runs on that file
# only. A class that declared signals or slots under a platform's #if would
# need moc to see Qt's headers; none does.

# zelkorva_compile_as_one(TARGET): the target's sources compile as one unity
# source, which parses the headers they share once, with moc's output of
# each header among them. A header without a QObject gives an empty file.
function(zelkorva_compile_as_one target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
  get_target_property(sources ${target} SOURCES)
  foreach(header IN LISTS sources)
    if(NOT header MATCHES "\\.h$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    cmake_path(GET header STEM name)
    set(output ${dir}/moc_${name}.cpp)
    add_custom_command(OUTPUT ${output}
      COMMAND Qt6::moc --no-notes ${header} -o ${output}
      DEPENDS ${header} Qt6::moc
      COMMENT "Running moc on ${name}.h"
      VERBATIM)
    target_sources(${target} PRIVATE ${output})
  endforeach()
endfunction()

# zelkorva_moc_test(TARGET): moc on a test program's source, TARGET.cpp,
# which includes its moc output ("TARGET.moc") at its end.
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
endfunction()
