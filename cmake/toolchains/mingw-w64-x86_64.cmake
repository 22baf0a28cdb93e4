# Cross-build for Windows x86-64 with Debian's mingw-w64, posix thread model
# (std::thread and std::mutex through winpthreads).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#         -DCML_WINDOWS_DEPS=<prefix of scripts/windows/build-deps> ...
#
# CML_WINDOWS_DEPS (cache variable or environment variable) names the prefix
# holding the cross-built dependencies; it is searched before the
# toolchain's own root. Test executables run under wine64 with a prefix of
# their own inside the build directory, so nothing lands in the user's home,
# and with the dependencies' DLL directory on WINEPATH.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_cml_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_cml_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_cml_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_cml_triple}-windres)
set(CMAKE_AR ${_cml_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_cml_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT CML_WINDOWS_DEPS AND DEFINED ENV{CML_WINDOWS_DEPS})
  set(CML_WINDOWS_DEPS "$ENV{CML_WINDOWS_DEPS}")
endif()
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CML_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${CML_WINDOWS_DEPS} /usr/${_cml_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian installs wine64 outside PATH unless the `wine` wrapper is present.
find_program(CML_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(CML_WINE64 NAMES wine64)
if(CML_WINE64)
  set(_cml_winepath "")
  if(CML_WINDOWS_DEPS)
    set(_cml_winepath "WINEPATH=${CML_WINDOWS_DEPS}/bin")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" WINEDEBUG=-all
      ${_cml_winepath} ${CML_WINE64})
endif()
