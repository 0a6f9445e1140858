# quill_add_test(source.cpp LINK lib... [LABELS label...] [ENV VAR=value...] [RESOURCE_LOCK name...])
# One test executable per source file, discovered test by test for CTest. Tests labelled "tsan" also
# join the target quill_tsan_tests, which is all the ThreadSanitizer build (the tsan preset) builds.
include(GoogleTest)
add_custom_target(quill_tsan_tests)
function(quill_add_test source)
  cmake_parse_arguments(T "" "" "LINK;LABELS;ENV;RESOURCE_LOCK" ${ARGN})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${T_LINK} quill_warnings GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUILL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUILL_SPEECH_DIR="${QUILL_SPEECH_DIR}"
    QUILL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(quill_tsan_tests ${name})
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  if(T_RESOURCE_LOCK)   # e.g. desktop-session: the test presses keys or reads the clipboard.
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  # Listed when CTest starts, not right after the link: a build at full parallelism had the kernel
  # refuse to run a test program it had just written ("Text file busy"), failing the build.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${props})
endfunction()
