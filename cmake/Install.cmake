# Install rules: the shared libraries (CML_INSTALL_LIBRARIES), and with
# CML_INSTALL the client headers, the exported CMake package and the
# pkg-config file. The Debian packages are made from these by debian/
# (scripts/package).
#
# Components: Runtime holds the shared libraries, the tool and its man page;
# Development the client headers, the CMake package, the .pc file and the
# unversioned library links.
include(CMakePackageConfigHelpers)

set(CML_INCLUDE_DEST ${CMAKE_INSTALL_INCLUDEDIR}/CommonMethodLib)
set(CML_CMAKE_DEST ${CMAKE_INSTALL_LIBDIR}/cmake/CommonMethodLib)

set(CML_LIBRARY_TARGETS cml_commonmethodlib cml_base cml_xrt cml_commlayer)
# A parent project without CML_INSTALL installs the shared libraries alone:
# what its installed application loads, and no development files.
if(NOT CML_INSTALL)
  install(TARGETS ${CML_LIBRARY_TARGETS}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_SKIP
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  return()
endif()

install(TARGETS ${CML_LIBRARY_TARGETS}
  EXPORT CommonMethodLibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
    NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# Client headers only: the two services, what they include, the logger a
# client configures, the usage vocabulary, the upload outcome records a log
# follower reads, the settings in code and the version. The transport's and the settings'
# headers stay inside the build.
install(FILES ${PROJECT_SOURCE_DIR}/src/UserDataPath/UserDataPath.h
  DESTINATION ${CML_INCLUDE_DEST}/UserDataPath COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/src/EventUpload/EventUploadMgr.h
  ${PROJECT_SOURCE_DIR}/src/EventUpload/UploadOutcome.h
  ${PROJECT_SOURCE_DIR}/src/EventUpload/UsageTypes.h
  DESTINATION ${CML_INCLUDE_DEST}/EventUpload COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/src/Common/Export.h ${PROJECT_SOURCE_DIR}/src/Common/LibraryOptions.h
  DESTINATION ${CML_INCLUDE_DEST}/Common COMPONENT Development)
# The one place that names where the base library's headers live.
set(CML_BASE_HEADER_DIR ${PROJECT_SOURCE_DIR}/standins/Base/include/Base)
install(FILES
  ${CML_BASE_HEADER_DIR}/Export.h
  ${CML_BASE_HEADER_DIR}/Singleton.h
  ${CML_BASE_HEADER_DIR}/Log.h
  DESTINATION ${CML_INCLUDE_DEST}/platform/Base COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/include/CommonMethodLib/Version.h
  DESTINATION ${CML_INCLUDE_DEST} COMPONENT Development)

install(EXPORT CommonMethodLibTargets
  NAMESPACE CommonMethodLib::
  DESTINATION ${CML_CMAKE_DEST} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/CommonMethodLibConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLibConfig.cmake
  INSTALL_DESTINATION ${CML_CMAKE_DEST})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLibConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLibConfigVersion.cmake
  DESTINATION ${CML_CMAKE_DEST} COMPONENT Development)

# The .pc file. Installed into /usr (the Debian packages) it names /usr
# itself, as pkg-config expects of a system file; anywhere else it finds its
# prefix from its own place, so `cmake --install --prefix P` yields a
# working file whatever prefix was configured. <CommonMethodLib/Version.h>
# needs the include root itself, which is left out where the compiler
# searches it anyway (/usr/include): given with -I it would reorder the
# system's headers.
#
# The installed headers use log4cxx (Base/Log.h) and nothing else outside
# the C++ library. log4cxx is linked by name rather than through
# `Requires: liblog4cxx`: its .pc file requires APR privately, and pkg-config
# would hand every client APR's include directory and defines, which no
# installed header needs. There is no static library (see BUILD_SHARED_LIBS
# in CMakeLists.txt), so there are no private link flags either.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(CML_PC_PREFIX "/usr")
else()
  file(RELATIVE_PATH CML_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" CML_PC_TO_PREFIX "${CML_PC_TO_PREFIX}")
  set(CML_PC_PREFIX "\${pcfiledir}/${CML_PC_TO_PREFIX}")
endif()
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr"
   AND CMAKE_INSTALL_FULL_INCLUDEDIR IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  set(CML_PC_INCLUDE_ROOT_CFLAGS "")
else()
  set(CML_PC_INCLUDE_ROOT_CFLAGS " -I\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/CommonMethodLib.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLib.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLib.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# What a client reads: the library's page, and the README, the changelog,
# docs/ and the examples (as buildable projects) in the documentation
# directory (the Debian packages name it after libcommonmethodlib-dev).
install(FILES ${PROJECT_SOURCE_DIR}/docs/CommonMethodLib.3
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  COMPONENT Development FILES_MATCHING PATTERN "*.md")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT Development)
