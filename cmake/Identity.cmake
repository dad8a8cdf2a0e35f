# The owner's identity: the one place that names who publishes this tool.
# Everything that shows these values takes them from here: the AppStream
# metainfo and its file name, the desktop entry's file name, the Debian
# package's Maintainer and Homepage, the Windows version resources and
# installer, the window's logo link and tooltip, and the programs' --version.
#
# Change a value here (or with -DVK47_...=... on the cmake line). An empty
# homepage or contact is shown nowhere: no Homepage field, no link behind the
# logo. scripts/package and scripts/windows/build say which values are still
# the defaults below.

# Who publishes the tool, as people and file properties name it.
set(VK47_PUBLISHER "vk47-config maintainers" CACHE STRING "Publisher of the tool")
# Reverse-DNS application id: the AppStream id, the metainfo's and desktop
# entry's file names. Permanent once published: keep it unless the owner
# chooses one before the first public release.
set(VK47_APP_ID "com.example.vk47config" CACHE STRING "Reverse-DNS application id")
# Web site (https://...), or empty.
set(VK47_HOMEPAGE "" CACHE STRING "Web site of the tool, or empty")
# E-mail address for questions and bug reports, or empty. The Debian
# package's Maintainer field needs one.
set(VK47_CONTACT "maintainers@example.com" CACHE STRING "Contact e-mail address, or empty")
# The copyright line of the project's own files.
set(VK47_COPYRIGHT "Copyright (C) 2026 vk47-config maintainers" CACHE STRING "Copyright line")
# Until the owner states a licence, every right is reserved. VK47_LICENSE_SPDX
# is the same in the SPDX form that AppStream and DEP-5 files use.
set(VK47_LICENSE "All rights reserved" CACHE STRING "Licence of the project's own files")
set(VK47_LICENSE_SPDX "LicenseRef-proprietary" CACHE STRING "The licence as an SPDX expression")

# The defaults above, to tell which values an owner has not set yet.
set(VK47_IDENTITY_DEFAULTS
  "VK47_PUBLISHER=vk47-config maintainers"
  "VK47_APP_ID=com.example.vk47config"
  "VK47_HOMEPAGE="
  "VK47_CONTACT=maintainers@example.com"
  "VK47_COPYRIGHT=Copyright (C) 2026 vk47-config maintainers"
  "VK47_LICENSE=All rights reserved")

if(NOT VK47_APP_ID MATCHES "^[a-z][a-z0-9_-]*(\\.[A-Za-z0-9_-]+)+$")
  message(FATAL_ERROR "VK47_APP_ID '${VK47_APP_ID}' is no reverse-DNS id such as org.example.tool")
endif()
if(VK47_HOMEPAGE AND NOT VK47_HOMEPAGE MATCHES "^https?://[^ \"<>]+$")
  message(FATAL_ERROR "VK47_HOMEPAGE '${VK47_HOMEPAGE}' is no http(s) address")
endif()
if(VK47_CONTACT AND NOT VK47_CONTACT MATCHES "^[^@ <>\"]+@[^@ <>\"]+$")
  message(FATAL_ERROR "VK47_CONTACT '${VK47_CONTACT}' is no e-mail address")
endif()
foreach(value VK47_PUBLISHER VK47_COPYRIGHT VK47_LICENSE)
  if(${value} MATCHES "[\"<>&\\\\]" OR "${${value}}" STREQUAL "")
    message(FATAL_ERROR "${value} must be set and hold none of \" < > & \\")
  endif()
endforeach()

# The copyright line and the licence as one sentence each, for file
# properties and --version.
set(VK47_COPYRIGHT_NOTICE "${VK47_COPYRIGHT}")
if(NOT VK47_COPYRIGHT_NOTICE MATCHES "\\.$")
  string(APPEND VK47_COPYRIGHT_NOTICE ".")
endif()
string(APPEND VK47_COPYRIGHT_NOTICE " ${VK47_LICENSE}")
if(NOT VK47_LICENSE MATCHES "\\.$")
  string(APPEND VK47_COPYRIGHT_NOTICE ".")
endif()

# The lines --version prints under the program's name and version (for
# version.h, with C's line breaks).
set(VK47_VERSION_NOTICE "${VK47_COPYRIGHT_NOTICE}")
if(VK47_HOMEPAGE)
  string(APPEND VK47_VERSION_NOTICE "\\n${VK47_HOMEPAGE}")
endif()

# The Windows installer's upgrade code: one per application, derived from its
# id so that every release of it upgrades the one before.
string(UUID VK47_MSI_UPGRADE_CODE NAMESPACE 6ba7b810-9dad-11d1-80b4-00c04fd430c8
       NAME "${VK47_APP_ID}" TYPE SHA1 UPPER)

# identity.sh in the build tree: the values for the scripts (the Windows
# installer, the package check), as shell assignments.
set(vk47_identity_sh "# Written by cmake/Identity.cmake.\n")
foreach(name VK47_PUBLISHER VK47_APP_ID VK47_HOMEPAGE VK47_CONTACT VK47_COPYRIGHT VK47_LICENSE
             VK47_COPYRIGHT_NOTICE VK47_MSI_UPGRADE_CODE PROJECT_VERSION VK47_FILE_VERSION)
  string(REPLACE "'" "'\\''" quoted "${${name}}")
  string(APPEND vk47_identity_sh "${name}='${quoted}'\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/identity.sh "${vk47_identity_sh}")

# identity-defaults.txt in the build tree: one line naming the values still
# at their defaults (empty when none are), for the scripts that print it.
set(VK47_STILL_DEFAULT)
foreach(entry IN LISTS VK47_IDENTITY_DEFAULTS)
  string(REGEX MATCH "^[A-Z0-9_]+" name "${entry}")
  string(LENGTH "${name}=" skip)
  string(SUBSTRING "${entry}" ${skip} -1 default)
  if("${${name}}" STREQUAL "${default}")
    list(APPEND VK47_STILL_DEFAULT ${name})
  endif()
endforeach()
if(VK47_STILL_DEFAULT)
  list(JOIN VK47_STILL_DEFAULT ", " still)
  set(VK47_IDENTITY_NOTE "identity: still the defaults of cmake/Identity.cmake: ${still}")
else()
  set(VK47_IDENTITY_NOTE "identity: every value of cmake/Identity.cmake is set by the owner")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/identity-defaults.txt "${VK47_IDENTITY_NOTE}\n")
