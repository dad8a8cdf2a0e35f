# Reads NEWS.md, the list of releases, newest first:
#
#   ## 1.1.0 (2026-12-17)
#
#   - what changed, one item a line
#
# and sets, for the files that show releases:
#   VK47_RELEASE_DATE        the newest release's date (manual pages, metainfo)
#   VK47_APPSTREAM_RELEASES  the <release> elements of the AppStream metainfo
#   VK47_NEWS_VERSIONS, VK47_NEWS_DATE_<v>, VK47_NEWS_ITEMS_<v>  each release
# The newest entry must be this project() version, so that no release goes
# out with an old date.

if(NOT VK47_NEWS)
  set(VK47_NEWS ${CMAKE_CURRENT_LIST_DIR}/../NEWS.md)
endif()
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VK47_NEWS})
endif()
file(READ ${VK47_NEWS} vk47_news)
# A semicolon would split a CMake list: carry it as another character.
string(ASCII 1 VK47_SEMICOLON)
string(REPLACE ";" "${VK47_SEMICOLON}" vk47_news "${vk47_news}")
string(REPLACE "\n" ";" vk47_news_lines "${vk47_news}")

set(VK47_NEWS_VERSIONS)
set(vk47_current)
foreach(line IN LISTS vk47_news_lines)
  if(line MATCHES "^## ")
    if(NOT line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
      message(FATAL_ERROR "NEWS.md: '${line}' is no release heading such as '## 1.2.0 (2027-01-31)'")
    endif()
    set(vk47_current ${CMAKE_MATCH_1})
    list(APPEND VK47_NEWS_VERSIONS ${vk47_current})
    set(VK47_NEWS_DATE_${vk47_current} ${CMAKE_MATCH_2})
    set(VK47_NEWS_ITEMS_${vk47_current})
  elseif(vk47_current AND line MATCHES "^- (.+)$")
    list(APPEND VK47_NEWS_ITEMS_${vk47_current} "${CMAKE_MATCH_1}")
  elseif(vk47_current AND line MATCHES "^  +(.+)$")
    # A continuation line of the last item.
    list(POP_BACK VK47_NEWS_ITEMS_${vk47_current} item)
    list(APPEND VK47_NEWS_ITEMS_${vk47_current} "${item} ${CMAKE_MATCH_1}")
  endif()
endforeach()

list(GET VK47_NEWS_VERSIONS 0 vk47_newest)
set(vk47_project_version "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
if(NOT vk47_newest STREQUAL vk47_project_version)
  message(FATAL_ERROR "NEWS.md: the newest release is ${vk47_newest}, but project() says "
                      "${vk47_project_version}: add its entry with the date of the release")
endif()
set(VK47_RELEASE_DATE ${VK47_NEWS_DATE_${vk47_newest}})

# Text for XML: the characters markup reserves, and Markdown's code quotes
# dropped.
function(vk47_xml_text out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "`" "" text "${text}")
  string(REPLACE "${VK47_SEMICOLON}" "&#59;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(VK47_APPSTREAM_RELEASES)
foreach(v IN LISTS VK47_NEWS_VERSIONS)
  string(APPEND VK47_APPSTREAM_RELEASES
    "    <release version=\"${v}\" date=\"${VK47_NEWS_DATE_${v}}\">\n"
    "      <description>\n        <ul>\n")
  foreach(item IN LISTS VK47_NEWS_ITEMS_${v})
    vk47_xml_text(item "${item}")
    string(APPEND VK47_APPSTREAM_RELEASES "          <li>${item}</li>\n")
  endforeach()
  string(APPEND VK47_APPSTREAM_RELEASES "        </ul>\n      </description>\n    </release>\n")
endforeach()
string(REGEX REPLACE "\n$" "" VK47_APPSTREAM_RELEASES "${VK47_APPSTREAM_RELEASES}")
