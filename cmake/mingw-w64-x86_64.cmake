# Cross-builds pixdim.exe for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PIXDIM_MINGW_PREFIX x86_64-w64-mingw32)
# The posix threads model: with the win32 one, GCC 12's library has no
# std::thread, which probes the images.
set(CMAKE_C_COMPILER ${PIXDIM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PIXDIM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PIXDIM_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PIXDIM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file to copy to the BBS machine: no libstdc++, libgcc or winpthread
# DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
