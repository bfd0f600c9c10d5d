# Writes the C++ source that embeds the page's files (cmake -P):
#   cmake -DWEB_DIR=tools/web -DOUT=serve_web.cpp -P serve_embed.cmake
# index.html is served as "/", every other file under its own name.
file(GLOB files RELATIVE ${WEB_DIR} ${WEB_DIR}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(n 0)
foreach(name ${files})
  if(IS_DIRECTORY ${WEB_DIR}/${name})
    continue()
  endif()
  get_filename_component(ext ${name} LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "serve_embed: no Content-Type for ${name}")
  endif()
  if(name STREQUAL "index.html")
    set(path "/")
  else()
    set(path "/${name}")
  endif()
  file(READ ${WEB_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
         "\\1\n" bytes "${bytes}")
  string(APPEND arrays "// ${name}\nconst unsigned char file${n}[] = {\n${bytes}0};\n\n")
  string(APPEND entries "    {\"${path}\", \"${type}\", {reinterpret_cast<const char *>(file${n}), ${size}}},\n")
  math(EXPR n "${n} + 1")
endforeach()
if(n EQUAL 0)
  message(FATAL_ERROR "serve_embed: no files in ${WEB_DIR}")
endif()
set(text "// Written by tools/serve_embed.cmake from tools/web/; do not edit.
#include \"serve_web.h\"

namespace {

${arrays}const ServeFile FILES[] = {
${entries}};

}  // namespace

std::span<const ServeFile> serve_files() { return FILES; }
")
# Rewritten only when it changes, so an unchanged page rebuilds nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
