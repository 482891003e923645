/*
 * Keeps the ordered list of event taps and decides, tap by tap, whether an event is seen, changed
 * or swallowed. crear() leaves only a weak entry in the shared state, and the new tap receives
 * nothing until its FuenteDeBucle is added to the loop. For each event, despachar() asks ve()
 * about a tap and then runs llamar(). The list and the two flags are guarded by one recursive
 * lock, so a callback can call these methods on its own thread.
 */
#include "Plataforma/Eventos/TapDeEventos.h"

#include <algorithm>

#include "Plataforma/Eventos/MaquinaDeEventos.h"
#include "Plataforma/Servicios/Permisos.h"

namespace zv::plataforma {
namespace {

detalle::FallosContados& fallos() { return detalle::estadoDeEventos().fallosDeTaps; }

}  // namespace

// Complete only in this file: the constructor must be public for make_shared, yet no other file
// can make the key it asks for.
struct TapDeEventos::Llave {};

TapDeEventos::TapDeEventos(Llave, UbicacionDeTap ubicacion, OpcionDeTap opcion, MascaraDeEventos mascara,
                           RetrollamadaDeTap retrollamada, std::intptr_t valorDeUsuario)
    : ubicacion_(ubicacion),
      opcion_(opcion),
      mascara_(mascara),
      retrollamada_(std::move(retrollamada)),
      valorDeUsuario_(valorDeUsuario) {}

// The injected failure is tested last, so a creation refused for an empty callback or missing
// permission does not use one up.
std::shared_ptr<TapDeEventos> TapDeEventos::crear(UbicacionDeTap ubicacion, ColocacionDeTap colocacion,
                                                  OpcionDeTap opcion, MascaraDeEventos mascara,
                                                  RetrollamadaDeTap retrollamada, std::intptr_t valorDeUsuario) {
  // Watching the keyboard and mouse needs the accessibility permission.
  if (!retrollamada || !Permisos::accesibilidad() || fallos().tomar()) return nullptr;
  auto tap = std::make_shared<TapDeEventos>(Llave{}, ubicacion, opcion, mascara, std::move(retrollamada),
                                            valorDeUsuario);
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  std::erase_if(e.taps, [](const std::weak_ptr<TapDeEventos>& t) { return t.expired(); });
  // Head: before the other taps of its location; tail: after them.
  auto lugar = std::find_if(e.taps.begin(), e.taps.end(), [&](const std::weak_ptr<TapDeEventos>& t) {
    // An owner may drop its tap without taking the lock, so an entry can expire even after the
    // purge above.
    auto otro = t.lock();
    if (!otro) return false;
    return colocacion == ColocacionDeTap::alPrincipio ? otro->ubicacion_ >= ubicacion : otro->ubicacion_ > ubicacion;
  });
  // With taps at locations 0, 1, 1, 2, a new one at 1 goes in at index 1 for the head and 3 for
  // the tail.
  e.taps.insert(lugar, tap);
  return tap;
}

TapDeEventos::~TapDeEventos() = default;  // its entry expires with it

void TapDeEventos::activar(bool activo) {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  activo_ = activo;
}

bool TapDeEventos::activo() const {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  return activo_;
}

bool TapDeEventos::enElBucle() const {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  return enBucle_;
}

std::shared_ptr<FuenteDeBucle> TapDeEventos::crearFuenteDeBucle() {
  // The source holds the tap weakly, so keeping a source does not keep its tap alive.
  return std::make_shared<FuenteDeBucle>(weak_from_this());
}

void FuenteDeBucle::agregarAlBuclePrincipal() {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  if (auto tap = tap_.lock()) tap->enBucle_ = true;
}

void FuenteDeBucle::quitarDelBuclePrincipal() {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  if (auto tap = tap_.lock()) tap->enBucle_ = false;
}

bool FuenteDeBucle::enElBucle() const {
  auto tap = tap_.lock();
  return tap && tap->enElBucle();
}

bool DespachoDeTaps::ve(const TapDeEventos& tap, UbicacionDeTap ubicacion, MascaraDeEventos mascaraDelTipo) {
  // An event entering at sesion (1) passes taps at 1 and 2 but not at hid (0).
  return tap.activo_ && tap.enBucle_ && tap.ubicacion_ >= ubicacion && (tap.mascara_ & mascaraDelTipo) != 0;
}

bool DespachoDeTaps::llamar(TapDeEventos& tap, Evento& evento) {
  if (tap.opcion_ == OpcionDeTap::soloEscuchar) {
    Evento copia = evento;
    tap.retrollamada_(tap, copia.tipo(), copia, tap.valorDeUsuario_);
    return true;
  }
  Evento* resultado = tap.retrollamada_(tap, evento.tipo(), evento, tap.valorDeUsuario_);
  if (!resultado) return false;
  // A filter may return a different event; its contents replace the one that later taps and the
  // machine get.
  if (resultado != &evento) evento = *resultado;
  return true;
}

void TapDeEventos::desactivarPorElSistema(MotivoDeDesactivacion motivo) {
  const auto tipo = motivo == MotivoDeDesactivacion::tiempo ? TipoDeEvento::tapDesactivadoPorTiempo
                                                            : TipoDeEvento::tapDesactivadoPorElUsuario;
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  // Callbacks run only after the walk, since one that creates a tap would change the list being
  // iterated. The strong references keep each tap alive until told, and as the flags are already
  // off, a callback that enables its tap again is not overridden.
  std::vector<std::shared_ptr<TapDeEventos>> avisar;
  for (auto& t : e.taps) {
    auto tap = t.lock();
    if (!tap || !tap->activo_) continue;
    tap->activo_ = false;
    if (tap->enBucle_) avisar.push_back(std::move(tap));
  }
  for (auto& tap : avisar) {
    Evento aviso = Evento::notificacionDeTap(tipo);
    tap->retrollamada_(*tap, tipo, aviso, tap->valorDeUsuario_);
  }
}

std::vector<std::shared_ptr<TapDeEventos>> TapDeEventos::vivos() {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  std::vector<std::shared_ptr<TapDeEventos>> lista;
  for (auto& t : e.taps)
    if (auto tap = t.lock()) lista.push_back(std::move(tap));
  return lista;
}

void TapDeEventos::fallarCreaciones(int n) { fallos().fijar(n); }
// Clears only the injected failures; the list of taps is emptied by reiniciarEstado().
void TapDeEventos::reiniciar() { fallos().fijar(0); }

}  // namespace zv::plataforma
