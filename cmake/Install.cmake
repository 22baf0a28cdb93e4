# Install rules, the exported CMake package, the pkg-config file and the
# Debian packages (cpack -G DEB, or scripts/package).
#
# Components: Runtime holds the shared libraries, the tool and its man page;
# Development the client headers, the CMake package, the .pc file and the
# unversioned library links.
include(CMakePackageConfigHelpers)

set(CML_INCLUDE_DEST ${CMAKE_INSTALL_INCLUDEDIR}/CommonMethodLib)
set(CML_CMAKE_DEST ${CMAKE_INSTALL_LIBDIR}/cmake/CommonMethodLib)

install(TARGETS CommonMethodLib Base xrt CommunicationLayer
  EXPORT CommonMethodLibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
    NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# Client headers only: the two services, what they include, the logger a
# client configures, the upload outcome records a log follower reads, and
# the version. The transport's and the settings'
# headers stay inside the build.
install(FILES ${PROJECT_SOURCE_DIR}/src/UserDataPath/UserDataPath.h
  DESTINATION ${CML_INCLUDE_DEST}/UserDataPath COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/src/EventUpload/EventUploadMgr.h
  ${PROJECT_SOURCE_DIR}/src/EventUpload/UploadOutcome.h
  DESTINATION ${CML_INCLUDE_DEST}/EventUpload COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/src/Common/Export.h
  DESTINATION ${CML_INCLUDE_DEST}/Common COMPONENT Development)
install(FILES
  ${PROJECT_SOURCE_DIR}/standins/Base/include/Base/Export.h
  ${PROJECT_SOURCE_DIR}/standins/Base/include/Base/Singleton.h
  ${PROJECT_SOURCE_DIR}/standins/Base/include/Base/Log.h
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

# The .pc file finds its prefix from its own place, so `cmake --install
# --prefix P` yields a working file whatever prefix was configured. Boost's
# headers (Base/Singleton.h needs them) get a flag unless the compiler
# searches their directory anyway.
file(RELATIVE_PATH CML_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
set(CML_PC_BOOST_CFLAGS "")
foreach(dir ${Boost_INCLUDE_DIRS})
  if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(APPEND CML_PC_BOOST_CFLAGS " -I${dir}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/CommonMethodLib.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLib.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLib.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# Debian packages: libcommonmethodlib1 (Runtime) and libcommonmethodlib-dev.
# Only for a build of its own: inside another project, packaging is that
# project's business.
if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME commonmethodlib)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "CommonMethodLib maintainers <maintainers@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "User data paths and usage-statistics upload for the desktop client")
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_COMPONENTS_ALL Runtime Development)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libcommonmethodlib${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libcommonmethodlib-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  # The headers include log4cxx's and Boost's.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libcommonmethodlib${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), liblog4cxx-dev, libboost-thread-dev, libboost-system-dev")
  include(CPack)
endif()
