# What `cmake --install` puts in the prefix for other projects:
#   include/orva/       the public headers, as Platform/... and plugins/...
#   lib/ (bin/ on Windows)  the libraries, with their versioned names
#   lib/ on Windows     the import libraries: X.dll.a (MinGW), and for the C
#                       DLL a .def file and an MSVC import library (.lib)
#   the plug-in folder  ORVA_INSTALL_PLUGINDIR (the plug-ins' own rules)
#   lib/cmake/OrvaLiveMediaClient/  the package: find_package(OrvaLiveMediaClient)
#                       gives Orva::LiveMediaClient, Orva::LiveMediaClientC,
#                       Orva::PluginSdk, ...
#   lib/pkgconfig/      orva-live-media-client.pc (C++), orva-live-media-client-c.pc
#   lib/orva/python/    the Python module `orva` over the C library
# Only the headers a host or a plug-in author includes are installed; the
# platform's own internals (locks, threads, waits, the loader, Win32/) stay in
# the tree.

set(ORVA_PUBLIC_HEADERS
  Platform/MediaClient/AvSyncObserver.h
  Platform/MediaClient/Descriptors.h
  Platform/MediaClient/Export.h
  Platform/MediaClient/LiveMediaClient.h
  Platform/MediaClient/LiveMediaClientObserver.h
  Platform/MediaClient/MediaClient.h
  Platform/MediaClient/ResultCodes.h
  Platform/MediaClient/StreamFigures.h
  Platform/MediaClient/VideoStreamInfo.h
  Platform/MediaClient/Stream.h
  Platform/MediaClient/StreamAllocator.h
  Platform/MediaClientC/orva_client.h
  Platform/MediaClientC/orva_common.h
  Platform/MediaClientC/orva_unit.h
  Platform/Services/Export.h
  Platform/Services/Guid.h
  Platform/Services/Plugin.h
  Platform/Services/ResultString.h
  Platform/Services/SysLog.h
  Platform/Services/Watermarker.h
  # The codec ids a host stamps its units with, and the FFmpeg plug-in's
  # class ids and properties.
  plugins/FFmpegDecoder/CodecIds.h)

foreach(header ${ORVA_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${ORVA_INSTALL_INCLUDEDIR}/${dir})
endforeach()

set(ORVA_PACKAGE_TARGETS Orva-Bases Orva-Platform-Common Orva-Platform-LiveMediaClient
  Orva-Platform-LiveMediaClient-C orva_plugin_sdk)
install(TARGETS ${ORVA_PACKAGE_TARGETS}
  EXPORT OrvaLiveMediaClientTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

if(WIN32)
  install(FILES ${ORVA_C_DEF} ${ORVA_C_MSVC_IMPLIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

set(ORVA_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaLiveMediaClient)
install(EXPORT OrvaLiveMediaClientTargets
  NAMESPACE Orva::
  DESTINATION ${ORVA_CMAKE_INSTALL_DIR})
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/OrvaLiveMediaClientConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/OrvaLiveMediaClientConfig.cmake
  INSTALL_DESTINATION ${ORVA_CMAKE_INSTALL_DIR}
  PATH_VARS ORVA_INSTALL_PLUGINDIR ORVA_INSTALL_INCLUDEDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/OrvaLiveMediaClientConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/OrvaLiveMediaClientConfig.cmake
  ${PROJECT_BINARY_DIR}/package/OrvaLiveMediaClientConfigVersion.cmake
  DESTINATION ${ORVA_CMAKE_INSTALL_DIR})

# The Python module, beside the package files; it finds the C library.
include(${PROJECT_SOURCE_DIR}/cmake/Python.cmake)

# pkg-config files name their prefix from where they lie (${pcfiledir}), so
# an installed tree can be moved, or installed with `cmake --install --prefix`.
set(ORVA_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ORVA_PC_TO_PREFIX /${ORVA_PKGCONFIG_INSTALL_DIR} /)
string(REGEX REPLACE "/$" "" ORVA_PC_TO_PREFIX "${ORVA_PC_TO_PREFIX}")
foreach(pc orva-live-media-client orva-live-media-client-c)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${pc}.pc DESTINATION ${ORVA_PKGCONFIG_INSTALL_DIR})
endforeach()

# The reference: Doxygen over the installed headers and the guides, failing
# on any warning (an undocumented public member among them).
find_program(ORVA_DOXYGEN doxygen)
if(ORVA_DOXYGEN)
  set(ORVA_DOXYGEN_INPUT "")
  foreach(header ${ORVA_PUBLIC_HEADERS})
    string(APPEND ORVA_DOXYGEN_INPUT " ${PROJECT_SOURCE_DIR}/${header}")
  endforeach()
  foreach(page reference.md host-guide.md plugin-guide.md)
    string(APPEND ORVA_DOXYGEN_INPUT " ${PROJECT_SOURCE_DIR}/docs/${page}")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs
    COMMAND ${ORVA_DOXYGEN} ${PROJECT_BINARY_DIR}/Doxyfile
    COMMENT "Making the reference in ${PROJECT_BINARY_DIR}/docs/html"
    VERBATIM)
  # Where doxygen is installed, `make test` checks the reference too, so a
  # public member left undocumented shows before it lands.
  if(ORVA_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME ReferenceDocs
      COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target docs)
    set_tests_properties(ReferenceDocs PROPERTIES TIMEOUT 120)
  endif()
endif()
