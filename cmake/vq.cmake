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

# vq_export_script(<out> <glob>): a linker version script that exports the
# names listed in the ordinal tables (lines "name ordinal", or "name" alone
# for a function exported by name without an ordinal; '#' comments) and
# hides everything else.
function(vq_export_script out)
  set(tables)
  foreach(g ${ARGN})
    file(GLOB t CONFIGURE_DEPENDS ${g})
    list(APPEND tables ${t})
  endforeach()
  list(SORT tables)
  set(names)
  foreach(t ${tables})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${t})
    file(STRINGS ${t} lines)
    foreach(l ${lines})
      string(REGEX REPLACE "#.*" "" l "${l}")
      string(STRIP "${l}" l)
      if(l STREQUAL "")
        continue()
      endif()
      string(REGEX REPLACE "[ \t]+.*" "" n "${l}")
      list(APPEND names "${n}")
    endforeach()
  endforeach()
  set(body "{\n  global:\n")
  foreach(n ${names})
    string(APPEND body "    ${n};\n")
  endforeach()
  if(NOT names)
    string(APPEND body "    vq_no_exports_yet;\n")
  endif()
  string(APPEND body "  local:\n    *;\n};\n")
  file(WRITE ${out}.tmp "${body}")
  configure_file(${out}.tmp ${out} COPYONLY)
endfunction()
