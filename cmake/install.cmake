# What `cmake --install` puts under the prefix: the shared libraries vqapi32,
# vqreg and vqlogin (with their SONAME and version), the programs, the public headers of include/, a
# pkg-config file per library and the CMake package `vq` (find_package(vq),
# targets vq::<library>), under share/doc/vq the README, the configuration
# reference and the example programs, the manual pages under share/man
# (below, the codes' page vqcodes(7) among them), and the systemd units of vqrelay and vqlogsrv (below).
#
# A library is installed once its public header include/<library>.h exists;
# like vqapi32 it then gives programs that link it the include/ directory
# alone ($<BUILD_INTERFACE:...>, $<INSTALL_INTERFACE:...>).
include(CMakePackageConfigHelpers)

set(VQ_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vq)
set(VQ_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The pkg-config files find the prefix from their own place, so that an
# installed tree can be moved (and installed with --prefix).
file(RELATIVE_PATH VQ_PC_TOPREFIX /prefix/${VQ_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" VQ_PC_TOPREFIX "${VQ_PC_TOPREFIX}")

set(vq_installed_libraries)
foreach(lib vqapi32 vqreg vqlogin)
  if(TARGET ${lib} AND EXISTS ${PROJECT_SOURCE_DIR}/include/${lib}.h)
    list(APPEND vq_installed_libraries ${lib})
    # One release of the runtime: every library carries the project's
    # version, its SONAME the major number; installed, each finds the
    # libraries it links (vqlogin -> vqreg -> vqapi32) beside itself.
    set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                            INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${lib} EXPORT vqTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    set(VQ_PC_NAME ${lib})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION ${VQ_PKGCONFIGDIR})
  endif()
endforeach()

# Installed programs find the libraries beside them in the prefix.
foreach(program vqrelay vqlogsrv vqrelayctl vqpeek)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

file(GLOB vq_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${vq_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT vqTargets NAMESPACE vq:: DESTINATION ${VQ_CMAKEDIR} FILE vqTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vqConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/vqConfig.cmake INSTALL_DESTINATION ${VQ_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/vqConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/vqConfig.cmake ${PROJECT_BINARY_DIR}/cmake/vqConfigVersion.cmake
  DESTINATION ${VQ_CMAKEDIR})

# The user documentation and the example programs, under share/doc/vq.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/configuration.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/quickstart.c ${PROJECT_SOURCE_DIR}/examples/bufwrite.c
              ${PROJECT_SOURCE_DIR}/examples/connections.c
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The manual pages: the programs' pages of doc/man as they stand,
# vqconfig(5), written from doc/configuration.md at build time so that the two
# say the same, and vqcodes(7) (below).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VQ_MANPAGES vqrelay.1 vqrelayctl.1 vqlogsrv.1 vqpeek.1)
set(VQ_CONFIGPAGE ${PROJECT_BINARY_DIR}/man/vqconfig.5)
add_custom_command(OUTPUT ${VQ_CONFIGPAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/doc/man/configpage.py
          ${PROJECT_SOURCE_DIR}/doc/configuration.md ${VQ_CONFIGPAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/man/configpage.py ${PROJECT_SOURCE_DIR}/doc/configuration.md
  COMMENT "Writing vqconfig.5 from doc/configuration.md")
# vqcodes(7), every result code with its names, families and texts, written
# from the tables that give the texts and the headers that name the codes,
# so that the page says what vqut_strerror says.
set(VQ_CODESPAGE ${PROJECT_BINARY_DIR}/man/vqcodes.7)
set(vq_codes_sources api/base/errortext.cpp classes/vqstatustable.cpp classes/vqcodes.h api/base/apicodes.h
                     api/runtime/netresult.h buffering/vqbufcodes.h login/logincodes.h)
list(TRANSFORM vq_codes_sources PREPEND ${PROJECT_SOURCE_DIR}/)
file(GLOB vq_codes_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
add_custom_command(OUTPUT ${VQ_CODESPAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/doc/man/codespage.py ${PROJECT_SOURCE_DIR} ${VQ_CODESPAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/man/codespage.py ${PROJECT_SOURCE_DIR}/doc/man/configpage.py ${vq_codes_sources}
          ${vq_codes_headers}
  COMMENT "Writing vqcodes.7 from the tables of the codes' texts")
add_custom_target(manpages ALL DEPENDS ${VQ_CONFIGPAGE} ${VQ_CODESPAGE})
list(TRANSFORM VQ_MANPAGES PREPEND ${PROJECT_SOURCE_DIR}/doc/man/ OUTPUT_VARIABLE vq_manpage_files)
install(FILES ${vq_manpage_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VQ_CONFIGPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${VQ_CODESPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)

# The systemd units of vqrelay and vqlogsrv, which run each program's console
# form from the machine's start. VQ_SYSTEMD_UNITDIR relative is below the
# prefix; absolute, it is that directory (DESTDIR still applies).
set(VQ_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING
    "Where cmake --install puts vqrelay.service and vqlogsrv.service: below the prefix, or an absolute directory such as /etc/systemd/system")
# The group of the machine root: the units run their programs with it as
# their group, and every account that runs applications on the machine root
# is a member (see the README's systemd section).
set(VQ_GROUP "vq" CACHE STRING "The group that owns the machine root, named by Group= of the systemd units")
if(NOT VQ_GROUP MATCHES "^[A-Za-z_][A-Za-z0-9_.-]*$")
  message(FATAL_ERROR "VQ_GROUP '${VQ_GROUP}' is not a group name systemd takes: letters, digits, '_', '.' and '-', not starting with a digit, '.' or '-'")
endif()
set(vq_units)
foreach(program vqrelay vqlogsrv)
  if(TARGET ${program})
    list(APPEND vq_units ${program})
  endif()
endforeach()
if(vq_units)
  # Written when the tree is installed, not when it is configured, so that
  # ExecStart names the program under the prefix of that installation
  # (cmake --install --prefix included).
  install(CODE "set(VQ_UNIT_PROGRAMS \"${vq_units}\")
set(VQ_UNIT_TEMPLATEDIR \"${PROJECT_SOURCE_DIR}/cmake/systemd\")
set(VQ_UNIT_STAGEDIR \"${PROJECT_BINARY_DIR}/systemd\")
set(VQ_UNIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(VQ_UNIT_UNITDIR \"${VQ_SYSTEMD_UNITDIR}\")
set(VQ_UNIT_GROUP \"${VQ_GROUP}\")")
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/systemd/installunits.cmake)
endif()
