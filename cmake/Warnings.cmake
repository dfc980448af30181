# Project-wide warnings and the sanitizer switch.
add_compile_options(-Wall -Wextra -Wpedantic -Wnon-virtual-dtor
                    -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wshadow=local)
endif()
if(NFSE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# A loadable module must really unload: g++ marks libraries with STB_GNU_UNIQUE
# symbols (inline/template statics from Qt headers) as impossible to dlclose.
function(nfse_unloadable target)
  target_compile_options(${target} PRIVATE -fno-gnu-unique)
endfunction()
