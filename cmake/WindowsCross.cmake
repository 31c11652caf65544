# Set-up of the Windows cross build (cmake/mingw-w64-x86_64.cmake), read
# after project().

# Windows names: Orva-Bases.dll, not libOrva-Bases.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

# Boost is header-only here. Its headers sit among the host's headers, which
# the cross compiler must not see: a folder holding only a link to them
# stands in as the include directory.
set(ORVA_BOOST_HEADERS /usr/include/boost)
if(NOT EXISTS ${ORVA_BOOST_HEADERS}/shared_ptr.hpp)
  message(FATAL_ERROR "Boost headers not found in ${ORVA_BOOST_HEADERS}")
endif()
set(ORVA_BOOST_INCLUDE ${PROJECT_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${ORVA_BOOST_INCLUDE})
file(CREATE_LINK ${ORVA_BOOST_HEADERS} ${ORVA_BOOST_INCLUDE}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ORVA_BOOST_INCLUDE})

# nlohmann-json, header-only too, the same way.
set(ORVA_NLOHMANN_HEADERS /usr/include/nlohmann)
if(EXISTS ${ORVA_NLOHMANN_HEADERS}/json.hpp)
  set(ORVA_NLOHMANN_INCLUDE ${CMAKE_BINARY_DIR}/nlohmann-include)
  file(MAKE_DIRECTORY ${ORVA_NLOHMANN_INCLUDE})
  file(CREATE_LINK ${ORVA_NLOHMANN_HEADERS} ${ORVA_NLOHMANN_INCLUDE}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${ORVA_NLOHMANN_INCLUDE})
endif()

# GoogleTest built from Debian's sources by the cross compiler.
if(ORVA_BUILD_TESTS)
  set(ORVA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${ORVA_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# The decoder libraries of the FFmpeg plug-in and the host program, cross-built
# from Debian's source packages by scripts/build-windows-deps.sh into this
# prefix (`make windows` does it). Their headers, static libraries and
# pkg-config files are found there only.
if(ORVA_BUILD_FFMPEG)
  set(ORVA_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/deps CACHE PATH
    "Prefix of the Windows builds of FFmpeg, x264, x265, libjpeg-turbo, libyuv and SDL2")
  if(NOT EXISTS ${ORVA_WINDOWS_DEPS}/lib/pkgconfig/libavcodec.pc)
    message(FATAL_ERROR "No Windows decoder libraries in ${ORVA_WINDOWS_DEPS}: "
      "run scripts/build-windows-deps.sh ${ORVA_WINDOWS_DEPS}, or configure with -DORVA_BUILD_FFMPEG=OFF")
  endif()
  # The prefix is a link into the machine's build cache: when it names other
  # builds than at the last configure (new sources, other libraries), the
  # answers pkg-config gave then are asked for again.
  set(ORVA_WINDOWS_DEPS_KEY "")
  if(EXISTS ${ORVA_WINDOWS_DEPS}/.cache-key)
    file(READ ${ORVA_WINDOWS_DEPS}/.cache-key ORVA_WINDOWS_DEPS_KEY)
  endif()
  if(NOT ORVA_WINDOWS_DEPS_KEY STREQUAL ORVA_WINDOWS_DEPS_CONFIGURED_KEY)
    get_cmake_property(ORVA_CACHE_NAMES CACHE_VARIABLES)
    foreach(name ${ORVA_CACHE_NAMES})
      if(name MATCHES "^__pkg_config_checked_")
        unset(${name} CACHE)
      endif()
    endforeach()
    set(ORVA_WINDOWS_DEPS_CONFIGURED_KEY "${ORVA_WINDOWS_DEPS_KEY}" CACHE INTERNAL "")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${ORVA_WINDOWS_DEPS})
  # Static libraries only (the -lz of FFmpeg's pkg-config files must not turn
  # into zlib's import library): the binaries need no DLL beside them.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(ENV{PKG_CONFIG_LIBDIR} ${ORVA_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
