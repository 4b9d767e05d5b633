# Run by `cmake --install`: writes <program>.service from its template for
# each of VQ_UNIT_PROGRAMS, with ExecStart naming the program in the bin
# directory of the prefix being installed into, and installs it into the
# unit directory. Set before: VQ_UNIT_PROGRAMS, VQ_UNIT_TEMPLATEDIR,
# VQ_UNIT_STAGEDIR, VQ_UNIT_BINDIR and VQ_UNIT_UNITDIR (each relative to the
# prefix unless absolute), and VQ_UNIT_GROUP, the machine root's group.

# A path as the program of a unit's command line: a '%' would be read as a
# specifier, and a path with blanks is quoted. systemd takes no quote or
# backslash in a program's name, nor does the line hold a tab or a line
# break.
function(vq_unit_program out path)
  if(path MATCHES "[\"'\\\\\t\r\n]")
    message(FATAL_ERROR "A systemd unit cannot name the program ${path}: its path holds a quote, a backslash, a tab or a line break")
  endif()
  string(REPLACE "%" "%%" word "${path}")
  if(word MATCHES " ")
    set(word "\"${word}\"")
  endif()
  set(${out} "${word}" PARENT_SCOPE)
endfunction()

function(vq_under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

vq_under_prefix(vq_bindir "${VQ_UNIT_BINDIR}")
vq_under_prefix(vq_unitdir "${VQ_UNIT_UNITDIR}")
# Written first into a directory of their own per destination, removed
# once they are installed, so that installations of one build into several
# prefixes at once (the tests do that) never take each other's units.
string(SHA1 vq_destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}|${vq_unitdir}")
set(vq_stagedir "${VQ_UNIT_STAGEDIR}/${vq_destination}")
set(vq_staged)
foreach(program ${VQ_UNIT_PROGRAMS})
  vq_unit_program(VQ_UNIT_PROGRAM "${vq_bindir}/${program}")
  configure_file("${VQ_UNIT_TEMPLATEDIR}/${program}.service.in" "${vq_stagedir}/${program}.service" @ONLY)
  list(APPEND vq_staged "${vq_stagedir}/${program}.service")
endforeach()
file(INSTALL DESTINATION "${vq_unitdir}" TYPE FILE FILES ${vq_staged})
file(REMOVE_RECURSE "${vq_stagedir}")
