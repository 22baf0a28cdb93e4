# Install rules and the exported CMake package / pkg-config file.
include(CMakePackageConfigHelpers)

set(CML_INCLUDE_DEST ${CMAKE_INSTALL_INCLUDEDIR}/CommonMethodLib)
set(CML_CMAKE_DEST ${CMAKE_INSTALL_LIBDIR}/cmake/CommonMethodLib)

install(TARGETS CommonMethodLib Base xrt CommunicationLayer
  EXPORT CommonMethodLibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Public headers: the two services and what they include.
install(FILES ${PROJECT_SOURCE_DIR}/src/UserDataPath/UserDataPath.h
  DESTINATION ${CML_INCLUDE_DEST}/UserDataPath)
install(FILES ${PROJECT_SOURCE_DIR}/src/EventUpload/EventUploadMgr.h
  ${PROJECT_SOURCE_DIR}/src/EventUpload/UploadOutcome.h
  DESTINATION ${CML_INCLUDE_DEST}/EventUpload)
install(FILES ${PROJECT_SOURCE_DIR}/src/Common/Export.h
  DESTINATION ${CML_INCLUDE_DEST}/Common)
install(DIRECTORY
  ${PROJECT_SOURCE_DIR}/platform/Base/include/Base
  ${PROJECT_SOURCE_DIR}/platform/xrt/include/xrt
  ${PROJECT_SOURCE_DIR}/platform/commlayer/include/commlayer
  DESTINATION ${CML_INCLUDE_DEST}/platform)

install(EXPORT CommonMethodLibTargets
  NAMESPACE CommonMethodLib::
  DESTINATION ${CML_CMAKE_DEST})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/CommonMethodLibConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLibConfig.cmake
  INSTALL_DESTINATION ${CML_CMAKE_DEST})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLibConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLibConfigVersion.cmake
  DESTINATION ${CML_CMAKE_DEST})

# The .pc file finds its prefix from its own place, so `cmake --install
# --prefix P` yields a working file whatever prefix was configured.
file(RELATIVE_PATH CML_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(${PROJECT_SOURCE_DIR}/cmake/CommonMethodLib.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLib.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/CommonMethodLib.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
