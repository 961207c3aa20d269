# The sanitizer build of the unit tests (build/asan, tests/run-sanitized.sh): AddressSanitizer (with
# LeakSanitizer) and the UndefinedBehaviorSanitizer checks that catch faults of this code base's kind over
# every target, the first report ending the program:
#   integer overflow, shifts, division by zero, float-to-integer conversions (gcc leaves those out of
#   "undefined", yet service numbers become counts here), array bounds, pointer overflow, flowing off a
#   function, unreachable code, and invalid bool and enum values.
# Left out: null, alignment, object-size and vptr, which put a check on nearly every access (the test
# programs grew to 350 MB each) and find nothing AddressSanitizer would not (a null access faults).
# -O1 keeps the build and the run quick; compressed line tables (-g1 -gz) keep the reports' file and line.
option(ORVANE_SANITIZE "Build every target with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(ORVANE_SANITIZE)
  set(ORVANE_SANITIZER_FLAGS
    -fsanitize=address,signed-integer-overflow,shift,integer-divide-by-zero,float-cast-overflow,bounds,pointer-overflow,return,unreachable,bool,enum,vla-bound,builtin
    -fno-sanitize-recover=all)
  # The library's own bounds checks (operator[], front() on an empty container) catch what stays inside an
  # allocation, where AddressSanitizer sees nothing.
  add_compile_options(-O1 -g1 -gz -fno-omit-frame-pointer ${ORVANE_SANITIZER_FLAGS} -D_GLIBCXX_ASSERTIONS)
  add_link_options(${ORVANE_SANITIZER_FLAGS} -Wl,--compress-debug-sections=zlib)
endif()

