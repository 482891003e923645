#pragma once
// A run that only shows that every benchmark still works (ZV_BENCH_HUMO=1,
// the test command's "zv_bench/humo"): each benchmark runs on its smallest
// case, with its waits cut short and its counts at two at most (a second
// pass shows what the first one left behind, as a greeting the host has
// seen already). Its figures mean nothing; a benchmark that errors or
// crashes fails the run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zv::bench {

bool humo();

// `n` (iterations, repetitions, requests...), or at most 2 in such a run.
std::int64_t veces(std::int64_t n);

// A wait that a figure is measured over, or a short one in such a run.
std::chrono::milliseconds espera(std::chrono::milliseconds d);

// The cases of a benchmark, smallest first; in such a run only that one.
void casos(benchmark::internal::Benchmark* b, std::initializer_list<std::vector<std::int64_t>> argumentos);

}  // namespace zv::bench
