/*
 * Reads one environment variable once per process; the other functions shrink counts, waits and
 * case lists by that answer.
 */
#include "Humo.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace zv::bench {

bool humo() {
  static const bool enHumo = [] {
    const char* v = std::getenv("ZV_BENCH_HUMO");
    // Unset, empty or exactly "0" is off; even "no" turns it on.
    return v && *v && std::string_view(v) != "0";
  }();
  return enHumo;
}

std::int64_t veces(std::int64_t n) { return humo() ? std::min<std::int64_t>(n, 2) : n; }

std::chrono::milliseconds espera(std::chrono::milliseconds d) {
  return humo() ? std::min(d, std::chrono::milliseconds(500)) : d;
}

void casos(benchmark::internal::Benchmark* b, std::initializer_list<std::vector<std::int64_t>> argumentos) {
  for (const auto& a : argumentos) {
    b->Args(a);
    // Breaking after Args, not before, leaves one case registered.
    if (humo()) break;
  }
}

}  // namespace zv::bench
