# Warnings for our own code; the sanitizer flags apply to every target.
function(jwtlens_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(JWTLENS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(JWTLENS_SANITIZE)
  add_compile_options(-fsanitize=${JWTLENS_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${JWTLENS_SANITIZE})
endif()
