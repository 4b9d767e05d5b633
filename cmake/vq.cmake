# Helpers shared by the directories of the tree.
#
# Sources are collected per directory by glob, so that adding a unit means
# adding its file; CONFIGURE_DEPENDS re-runs the glob when files appear.

# vq_object_library(<name> <dir>...): an OBJECT library of every .cpp in the
# given directories (relative to the current source dir).
function(vq_object_library name)
  set(srcs)
  foreach(d ${ARGN})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    # An empty directory still needs a target for the libraries that list it.
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} OBJECT ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
endfunction()

# vq_table_rows(<var> <file>): the rows of a table file, each stripped of its
# '#' comment and surrounding blanks, empty rows left out. Configuring runs
# again when the file changes.
function(vq_table_rows var file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines)
  set(rows)
  foreach(l ${lines})
    string(REGEX REPLACE "#.*" "" l "${l}")
    string(STRIP "${l}" l)
    if(NOT l STREQUAL "")
      list(APPEND rows "${l}")
    endif()
  endforeach()
  set(${var} ${rows} PARENT_SCOPE)
endfunction()

# vq_ordinal_names(<var> <glob>...): the names listed in the ordinal tables
# that match the globs (lines "name ordinal", or "name" alone for a function
# exported by name without an ordinal; '#' comments), in the order of the
# sorted table files. Configuring runs again when a table changes.
function(vq_ordinal_names var)
  set(tables)
  foreach(g ${ARGN})
    file(GLOB t CONFIGURE_DEPENDS ${g})
    list(APPEND tables ${t})
  endforeach()
  list(SORT tables)
  set(names)
  foreach(t ${tables})
    vq_table_rows(rows ${t})
    foreach(l ${rows})
      string(REGEX REPLACE "[ \t]+.*" "" n "${l}")
      list(APPEND names "${n}")
    endforeach()
  endforeach()
  set(${var} ${names} PARENT_SCOPE)
endfunction()

# vq_write_if_changed(<file> <text>): writes the file only when its text
# changes, so that what depends on it is not rebuilt at every configure.
function(vq_write_if_changed out text)
  file(WRITE ${out}.tmp "${text}")
  configure_file(${out}.tmp ${out} COPYONLY)
endfunction()

# vq_export_script(<out> <glob>... [DATA <name>...]): a linker version script
# that exports the names listed in the ordinal tables, and the data records
# named after DATA, and hides everything else.
function(vq_export_script out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DATA")
  vq_ordinal_names(names ${arg_UNPARSED_ARGUMENTS})
  list(APPEND names ${arg_DATA})
  set(body "{\n  global:\n")
  foreach(n ${names})
    string(APPEND body "    ${n};\n")
  endforeach()
  string(APPEND body "  local:\n    *;\n};\n")
  vq_write_if_changed(${out} "${body}")
endfunction()

# vq_header_check(<name> <library> <header> <glob>...): two programs, one C99
# and one C++, that include only the library's public header (from include/)
# and take the address of every function its ordinal tables export, and a
# test that runs each. An exported function that the header does not declare
# fails the build; one that the library does not export fails the link.
function(vq_header_check name library header)
  vq_ordinal_names(names ${ARGN})
  set(body "/* Generated from the ordinal tables of ${library}: the address of every\n")
  string(APPEND body " * exported function, taken through the public header alone. */\n")
  string(APPEND body "#include <${header}>\n#include <stdio.h>\n\n")
  string(APPEND body "typedef void (*vq_function)(void);\n\n")
  string(APPEND body "static const vq_function exported[] = {\n")
  foreach(n ${names})
    string(APPEND body "  (vq_function)${n},\n")
  endforeach()
  string(APPEND body "  0\n};\n\n"
    "int main(void) {\n"
    "  size_t n = sizeof exported / sizeof exported[0] - 1;\n"
    "  size_t i;\n"
    "  for (i = 0; i < n; ++i)\n"
    "    if (exported[i] == 0) return 1;\n"
    "  printf(\"${header}: %u exported functions declared\\n\", (unsigned)n);\n"
    "  return 0;\n"
    "}\n")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  vq_write_if_changed(${dir}/${name}_c.c "${body}")
  vq_write_if_changed(${dir}/${name}_cxx.cpp "${body}")
  add_executable(${name}_c99 ${dir}/${name}_c.c)
  set_target_properties(${name}_c99 PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  add_executable(${name}_cxx ${dir}/${name}_cxx.cpp)
  foreach(lang c99 cxx)
    target_compile_options(${name}_${lang} PRIVATE -Wall -Wextra -Werror)
    target_link_libraries(${name}_${lang} PRIVATE ${library})
    add_test(NAME ${name}.${lang} COMMAND ${name}_${lang})
  endforeach()
endfunction()

# vq_mixed_export_script(<out> <table> [<cnames-var>]): a linker version script
# for a library that exports C++ members and plain C functions. The table has
# one export a line ('#' comments), the name optionally followed by its
# ordinal: a name with a parenthesis is a C++ signature, demangled (an
# extern "C++" block matches it exactly), any other a plain C name. The plain
# names are returned in <cnames-var> when it is given.
function(vq_mixed_export_script out table)
  vq_table_rows(rows ${table})
  set(cxx "")
  set(plain "")
  set(cnames)
  foreach(l ${rows})
    string(REGEX REPLACE "[ \t]+[0-9]+$" "" n "${l}")
    if(n MATCHES "\\(")
      string(APPEND cxx "      \"${n}\";\n")
    else()
      string(APPEND plain "    ${n};\n")
      list(APPEND cnames "${n}")
    endif()
  endforeach()
  vq_write_if_changed(${out} "{\n  global:\n    extern \"C++\" {\n${cxx}    };\n${plain}  local:\n    *;\n};\n")
  if(ARGC GREATER 2)
    set(${ARGV2} ${cnames} PARENT_SCOPE)
  endif()
endfunction()
