# Reads the NEWS file VK47_NEWS as the build does, for the version
# PROJECT_VERSION, and prints what the metainfo would list.
#   cmake -DVK47_NEWS=FILE -DPROJECT_VERSION=X.Y.Z -P ReadNews.cmake
string(REPLACE "." ";" parts "${PROJECT_VERSION}")
list(GET parts 0 PROJECT_VERSION_MAJOR)
list(GET parts 1 PROJECT_VERSION_MINOR)
list(GET parts 2 PROJECT_VERSION_PATCH)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/News.cmake)
message("release date: ${VK47_RELEASE_DATE}")
message("${VK47_APPSTREAM_RELEASES}")
