# Cross-builds the Windows program (64-bit) with mingw-w64's posix-threads
# g++ on Debian; the tests then run under wine.
#
# NORVYN_WINDOWS_DEPS names the folder where scripts/build-windows.sh keeps
# what it built for Windows (libcurl, googletest); it is searched like the
# mingw-w64 root.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_ASM_COMPILER ${_triple}-gcc-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")

if(NOT NORVYN_WINDOWS_DEPS AND DEFINED ENV{NORVYN_WINDOWS_DEPS})
  set(NORVYN_WINDOWS_DEPS "$ENV{NORVYN_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${NORVYN_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Toolchain files are read again for every try-compile: pass the folder on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NORVYN_WINDOWS_DEPS)

# One file that runs with nothing else installed: no libstdc++, libgcc or
# winpthread DLLs beside it.
# Under C++23, g++ 12 emits its inline std::type_info::operator== into our
# objects, and the static libstdc++ defines the same function out of line
# (GCC bug 110572, fixed in 13): both compare the types' names, so keeping
# either copy is right.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

# Test programs run under wine, headless, in a wine prefix of the build's own
# (its first start takes about half a minute).
find_program(NORVYN_WINE NAMES wine wine64)
if(NORVYN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
      ${NORVYN_WINE})
endif()

# zlib from libz-mingw-w64-dev comes as a static library and a DLL; the
# program carries the static one.
set(ZLIB_USE_STATIC_LIBS ON)
