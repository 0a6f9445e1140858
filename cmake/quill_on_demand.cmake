# Libraries the program opens with dlopen on first use (src/common/shared_library.h) instead of
# linking them. Their users compile against the headers only.
#
#   quill_on_demand_library(TARGET MODULE...)
#
# makes TARGET, an interface library with the pkg-config MODULEs' compile flags and, for every
# library they link, the definition QUILL_SONAME_<NAME>="soname" (QUILL_SONAME_LIBAVFORMAT=
# "libavformat.so.59"): the soname the linker would have recorded. The global properties
# QUILL_ON_DEMAND_LIBRARIES (the files) and QUILL_ON_DEMAND_SONAMES collect them for the package,
# whose dependencies must still cover them (packaging/CMakeLists.txt).
include_guard(GLOBAL)
find_program(QUILL_READELF NAMES readelf llvm-readelf REQUIRED)

function(quill_on_demand_library target)
  pkg_check_modules(${target}_PC REQUIRED ${ARGN})
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${${target}_PC_INCLUDE_DIRS})
  target_compile_options(${target} INTERFACE ${${target}_PC_CFLAGS_OTHER})
  foreach(library IN LISTS ${target}_PC_LINK_LIBRARIES)
    execute_process(COMMAND "${QUILL_READELF}" -d "${library}" OUTPUT_VARIABLE shown RESULT_VARIABLE failed)
    if(failed OR NOT shown MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
      message(FATAL_ERROR "No soname found in ${library}")
    endif()
    set(soname "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "\\.so.*$" "" name "${soname}")
    string(TOUPPER "${name}" name)
    string(MAKE_C_IDENTIFIER "${name}" name)
    target_compile_definitions(${target} INTERFACE QUILL_SONAME_${name}="${soname}")
    set_property(GLOBAL APPEND PROPERTY QUILL_ON_DEMAND_LIBRARIES "${library}")
    set_property(GLOBAL APPEND PROPERTY QUILL_ON_DEMAND_SONAMES "${soname}")
  endforeach()
endfunction()
