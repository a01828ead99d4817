// What the plain (non-Google-Benchmark) bench programs share: the median of their rounds, and a
// main that reports a failure on standard error with a non-zero status.
#pragma once

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

namespace vantory::bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs `run` and returns its status; an exception is printed as "benchmark failed: …" and gives 1.
inline int run_bench(int (*run)()) {
  try {
    return run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "benchmark failed: %s\n", error.what());
    return 1;
  }
}

} // namespace vantory::bench
