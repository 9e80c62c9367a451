# Warnings for our own targets only; vendored code is compiled with its own flags.
add_library(lumenwick_warnings INTERFACE)
target_compile_options(lumenwick_warnings INTERFACE -Wall -Wextra)
if(LUMENWICK_WERROR)
  target_compile_options(lumenwick_warnings INTERFACE -Werror)
endif()
# GCC 12 warns about designated initializers that leave members to their defaults, which is
# exactly what designated initializers are for.
target_compile_options(lumenwick_warnings INTERFACE -Wno-missing-field-initializers)
