# The sanitizer builds: AddressSanitizer (with LeakSanitizer) and the UndefinedBehaviorSanitizer checks that
# catch faults of this code base's kind, the first report ending the program:
#   integer overflow, shifts, division by zero, float-to-integer conversions (gcc leaves those out of
#   "undefined", yet service numbers become counts here), array bounds, pointer overflow, flowing off a
#   function, unreachable code, and invalid bool and enum values.
# Left out: null, alignment, object-size, vptr and function, which put a check on nearly every access (the
# test programs grew to 350 MB each, the live connection took three minutes to compile) and find nothing
# AddressSanitizer would not: a null access faults.
set(ORVANE_SANITIZER_FLAGS
  -fsanitize=address,signed-integer-overflow,shift,integer-divide-by-zero,float-cast-overflow,bounds,pointer-overflow,return,unreachable,bool,enum,vla-bound,builtin
  -fno-sanitize-recover=all)

# One build holds both (build/sanitize: tests/run-sanitized.sh and tests/fuzz/run.sh), so the library is
# compiled once for the unit tests and the fuzzers. -O1 keeps the build and the run quick; compressed line
# tables (-g1 -gz) keep the reports' file and line.
option(ORVANE_SANITIZE "Build every target with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ORVANE_SANITIZE OR ORVANE_FUZZ)
  # The library's own bounds checks (operator[], front() on an empty container) catch what stays inside an
  # allocation, where AddressSanitizer sees nothing.
  add_compile_options(-O1 -g1 -gz -fno-omit-frame-pointer ${ORVANE_SANITIZER_FLAGS} -D_GLIBCXX_ASSERTIONS)
  add_link_options(${ORVANE_SANITIZER_FLAGS} -Wl,--compress-debug-sections=zlib)
endif()

# The fuzzers (clang only): libFuzzer's coverage in every object, so that the harnesses of tests/fuzz steer
# by the agent's code as well as their own. Programs without libFuzzer's runtime (the unit tests) link
# against the sanitizer runtime's empty stand-ins for its hooks.
if(ORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
