/*
 * Writes each line to syslog and, while a sink exists, also keeps a copy in one process-wide list
 * behind a mutex. The sink object holds no data itself: its constructor and destructor switch that
 * list on and off, and its readers work on copies.
 */
#include "Plataforma/Registro/RegistroDelSistema.h"

#include <syslog.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace zv::plataforma {
namespace {

struct Sumidero {
  std::mutex candado;
  bool activo = false;
  std::vector<LineaDelRegistro> lineas;
};

Sumidero& sumidero() {
  static Sumidero* s = new Sumidero;  // outlives every static logger
  return *s;
}

void abrirSyslog() {
  static std::once_flag una;
  // openlog changes state of the whole process, so it runs once however many loggers are made.
  std::call_once(una, [] { openlog(nullptr, LOG_PID | LOG_NDELAY, LOG_USER); });
}

int prioridadDe(NivelDeRegistro nivel) { return nivel == NivelDeRegistro::error ? LOG_ERR : LOG_INFO; }

}  // namespace

RegistroDelSistema::RegistroDelSistema(std::string subsistema, std::string categoria)
    : subsistema_(std::move(subsistema)), categoria_(std::move(categoria)) {
  abrirSyslog();
}

bool RegistroDelSistema::habilitado(NivelDeRegistro nivel) const noexcept {
  // setlogmask(0) returns the current mask without changing it. With a mask up to LOG_ERR (binary
  // 1111), LOG_INFO's bit 6 is absent and info lines are dropped.
  return (setlogmask(0) & LOG_MASK(prioridadDe(nivel))) != 0;
}

void RegistroDelSistema::registrar(NivelDeRegistro nivel, std::string_view texto) const {
  {
    auto& s = sumidero();
    std::lock_guard bloqueo(s.candado);
    // Comes before the level check, so the sink also gets lines that the mask keeps out of syslog.
    if (s.activo) s.lineas.push_back({subsistema_, categoria_, nivel, std::string(texto)});
  }
  if (!habilitado(nivel)) return;
  // A string_view need not end in a null byte, hence the explicit length.
  syslog(prioridadDe(nivel), "[%s:%s] %.*s", subsistema_.c_str(), categoria_.c_str(),
         static_cast<int>(texto.size()), texto.data());
}

SumideroDeRegistro::SumideroDeRegistro() {
  auto& s = sumidero();
  std::lock_guard bloqueo(s.candado);
  // Thrown before anything changes, so the sink already in place keeps its lines.
  if (s.activo) throw std::logic_error("ya hay un sumidero de registro");
  s.activo = true;
  s.lineas.clear();
}

SumideroDeRegistro::~SumideroDeRegistro() {
  auto& s = sumidero();
  std::lock_guard bloqueo(s.candado);
  s.activo = false;
  s.lineas.clear();
}

std::vector<LineaDelRegistro> SumideroDeRegistro::lineas() const {
  auto& s = sumidero();
  std::lock_guard bloqueo(s.candado);
  return s.lineas;
}

std::vector<std::string> SumideroDeRegistro::textos() const {
  std::vector<std::string> r;
  for (auto& l : lineas()) r.push_back(l.texto);
  return r;
}

bool SumideroDeRegistro::contiene(std::string_view texto) const {
  auto l = lineas();
  return std::any_of(l.begin(), l.end(), [&](const LineaDelRegistro& x) { return x.texto == texto; });
}

void SumideroDeRegistro::vaciar() {
  auto& s = sumidero();
  std::lock_guard bloqueo(s.candado);
  s.lineas.clear();
}

}  // namespace zv::plataforma
