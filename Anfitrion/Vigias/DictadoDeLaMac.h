#pragma once
// Starts or stops the Mac's own dictation the way a user would: finds the
// "Start Dictation" (or "Stop Dictation") item in the front application's
// menus through Accessibility and presses it. Requests run one at a time, in
// arrival order, on a serial queue of their own, so a slow application
// never holds up the main thread or the session.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Nucleo/Protocolo/ResultadoDelDictado.h"
#include "Plataforma/Accesibilidad/ValorDeAccesibilidad.h"
#include "Plataforma/Concurrencia/ColaSerial.h"

namespace zv {

// The normalised titles the dictation item may carry: the three English
// titles and the system's own translations of them, read from AppKit's
// "DictationManager" strings in the current language and in every language
// of its "DictationManager.loctable". Built once, on first use, from any
// thread; the process shares one (compartidos()).
class TitulosDelDictado {
 public:
  static TitulosDelDictado& compartidos();

  TitulosDelDictado() = default;
  TitulosDelDictado(const TitulosDelDictado&) = delete;
  TitulosDelDictado& operator=(const TitulosDelDictado&) = delete;

  bool contiene(const std::string& normalizado);
  const std::set<std::string>& conjunto();

 private:
  std::once_flag hecho_;
  std::set<std::string> titulos_;
};

class DictadoDeLaMac final : public std::enable_shared_from_this<DictadoDeLaMac> {
 public:
  explicit DictadoDeLaMac(TitulosDelDictado& titulos = TitulosDelDictado::compartidos());

  // Returns at once; presses the item of the application `pid` on `cola`
  // and calls `alTerminar` there with the result. `nombre` only goes into
  // log lines.
  void alternar(std::int32_t pid, std::string nombre, std::function<void(ResultadoDelDictado)> alTerminar);

  // The search and press, on the calling thread.
  ResultadoDelDictado pulsarElementoDeDictado(std::int32_t pid, const std::string& nombre);

  // Case, diacritics and width folded with no locale; white space, line
  // breaks, "…", ".", "⋯", "’" and "'" removed.
  static std::string normalizar(std::string_view titulo);
  // "AXChildren" as elements; empty when the call fails or the value is of
  // another kind.
  static std::vector<plataforma::ElementoAX> hijos(const plataforma::ElementoAX& elemento);

  const plataforma::ColaSerial& cola() const noexcept { return cola_; }

  static constexpr float tiempoDeEspera = 0.5f;  // seconds, on the application's element
  static constexpr std::size_t menusMaximos = 24;
  static constexpr std::size_t elementosMaximos = 80;

 private:
  plataforma::ColaSerial cola_;
  TitulosDelDictado& titulos_;
};

}  // namespace zv
