# cmake --install: the library, its header, a CMake package, a pkg-config
# file and the Python module (the tool and its completion scripts install
# themselves from tools/). Every
# path an installed file holds is relative to where it sits, so the prefix
# works wherever it is put, moved or not.
include(CMakePackageConfigHelpers)
add_library(jwtlens::jwtlens ALIAS jwtlens)

# jwtlens_prefixed(OUT DIR): DIR as a pkg-config file writes it, "${prefix}/DIR"
# for a relative DIR; an absolute one stays as it is.
function(jwtlens_prefixed out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# jwtlens_relative(OUT FROM TO): the path from the prefix folder FROM to the
# prefix folder TO, or TO itself when either is absolute.
function(jwtlens_relative out from to)
  if(IS_ABSOLUTE "${from}" OR IS_ABSOLUTE "${to}")
    set(${out} "${to}" PARENT_SCOPE)
  else()
    file(RELATIVE_PATH rel "/prefix/${from}" "/prefix/${to}")
    string(REGEX REPLACE "(.)/+$" "\\1" rel "${rel}")
    if(rel STREQUAL "")
      set(rel ".")
    endif()
    set(${out} "${rel}" PARENT_SCOPE)
  endif()
endfunction()

# Built against .deps/, the prefix gets private copies of Mbed TLS and yyjson
# in LIBDIR/jwtlens: it needs nothing from the checkout, and a folder of its
# own keeps them from shadowing the system's libraries.
set(_jwtlens_rpath "")
set(_jwtlens_bundled "")
if(JWTLENS_BUNDLE_DEPS)
  foreach(dep MbedTLS::mbedx509 MbedTLS::mbedcrypto yyjson::yyjson)
    get_target_property(_type ${dep} TYPE)
    if(_type STREQUAL "SHARED_LIBRARY")  # not a pkg-config stand-in
      list(APPEND _jwtlens_bundled ${dep})
    endif()
  endforeach()
endif()
if(_jwtlens_bundled)
  set(_jwtlens_rpath "$ORIGIN/jwtlens")
  install(IMPORTED_RUNTIME_ARTIFACTS ${_jwtlens_bundled}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/jwtlens)
endif()

set_target_properties(jwtlens PROPERTIES
  PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/jwtlens.h
  INSTALL_RPATH "${_jwtlens_rpath}")
install(TARGETS jwtlens EXPORT jwtlensTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The CMake package: find_package(jwtlens) and jwtlens::jwtlens.
install(EXPORT jwtlensTargets NAMESPACE jwtlens::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/jwtlens)
configure_package_config_file(cmake/jwtlensConfig.cmake.in
  ${PROJECT_BINARY_DIR}/jwtlensConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/jwtlens)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/jwtlensConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/jwtlensConfig.cmake
  ${PROJECT_BINARY_DIR}/jwtlensConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/jwtlens)

# pkg-config: the prefix is found from the file's own folder, however many
# levels deep LIBDIR is (lib, lib64, lib/x86_64-linux-gnu).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(JWTLENS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  jwtlens_relative(_up "${CMAKE_INSTALL_LIBDIR}/pkgconfig" ".")
  set(JWTLENS_PC_PREFIX "\${pcfiledir}/${_up}")
endif()
jwtlens_prefixed(JWTLENS_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
jwtlens_prefixed(JWTLENS_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(cmake/jwtlens.pc.in ${PROJECT_BINARY_DIR}/jwtlens.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/jwtlens.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python module, where the prefix's Python looks (Debian's layout by
# default), told where the library lies relative to itself.
set(JWTLENS_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
  "Where cmake --install puts the Python module, relative to the prefix")
set(_py_src ${PROJECT_SOURCE_DIR}/bindings/python/jwtlens.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_py_src})
jwtlens_relative(_py_lib "${JWTLENS_INSTALL_PYTHONDIR}" "${CMAKE_INSTALL_LIBDIR}")
file(READ ${_py_src} _py)
set(_py_mark "_INSTALLED_LIBRARY = None")
string(FIND "${_py}" "${_py_mark}" _at)
if(_at LESS 0)
  message(FATAL_ERROR "${_py_src} lacks the line '${_py_mark}' that installing fills in")
endif()
string(REPLACE "${_py_mark}"
  "_INSTALLED_LIBRARY = \"${_py_lib}/libjwtlens.so.${PROJECT_VERSION_MAJOR}\"" _py "${_py}")
file(WRITE ${PROJECT_BINARY_DIR}/python/jwtlens.py "${_py}")
install(FILES ${PROJECT_BINARY_DIR}/python/jwtlens.py DESTINATION ${JWTLENS_INSTALL_PYTHONDIR})
# The package as pip installs it (pip install PREFIX/share/jwtlens/python):
# that copy finds the library as any pip-installed one does.
install(FILES ${_py_src} ${PROJECT_SOURCE_DIR}/bindings/python/pyproject.toml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/jwtlens/python)
