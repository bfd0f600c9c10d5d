# Mbed TLS 3.6 and yyjson 0.12. scripts/deps.sh puts Debian's packages of both
# into .deps/; without it (or with JWTLENS_SYSTEM_DEPS) the system's are used.
option(JWTLENS_SYSTEM_DEPS "Ignore .deps/ and use system packages only" OFF)

set(_jwtlens_deps ${PROJECT_SOURCE_DIR}/.deps/usr)
# Built against .deps/, an install carries private copies of both in
# LIBDIR/jwtlens (cmake/Install.cmake); JWTLENS_DEPS_RPATH is how a program
# installed in BINDIR finds them.
set(JWTLENS_BUNDLE_DEPS OFF)
set(JWTLENS_DEPS_RPATH "")
if(NOT JWTLENS_SYSTEM_DEPS AND EXISTS ${_jwtlens_deps})
  list(PREPEND CMAKE_PREFIX_PATH ${_jwtlens_deps})
  set(JWTLENS_BUNDLE_DEPS ON)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(JWTLENS_DEPS_RPATH "${CMAKE_INSTALL_LIBDIR}/jwtlens")
  else()
    set(JWTLENS_DEPS_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}/jwtlens")
  endif()
endif()

find_package(MbedTLS 3.6 CONFIG QUIET)
if(NOT MbedTLS_FOUND OR MbedTLS_VERSION VERSION_GREATER_EQUAL 4.0)
  message(FATAL_ERROR
    "Mbed TLS 3.6 not found${MbedTLS_VERSION}. Run scripts/deps.sh, or install "
    "Mbed TLS 3.6 and point CMAKE_PREFIX_PATH at it.")
endif()

# With its self-test, Mbed TLS's curve code counts every operation in
# process-wide counters that all threads write (scripts/deps.sh leaves it
# out); the OpenSSL backend does its ECDSA without it.
set(JWTLENS_MBEDTLS_SELF_TEST OFF)
get_target_property(_mbed_inc MbedTLS::mbedcrypto INTERFACE_INCLUDE_DIRECTORIES)
foreach(_dir IN LISTS _mbed_inc)
  if(EXISTS ${_dir}/mbedtls/mbedtls_config.h)
    file(STRINGS ${_dir}/mbedtls/mbedtls_config.h _mbed_self_test
      REGEX "^[ \t]*#define[ \t]+MBEDTLS_SELF_TEST([ \t]|$)")
    if(_mbed_self_test)
      set(JWTLENS_MBEDTLS_SELF_TEST ON)
    endif()
    if(_mbed_self_test AND JWTLENS_CRYPTO STREQUAL "mbedtls")
      message(WARNING "The Mbed TLS found (${_dir}) is built with MBEDTLS_SELF_TEST: "
        "ES256 verification will not scale across threads with it.")
    endif()
    break()
  endif()
endforeach()

# The crypto backend's library: the library links one or the other. (The key
# reader's oracle test, tests/oracle, links Mbed TLS in both builds, to
# compare with its readers.)
set(JWTLENS_CRYPTO_LIBS MbedTLS::mbedx509 MbedTLS::mbedcrypto)
if(JWTLENS_CRYPTO STREQUAL "openssl")
  find_package(OpenSSL 3.0 QUIET)
  if(NOT OpenSSL_FOUND)
    message(FATAL_ERROR
      "JWTLENS_CRYPTO=openssl needs OpenSSL 3 (Debian: apt-get install libssl-dev).")
  endif()
  set(JWTLENS_CRYPTO_LIBS OpenSSL::Crypto)
endif()

find_package(yyjson CONFIG QUIET)
if(NOT yyjson_FOUND)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(YYJSON QUIET IMPORTED_TARGET yyjson>=0.12)
  endif()
  if(NOT YYJSON_FOUND)
    message(FATAL_ERROR
      "yyjson 0.12 or newer not found. Run scripts/deps.sh, or install yyjson "
      "and make it visible to CMake or pkg-config.")
  endif()
  add_library(yyjson::yyjson ALIAS PkgConfig::YYJSON)
endif()

# The config file of yyjson carries no version: read it from the header.
get_target_property(_yy_inc yyjson::yyjson INTERFACE_INCLUDE_DIRECTORIES)
find_file(_yy_header yyjson.h PATHS ${_yy_inc} NO_DEFAULT_PATH)
if(_yy_header)
  file(STRINGS ${_yy_header} _yy_line REGEX "#define YYJSON_VERSION_STRING")
  string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" yyjson_VERSION "${_yy_line}")
endif()
if(NOT yyjson_VERSION OR yyjson_VERSION VERSION_LESS 0.12)
  message(FATAL_ERROR "yyjson 0.12 or newer is needed, found '${yyjson_VERSION}'.")
endif()
message(STATUS "Mbed TLS ${MbedTLS_VERSION}, yyjson ${yyjson_VERSION}, crypto backend ${JWTLENS_CRYPTO}")
if(JWTLENS_CRYPTO STREQUAL "openssl")
  message(STATUS "OpenSSL ${OPENSSL_VERSION}")
endif()
