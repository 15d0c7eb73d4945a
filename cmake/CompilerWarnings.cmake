# The project's warning flags, shared by the program, its tests and the
# build machine's tools, which are configured as projects of their own.
set(BOOTLOAD_WARNING_FLAGS -Wall -Wextra)
option(BOOTLOAD_WARNINGS_AS_ERRORS "A warning fails the build (build.sh, and so CI, turn it on)" OFF)

# Turns the warnings on for every target of the calling directory and below.
macro(bootload_use_warnings)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options(${BOOTLOAD_WARNING_FLAGS})
    if(BOOTLOAD_WARNINGS_AS_ERRORS)
      add_compile_options(-Werror)
    endif()
  endif()
endmacro()
