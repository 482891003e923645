#pragma once
// The system log (Apple's unified logging; syslog here): one handle per
// subsystem and category, info and error levels, text logged unredacted.
// Tests can install a sink that sees every line.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::plataforma {

enum class NivelDeRegistro { info, error };

struct LineaDelRegistro {
  std::string subsistema;
  std::string categoria;
  NivelDeRegistro nivel;
  std::string texto;
  bool operator==(const LineaDelRegistro&) const = default;
};

class RegistroDelSistema {
 public:
  RegistroDelSistema(std::string subsistema, std::string categoria);

  const std::string& subsistema() const noexcept { return subsistema_; }
  const std::string& categoria() const noexcept { return categoria_; }

  // Whether a line of that level would be kept; callers skip building the
  // message otherwise.
  bool habilitado(NivelDeRegistro nivel) const noexcept;
  void registrar(NivelDeRegistro nivel, std::string_view texto) const;

 private:
  std::string subsistema_;
  std::string categoria_;
};

// Collects every line logged while it exists (one at a time per process).
class SumideroDeRegistro {
 public:
  SumideroDeRegistro();
  ~SumideroDeRegistro();
  SumideroDeRegistro(const SumideroDeRegistro&) = delete;
  SumideroDeRegistro& operator=(const SumideroDeRegistro&) = delete;

  std::vector<LineaDelRegistro> lineas() const;
  std::vector<std::string> textos() const;
  bool contiene(std::string_view texto) const;
  void vaciar();
};

}  // namespace zv::plataforma
