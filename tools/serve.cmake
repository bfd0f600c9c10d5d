# `jwtlens serve`, the debugger page: built when cpp-httplib is found (Debian:
# libcpp-httplib-dev); without it the tool answers that it lacks the page.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
endif()
find_package(Threads REQUIRED)

# serve.cpp serves each connection itself through the Server's protected
# request step, whose signature is 0.11's (Debian 12).
if(HTTPLIB_FOUND AND NOT HTTPLIB_VERSION MATCHES "^0\\.11\\.")
  message(STATUS "cpp-httplib ${HTTPLIB_VERSION} found, but 'jwtlens serve' is written "
                 "against 0.11: it is not built")
  set(HTTPLIB_FOUND FALSE)
endif()

if(HTTPLIB_FOUND)
  message(STATUS "cpp-httplib ${HTTPLIB_VERSION} found: building 'jwtlens serve'")
  file(GLOB JWTLENS_WEB_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/*)
  set(web_cpp ${CMAKE_CURRENT_BINARY_DIR}/serve_web.cpp)
  add_custom_command(OUTPUT ${web_cpp}
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${CMAKE_CURRENT_SOURCE_DIR}/web -DOUT=${web_cpp}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/serve_embed.cmake
    DEPENDS ${JWTLENS_WEB_FILES} ${CMAKE_CURRENT_SOURCE_DIR}/serve_embed.cmake
    COMMENT "Embedding tools/web/ into the tool" VERBATIM)
  target_sources(jwtlens_cli PRIVATE serve.cpp ${web_cpp})
  target_include_directories(jwtlens_cli PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(jwtlens_cli PRIVATE PkgConfig::HTTPLIB Threads::Threads)
  set_property(GLOBAL PROPERTY JWTLENS_SERVE_BUILT TRUE)  # tests/serve runs only then
else()
  message(STATUS "cpp-httplib not found: 'jwtlens serve' is not built "
                 "(Debian: apt-get install libcpp-httplib-dev)")
  target_sources(jwtlens_cli PRIVATE serve_missing.cpp)
endif()
