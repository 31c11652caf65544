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

# GoogleTest built from Debian's sources by the cross compiler.
if(ORVA_BUILD_TESTS)
  set(ORVA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${ORVA_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
