# cmake -DTOOL=<jwtlens> -DSHELL=<bash|zsh|fish> -DOUT=<file> -P completion.cmake
# Writes what `jwtlens completion SHELL` prints into OUT, so the installed
# completion is always the built tool's own text.
execute_process(COMMAND ${TOOL} completion ${SHELL} OUTPUT_FILE ${OUT}.new RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.new)
  message(FATAL_ERROR "'${TOOL} completion ${SHELL}' failed (${rc})")
endif()
file(RENAME ${OUT}.new ${OUT})
