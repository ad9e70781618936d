# The band-limited step's table is computed at build time (see platform/audio/blep_table.h) by a
# program built from the same source the tests check it against. The program's build and the fuzz
# targets' build both include this file.
#   humtone_blep_table(<source root>)
# makes the generator target humtone_blep_table_gen and the rule for the table's source, and sets
# HUMTONE_BLEP_TABLE_DATA in the caller to that source's path.
function(humtone_blep_table root)
  add_executable(humtone_blep_table_gen ${root}/platform/audio/generate/blep_table_gen.cpp
                                        ${root}/platform/audio/blep_table.cpp)
  target_include_directories(humtone_blep_table_gen PRIVATE ${root})
  set(data ${CMAKE_BINARY_DIR}/generated/blep_table_data.cpp)
  add_custom_command(OUTPUT ${data}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
                     COMMAND humtone_blep_table_gen > ${data}.new
                     COMMAND ${CMAKE_COMMAND} -E rename ${data}.new ${data}
                     DEPENDS humtone_blep_table_gen
                     COMMENT "Computing the band-limited step's table")
  set(HUMTONE_BLEP_TABLE_DATA ${data} PARENT_SCOPE)
endfunction()
