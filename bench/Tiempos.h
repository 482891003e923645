#pragma once
// Durations and distributions as the benchmarks report them.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace zv::bench {

inline double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value at fraction `p` (0 to 1) of the sorted values; 0 for none.
inline double percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size() - 1) + 0.5))];
}

}  // namespace zv::bench
