# What a Linux installation holds besides the programs (the desktop entry's
# icon, the AppStream metainfo, a manual page per program), and the Debian
# package made of it all with CPack. Included at the end of the top-level
# CMakeLists.txt, once every program target is known.

if(NOT UNIX OR APPLE)
  return()
endif()

set(VK47_RESOURCES ${CMAKE_CURRENT_LIST_DIR}/../resources)
set(VK47_MAN_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../docs/man)

# --- Desktop integration of the window program --------------------------------
# The desktop entry and the metainfo are named by the application id and
# carry the owner's identity (cmake/Identity.cmake); the metainfo lists the
# releases of NEWS.md.
if(TARGET vk47-config)
  set(VK47_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${VK47_RESOURCES}/icons/vk47-config.svg DESTINATION ${VK47_ICON_DIR}/scalable/apps)
  # Rendered from the SVG by scripts/render-icons.
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${VK47_RESOURCES}/icons/vk47-config-${size}.png
            DESTINATION ${VK47_ICON_DIR}/${size}x${size}/apps RENAME vk47-config.png)
  endforeach()

  # The station's demo profile, which the desktop entry's action opens where
  # the package puts it (the package installs under /usr, whatever the build's prefix).
  install(FILES ${VK47_RESOURCES}/station/demo-station.vk47profile DESTINATION ${CMAKE_INSTALL_DATADIR}/vk47-config)
  set(VK47_DEMO_PROFILE /usr/${CMAKE_INSTALL_DATADIR}/vk47-config/demo-station.vk47profile)
  configure_file(${VK47_RESOURCES}/vk47-config.desktop.in
                 ${CMAKE_BINARY_DIR}/share/${VK47_APP_ID}.desktop @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/share/${VK47_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  set(VK47_METAINFO_OPTIONAL)
  if(VK47_HOMEPAGE)
    string(APPEND VK47_METAINFO_OPTIONAL "  <url type=\"homepage\">${VK47_HOMEPAGE}</url>\n")
  endif()
  if(VK47_CONTACT)
    string(APPEND VK47_METAINFO_OPTIONAL "  <update_contact>${VK47_CONTACT}</update_contact>\n")
  endif()
  configure_file(${VK47_RESOURCES}/vk47-config.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/share/${VK47_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/share/${VK47_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# --- Copyright and changelog -------------------------------------------------------
# A machine-readable (DEP-5) copyright file for the project's own files, and
# the changelog made from NEWS.md in Debian's format, gzipped.
set(VK47_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vk47-config)
set(VK47_COPYRIGHT_SOURCE)
if(VK47_HOMEPAGE)
  set(VK47_COPYRIGHT_SOURCE "Source: ${VK47_HOMEPAGE}\n")
endif()
set(VK47_COPYRIGHT_CONTACT)
if(VK47_CONTACT)
  set(VK47_COPYRIGHT_CONTACT "Upstream-Contact: ${VK47_PUBLISHER} <${VK47_CONTACT}>\n")
endif()
string(REGEX REPLACE "^Copyright (\\([Cc]\\) )?" "" VK47_COPYRIGHT_HOLDER "${VK47_COPYRIGHT}")
file(WRITE ${CMAKE_BINARY_DIR}/share/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vk47-config
${VK47_COPYRIGHT_CONTACT}${VK47_COPYRIGHT_SOURCE}
Files: *
Copyright: ${VK47_COPYRIGHT_HOLDER}
License: ${VK47_LICENSE_SPDX}
 ${VK47_LICENSE}. No licence is granted to copy, modify or redistribute
 these files beyond what the copyright holder states in writing.
")
install(FILES ${CMAKE_BINARY_DIR}/share/copyright DESTINATION ${VK47_DOC_DIR})

if(VK47_CONTACT)
  set(VK47_DEB_MAINTAINER "${VK47_PUBLISHER} <${VK47_CONTACT}>")
else()
  message(WARNING "cmake/Identity.cmake: VK47_CONTACT is empty, but the Debian package's "
                  "Maintainer field needs an address: lintian will reject the package")
  set(VK47_DEB_MAINTAINER "${VK47_PUBLISHER}")
endif()
# Debian's changelog dates are RFC 2822 times, each later than the entry
# before: releases of one day get noon, one o'clock and so on, oldest first.
set(vk47_oldest_first ${VK47_NEWS_VERSIONS})
list(REVERSE vk47_oldest_first)
set(vk47_previous_date)
foreach(v IN LISTS vk47_oldest_first)
  if(VK47_NEWS_DATE_${v} STREQUAL vk47_previous_date)
    math(EXPR vk47_hour "${vk47_hour} + 1")
  else()
    set(vk47_hour 12)
  endif()
  set(vk47_previous_date ${VK47_NEWS_DATE_${v}})
  execute_process(COMMAND env LC_ALL=C date -u -R -d "${VK47_NEWS_DATE_${v}} ${vk47_hour}:00:00"
                  OUTPUT_VARIABLE vk47_changelog_date_${v} OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(VK47_CHANGELOG)
foreach(v IN LISTS VK47_NEWS_VERSIONS)
  set(date "${vk47_changelog_date_${v}}")
  string(APPEND VK47_CHANGELOG "vk47-config (${v}) unstable; urgency=medium\n\n")
  foreach(item IN LISTS VK47_NEWS_ITEMS_${v})
    string(REPLACE "`" "" item "${item}")
    # Items wrapped at 78 columns, continued under their first word.
    set(line "  *")
    string(REPLACE " " ";" words "${item}")
    foreach(word IN LISTS words)
      string(LENGTH "${line} ${word}" length)
      if(length GREATER 78 AND NOT line MATCHES "^ *\\*?$")
        string(APPEND VK47_CHANGELOG "${line}\n")
        set(line "   ")
      endif()
      string(REPLACE "${VK47_SEMICOLON}" ";" word "${word}")
      string(APPEND line " ${word}")
    endforeach()
    string(APPEND VK47_CHANGELOG "${line}\n")
  endforeach()
  string(APPEND VK47_CHANGELOG "\n -- ${VK47_DEB_MAINTAINER}  ${date}\n\n")
endforeach()
string(REGEX REPLACE "\n\n$" "\n" VK47_CHANGELOG "${VK47_CHANGELOG}")
file(WRITE ${CMAKE_BINARY_DIR}/share/changelog "${VK47_CHANGELOG}")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/share/changelog.gz
  COMMAND gzip -9 -n -k -f ${CMAKE_BINARY_DIR}/share/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/share/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(vk47_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/share/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/share/changelog.gz DESTINATION ${VK47_DOC_DIR})

# The user guide beside them, with its pictures and the pages it links to
# (the program has them too, for F1).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../docs/user-guide.md ${CMAKE_CURRENT_LIST_DIR}/../docs/records.md
              ${CMAKE_CURRENT_LIST_DIR}/../docs/vk47ctl.md DESTINATION ${VK47_DOC_DIR})
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/../docs/images/ DESTINATION ${VK47_DOC_DIR}/images
        FILES_MATCHING PATTERN "*.png")

# --- Manual pages ----------------------------------------------------------------
# One page per program that this build makes: docs/man/<program>.1.in, with
# @PROJECT_VERSION@ and @VK47_RELEASE_DATE@ (from NEWS.md) filled in,
# installed gzipped.
set(VK47_PROGRAMS vk47-config vk47-sim vk47ctl)
set(VK47_MAN_PAGES)
set(VK47_BUILT_PROGRAMS)
foreach(program IN LISTS VK47_PROGRAMS)
  if(NOT TARGET ${program})
    continue()
  endif()
  list(APPEND VK47_BUILT_PROGRAMS ${program})
  set(source ${VK47_MAN_SOURCES}/${program}.1.in)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  configure_file(${source} ${page} @ONLY)
  # -n: no name or time stamp inside, so that the same page packs the same.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9 -n -k -f ${page}
    DEPENDS ${page}
    COMMENT "Compressing the manual page of ${program}"
    VERBATIM)
  list(APPEND VK47_MAN_PAGES ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
if(VK47_MAN_PAGES)
  add_custom_target(vk47_man_pages ALL DEPENDS ${VK47_MAN_PAGES})
endif()
# What scripts/check-package expects in /usr/bin.
list(JOIN VK47_BUILT_PROGRAMS "\n" VK47_BUILT_PROGRAMS_LINES)
file(WRITE ${CMAKE_BINARY_DIR}/packaged-programs.txt "${VK47_BUILT_PROGRAMS_LINES}\n")

# --- The Debian package (cpack -G DEB) ---------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vk47-config)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VK47_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "${VK47_PUBLISHER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configure the VK47 magnetic encoder through its serial programming device")
set(CPACK_PACKAGE_DESCRIPTION
  "vk47-config finds the serial port on which the VK47 programming device
answers, reads the encoder's 128-byte EEPROM, programs its resolution, edge
separation and direction with a read-back of every byte, and edits its
identification tag.

vk47ctl does the same from the command line, for production lines and
scripts: read, program, tag, back up and restore, and a loop that programs
one encoder after the other.

vk47-sim simulates the programming device and an encoder on a
pseudo-terminal, to try the tools without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # vk47-config_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(VK47_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VK47_HOMEPAGE}")
endif()
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps turns the libraries the programs link (Qt, libstdc++, libc)
# into dependencies. The Qt platform plugins are loaded at run time, not
# linked, and Qt's own packages only recommend them: without them the window
# cannot open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Plugins that dpkg-shlibdeps cannot see: the platform plugins the window
# needs, and the SQL drivers of the record stores (SQLite, PostgreSQL).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite, libqt6sql6-psql")

# The source package (make package_source) is not used; keep it small anyway.
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/dist/")

include(CPack)

# --- The package's contents, checked with the tests ----------------------------
if(VK47_BUILD_TESTS)
  add_test(NAME package_contents
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/check-package ${CMAKE_BINARY_DIR})
  set_tests_properties(package_contents PROPERTIES LABELS package TIMEOUT 300)
endif()
