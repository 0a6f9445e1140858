# Warnings live in one INTERFACE target that every project target links.
add_library(quill_warnings INTERFACE)
target_compile_options(quill_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  -Wno-missing-field-initializers    # Designated initializers leave the rest at their defaults on purpose.
  -Werror=unused-result)             # A dropped Result (a [[nodiscard]] type) is a failure nobody saw.
