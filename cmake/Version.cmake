# orva_version_library(TARGET DESCRIPTION): puts the project's version on a
# library. A shared library gets it in its file name and its SONAME
# (libOrva-Bases.so.1.0.0, SONAME libOrva-Bases.so.1); on Windows every DLL,
# plug-in modules included, gets a version resource that Explorer and the
# installers read.
function(orva_version_library target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  if(WIN32)
    set(ORVA_RC_DESCRIPTION "${description}")
    set(ORVA_RC_NAME ${target})
    set(ORVA_RC_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
    set(rc ${PROJECT_BINARY_DIR}/version/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
  endif()
endfunction()
