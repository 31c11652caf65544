# The Python module `orva` (python/orva), ctypes over the C library: usable
# from the build tree (PYTHONPATH=BUILD/python) and installed under
# ORVA_INSTALL_PYTHONDIR. Each copy gets a _location.py naming the C library
# and the plug-in folder it goes with.
set(ORVA_INSTALL_PYTHONDIR ${CMAKE_INSTALL_LIBDIR}/orva/python CACHE STRING
  "Folder of the Python module, relative to the install prefix")

if(WIN32)
  set(ORVA_PY_LIBRARY_FILE $<TARGET_FILE_NAME:Orva-Platform-LiveMediaClient-C>)
  set(ORVA_PY_LIBRARY_INSTALLDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(ORVA_PY_LIBRARY_FILE $<TARGET_SONAME_FILE_NAME:Orva-Platform-LiveMediaClient-C>)
  set(ORVA_PY_LIBRARY_INSTALLDIR ${CMAKE_INSTALL_LIBDIR})
endif()

set(ORVA_PY_BUILD_DIR ${PROJECT_BINARY_DIR}/python/orva)
set(ORVA_PY_SOURCES __init__.py __init__.pyi _capi.py _client.py _constants.py _errors.py
  _library.py _units.py annexb.py av.py py.typed)
foreach(file ${ORVA_PY_SOURCES})
  configure_file(${PROJECT_SOURCE_DIR}/python/orva/${file} ${ORVA_PY_BUILD_DIR}/${file} COPYONLY)
endforeach()

# The build tree's copy: absolute paths.
set(ORVA_PY_LIBRARY $<TARGET_FILE_DIR:Orva-Platform-LiveMediaClient-C>/${ORVA_PY_LIBRARY_FILE})
set(ORVA_PY_PLUGIN_DIR ${ORVA_PLUGIN_OUTPUT_DIR})
configure_file(${PROJECT_SOURCE_DIR}/python/_location.py.in
  ${PROJECT_BINARY_DIR}/python-location/build.py.in @ONLY)
file(GENERATE OUTPUT ${ORVA_PY_BUILD_DIR}/_location.py
  INPUT ${PROJECT_BINARY_DIR}/python-location/build.py.in)

# The installed copy: paths relative to its own folder.
set(ORVA_PY_INSTALL_DIR ${ORVA_INSTALL_PYTHONDIR}/orva)
file(RELATIVE_PATH ORVA_PY_TO_LIB /${ORVA_PY_INSTALL_DIR} /${ORVA_PY_LIBRARY_INSTALLDIR})
string(REGEX REPLACE "/$" "" ORVA_PY_TO_LIB "${ORVA_PY_TO_LIB}")
file(RELATIVE_PATH ORVA_PY_PLUGIN_DIR /${ORVA_PY_INSTALL_DIR} /${ORVA_INSTALL_PLUGINDIR})
set(ORVA_PY_LIBRARY ${ORVA_PY_TO_LIB}/${ORVA_PY_LIBRARY_FILE})
configure_file(${PROJECT_SOURCE_DIR}/python/_location.py.in
  ${PROJECT_BINARY_DIR}/python-location/install.py.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/python-location/install/_location.py
  INPUT ${PROJECT_BINARY_DIR}/python-location/install.py.in)

list(TRANSFORM ORVA_PY_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/python/orva/
  OUTPUT_VARIABLE ORVA_PY_SOURCE_FILES)
install(FILES ${ORVA_PY_SOURCE_FILES}
  ${PROJECT_BINARY_DIR}/python-location/install/_location.py
  DESTINATION ${ORVA_PY_INSTALL_DIR})
