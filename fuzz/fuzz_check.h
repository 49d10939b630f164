// What the fuzz targets share: a check that stops the run, as a crash does,
// when a rule the code promises does not hold for an input.
#ifndef HALDWICK_FUZZ_FUZZ_CHECK_H_
#define HALDWICK_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

// libFuzzer keeps the input of any abort as a crash file.
#define FUZZ_CHECK(condition)                                                         \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (false)

#endif  // HALDWICK_FUZZ_FUZZ_CHECK_H_
