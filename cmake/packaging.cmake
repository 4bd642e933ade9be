# Installing and packaging: `cmake --install` lays the programs, their man
# pages, the sample configuration and the sysop's guide out as a Unix system
# keeps them, and CPack turns the same layout into a Debian package. The
# package's version is the program's own version text, read from the header
# that the title line uses, so the two never disagree.
include(GNUInstallDirs)

install(TARGETS kivrando RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kivrando-host)
  install(TARGETS kivrando-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The bridge to the MRC network, and its systemd unit (never enabled by the
# package: the sysop names the directories and the user first).
if(TARGET kivrando-mrcd)
  install(TARGETS kivrando-mrcd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The unit names the program where this install puts it: the prefix is
  # known at install time only (cmake --install --prefix, or /usr for the
  # package).
  install(CODE "
    set(KIV_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/share/systemd/kivrando-mrcd.service.in\"
                   \"${CMAKE_BINARY_DIR}/kivrando-mrcd.service\" @ONLY)")
  install(FILES ${CMAKE_BINARY_DIR}/kivrando-mrcd.service DESTINATION lib/systemd/system)
endif()

# The sample KIVRANDO.CFG and KIVRANDO.ACT, whichever are there; globbed so
# that a sample added later is picked up by the next build.
file(GLOB KIV_SAMPLES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/share/KIVRANDO.CFG
  ${CMAKE_SOURCE_DIR}/share/KIVRANDO.ACT)
install(FILES ${KIV_SAMPLES} DESTINATION ${CMAKE_INSTALL_DATADIR}/kivrando)

# Man pages go out compressed, as Debian keeps them; gzip -n leaves the
# name and time out of the header, so the same page gives the same bytes.
set(KIV_MAN_PAGES kivrando.1)
if(TARGET kivrando-host)
  list(APPEND KIV_MAN_PAGES kivrando-host.1)
endif()
if(TARGET kivrando-mrcd)
  list(APPEND KIV_MAN_PAGES kivrando-mrcd.1)
endif()
find_program(KIV_GZIP gzip)
set(KIV_MAN_OUT)
foreach(page ${KIV_MAN_PAGES})
  set(src ${CMAKE_SOURCE_DIR}/man/${page})
  if(KIV_GZIP)
    set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${KIV_GZIP} -n -9 -c ${src} > ${out}
      DEPENDS ${src}
      COMMENT "Compressing man page ${page}"
      VERBATIM)
    list(APPEND KIV_MAN_OUT ${out})
  else()
    list(APPEND KIV_MAN_OUT ${src})
  endif()
endforeach()
add_custom_target(man ALL DEPENDS ${KIV_MAN_OUT})
install(FILES ${KIV_MAN_OUT} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/SYSOP.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The licence goes out as doc/kivrando/copyright in Debian's machine-readable
# format, made from LICENSE at configure time so that the two never differ:
# the holder and year from its copyright line, its conditions and disclaimer
# as the licence text (each line indented by one blank, a blank line as ".").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE KIV_LICENSE)
if(NOT KIV_LICENSE MATCHES "Copyright \\(c\\) ([0-9]+), ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) YEAR, HOLDER' followed by the licence text")
endif()
set(KIV_COPYRIGHT "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
string(STRIP "${CMAKE_MATCH_3}" KIV_LICENSE_TEXT)
string(REPLACE "\n\n" "\n.\n" KIV_LICENSE_TEXT "${KIV_LICENSE_TEXT}")
string(REPLACE "\n" "\n " KIV_LICENSE_TEXT "${KIV_LICENSE_TEXT}")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kivrando

Files: *
Copyright: ${KIV_COPYRIGHT}
License: BSD-2-Clause
 ${KIV_LICENSE_TEXT}
")
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- the Debian package
set(KIV_VERSION ${PROJECT_VERSION})

set(KIV_PACKAGE_CONTACT "KIVRANDO for Linux maintainers <kivrando@localhost>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivrando)
set(CPACK_PACKAGE_VERSION ${KIV_VERSION})
set(CPACK_PACKAGE_CONTACT ${KIV_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multi-node chat door for any Linux BBS")
# The long description, one paragraph wrapped for dpkg's 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
"KIVRANDO is an external program (a door) for a multi-line bulletin-board
system on Linux: WWIV, Synchronet, Mystic, ENiGMA, Talisman, Magicka or any
host that starts a door on standard input and output with a WWIV chain file,
DOOR32.SYS or DOOR.SYS. One copy runs for each caller; the copies meet in
shared files only. Callers see who is on every node, page each other, chat
line by line on 40 CB channels with private lines and action verbs, or type
live into a four-way split-screen chat.")
if(TARGET kivrando-host)
  string(APPEND CPACK_PACKAGE_DESCRIPTION
"\nThe package also holds kivrando-host, a small telnet BBS for trying the door
on one machine.")
endif()
if(TARGET kivrando-mrcd)
  string(APPEND CPACK_PACKAGE_DESCRIPTION
"\nkivrando-mrcd, with its systemd unit, is the bridge of a BBS to the MRC
inter-BBS chat network.")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are those of the binaries themselves, as dpkg-shlibdeps
# finds them (the C++ runtime, libtelnet for the host, OpenSSL's libssl
# for the bridge).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/Testing/")
include(CPack)

# The package test builds its own package from this tree with cpack.
if(TARGET test_package)
  target_compile_definitions(test_package PRIVATE
    KIV_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KIV_CMAKE_COMMAND="${CMAKE_COMMAND}"
    KIV_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}"
    KIV_VERSION="${KIV_VERSION}")
  add_dependencies(test_package man)
endif()
