# The hardening Debian builds its packages with, for the library and the
# tool: stack protector, stack clash probes, fortified libc calls, control
# flow protection, and a read-only GOT bound at load time. The fortified calls
# need optimisation and clash with the sanitizers' own interceptors, so they
# are left out of Debug and sanitizer builds (the fuzz build is one of those).
option(JWTLENS_HARDEN "Build the library and the tool with Debian's hardening flags" ON)

function(jwtlens_hardening target)
  if(NOT JWTLENS_HARDEN)
    return()
  endif()
  target_compile_options(${target} PRIVATE
    -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  if(NOT JWTLENS_SANITIZE)
    target_compile_options(${target} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  endif()
  get_target_property(_type ${target} TYPE)
  if(NOT _type STREQUAL "OBJECT_LIBRARY")
    target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endif()
endfunction()
