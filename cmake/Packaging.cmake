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
# (The desktop entry itself is installed beside the vk47-config target.)
if(TARGET vk47-config)
  set(VK47_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${VK47_RESOURCES}/icons/vk47-config.svg DESTINATION ${VK47_ICON_DIR}/scalable/apps)
  # Rendered from the SVG by scripts/render-icons.
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${VK47_RESOURCES}/icons/vk47-config-${size}.png
            DESTINATION ${VK47_ICON_DIR}/${size}x${size}/apps RENAME vk47-config.png)
  endforeach()

  configure_file(${VK47_RESOURCES}/com.example.vk47config.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/share/com.example.vk47config.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/share/com.example.vk47config.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# --- Manual pages ----------------------------------------------------------------
# One page per program that this build makes: docs/man/<program>.1.in, with
# @PROJECT_VERSION@ filled in, installed gzipped.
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
set(CPACK_PACKAGE_CONTACT "vk47-config maintainers <maintainers@example.com>")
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
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.example.com/")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps turns the libraries the programs link (Qt, libstdc++, libc)
# into dependencies. The Qt platform plugins are loaded at run time, not
# linked, and Qt's own packages only recommend them: without them the window
# cannot open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")

# The source package (make package_source) is not used; keep it small anyway.
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/dist/")

include(CPack)

# --- The package's contents, checked with the tests ----------------------------
if(VK47_BUILD_TESTS)
  add_test(NAME package_contents
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/check-package ${CMAKE_BINARY_DIR})
  set_tests_properties(package_contents PROPERTIES LABELS package TIMEOUT 300)
endif()
