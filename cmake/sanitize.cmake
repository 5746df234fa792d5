# Instrumented builds: every library and test is built with the same sanitizers, so the
# flags are set before any target exists.
#   TOLLWICK_SANITIZE=address,undefined or thread: the whole test suite under sanitizers.
#   TOLLWICK_FUZZ=ON: the libFuzzer targets under fuzz/ (clang only), with AddressSanitizer
#   and UndefinedBehaviorSanitizer, the libraries instrumented for coverage.
set(TOLLWICK_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined or thread")
option(TOLLWICK_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)

if(TOLLWICK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOLLWICK_FUZZ needs clang++ (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(TOLLWICK_SANITIZE)
  # A finding stops the test, so ctest reports it as a failure.
  add_compile_options(-fsanitize=${TOLLWICK_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TOLLWICK_SANITIZE})
endif()
