/*
 * Simulates an updater: releases are published to a process-wide feed, and a check picks the
 * newest one above the version in use and offers it to the delegate. If the delegate declines or
 * there is none, the release is left pending for quit; if it accepts, it runs the installation
 * block later. Feed, results and the set of live controllers sit in one shared state behind a
 * lock, which is released before the delegate or the log is called. A controller must be started
 * before its checks do anything.
 */
#include "Plataforma/Actualizador/ControladorDeActualizaciones.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "Plataforma/Fundacion/Paquete.h"
#include "Plataforma/Registro/RegistroDelSistema.h"

namespace zv::plataforma {
namespace {

struct Estado {
  std::vector<ElementoDeActualizacion> publicadas;
  // Not owned: each controller adds itself when constructed and removes itself when destroyed,
  // started or not.
  std::set<ControladorDeActualizaciones*> vivos;
  int busquedas = 0;
  std::vector<std::string> instaladas;
  std::optional<ElementoDeActualizacion> pendienteAlSalir;
};
std::mutex candado;
Estado estado;

const RegistroDelSistema& registro() {
  static const RegistroDelSistema r("dev.quillomar.veltan", "actualizador");
  return r;
}

// The parts of a dotted version when every part is a number.
std::optional<std::vector<unsigned long long>> partes(const std::string& v) {
  std::vector<unsigned long long> r;
  std::size_t inicio = 0;
  for (;;) {
    const auto fin = v.find('.', inicio);
    const std::string_view parte(v.data() + inicio, (fin == std::string::npos ? v.size() : fin) - inicio);
    unsigned long long n = 0;
    auto [p, e] = std::from_chars(parte.data(), parte.data() + parte.size(), n);
    // Rejects an empty part ("1..2", "1." or an empty text), trailing characters ("2b") and a
    // number too large for the type. One bad part makes the whole version non-numeric.
    if (parte.empty() || e != std::errc{} || p != parte.data() + parte.size()) return std::nullopt;
    r.push_back(n);
    if (fin == std::string::npos) return r;
    inicio = fin + 1;
  }
}

}  // namespace

bool ControladorDeActualizaciones::esMasNueva(const std::string& a, const std::string& b) {
  auto pa = partes(a), pb = partes(b);
  // One non-numeric side is enough to compare both as text, where "1.10b" is below "1.9" because
  // '1' sorts before '9'.
  if (!pa || !pb) return a > b;
  const auto n = std::max(pa->size(), pb->size());
  // Padding makes "2" equal to "2.0.0"; without it the longer vector would count as greater. Then
  // "1.10" beats "1.9", since 10 > 9.
  pa->resize(n, 0);
  pb->resize(n, 0);
  return *pa > *pb;
}

ControladorDeActualizaciones::ControladorDeActualizaciones(bool iniciarYa, DelegadoDelActualizador* delegado,
                                                           DelegadoDelUsuario* delegadoDeUsuario)
    : delegado_(delegado), delegadoDeUsuario_(delegadoDeUsuario) {
  {
    std::lock_guard bloqueo(candado);
    estado.vivos.insert(this);
  }
  if (iniciarYa) iniciar();
}

ControladorDeActualizaciones::~ControladorDeActualizaciones() {
  std::lock_guard bloqueo(candado);
  estado.vivos.erase(this);
}

void ControladorDeActualizaciones::iniciar() { iniciado_ = true; }

void ControladorDeActualizaciones::buscarActualizaciones() { buscar(true); }

void ControladorDeActualizaciones::buscar(bool porElUsuario) {
  // Returns before counting, so busquedas leaves out controllers that were not started.
  if (!iniciado_) return;
  const std::string actual = Paquete::principal().informacion("CFBundleVersion").value_or("0");
  std::optional<ElementoDeActualizacion> nueva;
  {
    std::lock_guard bloqueo(candado);
    ++estado.busquedas;
    // The bundle here is not replaced, so an installed release counts as
    // the one running.
    std::string enUso = actual;
    for (const auto& v : estado.instaladas)
      if (esMasNueva(v, enUso)) enUso = v;
    // With bundle "1.0", "1.2" installed and 1.1, 1.2 and 1.3 published, only 1.3 qualifies.
    // Between equal versions the one published first stays. A pending release does not raise
    // enUso, so the next check offers it again.
    for (const auto& e : estado.publicadas)
      if (esMasNueva(e.version, enUso) && (!nueva || esMasNueva(e.version, nueva->version))) nueva = e;
  }
  if (!nueva) {
    if (porElUsuario) registro().registrar(NivelDeRegistro::info, "Actualizador: no hay una versión más nueva que la " + actual);
    return;
  }
  registro().registrar(NivelDeRegistro::info,
                       "Actualizador: descargada la versión " + nueva->versionVisible + " (" + nueva->version + ")");
  // The block installs once, however often it is run.
  auto hecho = std::make_shared<bool>(false);
  // Captures copies and not `this`, because the delegate may keep the block after this call
  // returns. Copies of the block share `hecho`, so running two of them still installs once.
  auto instalarYa = [elemento = *nueva, hecho] {
    if (std::exchange(*hecho, true)) return;
    {
      std::lock_guard bloqueo(candado);
      estado.instaladas.push_back(elemento.version);
      // Clears the pending slot only if it holds this same release; a different one stays pending.
      if (estado.pendienteAlSalir == elemento) estado.pendienteAlSalir.reset();
    }
    registro().registrar(NivelDeRegistro::info, "Actualizador: instalada la versión " + elemento.versionVisible +
                                                    " (" + elemento.version + "); la aplicación vuelve a abrirse");
  };
  const bool tomada = delegado_ && delegado_->alEsperarSalida(*nueva, instalarYa);
  if (!tomada) {
    std::lock_guard bloqueo(candado);
    estado.pendienteAlSalir = *nueva;
  }
}

void ControladorDeActualizaciones::reiniciar() {
  std::lock_guard bloqueo(candado);
  // The live set survives the reset because those controllers still exist and must still be
  // reached by scheduled checks. Whether each was started is kept in the controller and does not
  // change.
  auto vivos = std::move(estado.vivos);
  estado = Estado{};
  estado.vivos = std::move(vivos);
}

void ControladorDeActualizaciones::publicar(ElementoDeActualizacion elemento) {
  std::lock_guard bloqueo(candado);
  estado.publicadas.push_back(std::move(elemento));
}

void ControladorDeActualizaciones::revisarSegunElCalendario() {
  std::vector<ControladorDeActualizaciones*> vivos;
  {
    std::lock_guard bloqueo(candado);
    // Works on a copy because buscar takes the same lock. The pointers are used after it is
    // released, so the controllers must outlive the loop.
    vivos.assign(estado.vivos.begin(), estado.vivos.end());
  }
  for (auto* c : vivos) c->buscar(false);
}

int ControladorDeActualizaciones::controladoresVivos() {
  std::lock_guard bloqueo(candado);
  return static_cast<int>(estado.vivos.size());
}

int ControladorDeActualizaciones::busquedas() {
  std::lock_guard bloqueo(candado);
  return estado.busquedas;
}

std::vector<std::string> ControladorDeActualizaciones::instaladas() {
  std::lock_guard bloqueo(candado);
  return estado.instaladas;
}

std::optional<ElementoDeActualizacion> ControladorDeActualizaciones::pendienteAlSalir() {
  std::lock_guard bloqueo(candado);
  return estado.pendienteAlSalir;
}

}  // namespace zv::plataforma
