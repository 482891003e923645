// The benchmarks' entry: Google Benchmark's own, except that a benchmark
// that reports an error makes the program end with status 1, so that a
// script or the test command sees it; and that ZV_BENCH_HUMO=1 runs each
// benchmark once (see Humo.h).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Humo.h"

namespace {

// The display the flags ask for, noting every run that ended in an error.
class InformeQueCuentaErrores final : public benchmark::BenchmarkReporter {
 public:
  InformeQueCuentaErrores() : pantalla_(benchmark::CreateDefaultDisplayReporter()) {}

  bool ReportContext(const Context& contexto) override { return pantalla_->ReportContext(contexto); }
  void ReportRuns(const std::vector<Run>& corridas) override {
    for (const auto& c : corridas)
      if (c.error_occurred) ++errores_;
    pantalla_->ReportRuns(corridas);
  }
  void Finalize() override { pantalla_->Finalize(); }

  int errores() const { return errores_; }

 private:
  // The library's own object, which it keeps.
  benchmark::BenchmarkReporter* pantalla_;
  int errores_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> argumentos(argv, argv + argc);
  std::string unaVez = "--benchmark_min_time=0";
  // Benchmarks without a count of their own stop after one iteration.
  if (zv::bench::humo()) argumentos.insert(argumentos.begin() + 1, unaVez.data());
  int n = static_cast<int>(argumentos.size());
  argumentos.push_back(nullptr);
  benchmark::Initialize(&n, argumentos.data());
  if (benchmark::ReportUnrecognizedArguments(n, argumentos.data())) return 1;
  InformeQueCuentaErrores informe;
  const auto corridos = benchmark::RunSpecifiedBenchmarks(&informe);
  benchmark::Shutdown();
  if (informe.errores() > 0) return 1;
  // A filter that matches nothing checks nothing.
  return corridos == 0 ? 1 : 0;
}
