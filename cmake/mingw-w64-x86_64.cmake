# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads,
# for std::thread and friends). Libraries, headers and CMake packages come
# only from the MinGW root and from CMAKE_PREFIX_PATH (the cross-built Qt,
# GoogleTest); programs such as moc come from the build machine (give Qt
# QT_HOST_PATH=/usr and QT_HOST_PATH_CMAKE_DIR for that).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VK47_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VK47_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VK47_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VK47_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VK47_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
