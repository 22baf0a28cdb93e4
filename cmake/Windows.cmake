# What the Windows (mingw-w64) build needs beyond the common find_package
# calls: the system libraries the runtime and the stand-ins link, and the
# header-only libraries that Debian ships for the build machine only.

# Windows 8 and later: cpp-httplib needs it, and every API used is there.
add_compile_definitions(_WIN32_WINNT=0x0602 WINVER=0x0602 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
# mingw's printf checks follow the C99 forms (%zu, %lld) that its
# stdio gives with __USE_MINGW_ANSI_STDIO.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# Header-only libraries: the same headers serve every target system. Only
# the one header (or its folder) is linked into a directory of the build,
# so that /usr/include itself never shadows the Windows headers.
function(cml_host_header_library target header)
  find_path(${target}_DIR ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${target}_DIR)
    message(FATAL_ERROR "${header} not found in /usr/include (install the Debian package that has it)")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/host-headers/${target})
  string(REGEX REPLACE "/.*" "" first ${header})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${${target}_DIR}/${first} ${dir}/${first} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  # A system directory: the library's own warnings are not this project's.
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dir})
endfunction()

# cpp-httplib's single header, from the Windows dependencies' prefix.
if(CML_BUILD_TESTS OR CML_BUILD_BENCH OR CML_BUILD_TOOLS OR CML_BUILD_FUZZ)
  find_path(CML_HTTPLIB_DIR httplib.h REQUIRED)
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
  target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${CML_HTTPLIB_DIR})
  target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32 crypt32)
  # As Debian's build has it (its pkg-config file): without zlib the server
  # answers a gzip body with 415 before any handler sees it.
  target_compile_definitions(PkgConfig::HTTPLIB INTERFACE CPPHTTPLIB_ZLIB_SUPPORT)
  target_link_libraries(PkgConfig::HTTPLIB INTERFACE ZLIB::ZLIB)
endif()
if(CML_BUILD_TOOLS AND NOT TARGET CLI11::CLI11)
  cml_host_header_library(cml_cli11_headers CLI/CLI.hpp)
  add_library(CLI11::CLI11 ALIAS cml_cli11_headers)
endif()
