/*
 * Builds event values and stores their numbered fields. The factories that return an optional ask
 * the shared failure counter before they build anything, then stamp time, process and source data
 * through tomarDeLaFuente(), and last set the location and their own fields. The counter and the
 * pointer position live in the state behind estadoDeEventos(); the event itself is a plain value.
 * Its fields sit in a small fixed array with one entry per number, which campo(), tieneCampo() and
 * fijarCampo() search in order.
 */
#include "Plataforma/Eventos/Evento.h"

#include <unistd.h>

#include <chrono>

#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Eventos/FuenteDeEventos.h"
#include "Plataforma/Eventos/MaquinaDeEventos.h"

namespace zv::plataforma {
namespace {

detalle::FallosContados& fallos() { return detalle::estadoDeEventos().fallosDeEventos; }

std::int64_t pidPropio() {
  static const std::int64_t pid = ::getpid();
  return pid;
}

// Returns a copy made under the lock, so no reference to the shared point escapes it.
Punto lugarDelPuntero() {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  return e.puntero;
}

}  // namespace

void Evento::tomarDeLaFuente(const FuenteDeEventos* fuente) {
  marcaDeTiempo_ = static_cast<std::uint64_t>(Reloj::tiempoEncendido().count());
  // Whatever the source, the system stamps the process that made the event.
  fijarCampo(CampoDeEvento::pidDeOrigen, pidPropio());
  // Without a source these fields stay unwritten: campo() reads 0, tieneCampo() says false and the
  // suppression interval stays 0.
  if (fuente) {
    fijarCampo(CampoDeEvento::estadoDeOrigen, static_cast<std::int64_t>(fuente->estado()));
    fijarCampo(CampoDeEvento::datosDeUsuarioDeOrigen, fuente->datosDeUsuario());
    supresionLocal_ = fuente->intervaloDeSupresionLocal();
  }
}

std::optional<Evento> Evento::crear(const FuenteDeEventos* fuente) {
  if (fallos().tomar()) return std::nullopt;
  Evento e(TipoDeEvento::nulo);
  e.tomarDeLaFuente(fuente);
  e.lugar_ = lugarDelPuntero();
  return e;
}

std::optional<Evento> Evento::crearDeRaton(const FuenteDeEventos* fuente, TipoDeEvento tipo, Punto lugar,
                                           BotonDeEvento boton) {
  if (fallos().tomar()) return std::nullopt;
  Evento e(tipo);
  e.tomarDeLaFuente(fuente);
  e.lugar_ = lugar;
  // Types outside both groups below keep 0. The field is written in every case, so tieneCampo() is
  // true for it even when the number is 0.
  std::int64_t numero = 0;
  switch (tipo) {
    case TipoDeEvento::derechoAbajo:
    case TipoDeEvento::derechoArriba:
    case TipoDeEvento::derechoArrastrado:
      numero = 1;
      break;
    case TipoDeEvento::otroAbajo:
    case TipoDeEvento::otroArriba:
    case TipoDeEvento::otroArrastrado:
      numero = static_cast<std::int64_t>(boton);
      break;
    default:
      break;
  }
  e.fijarCampo(CampoDeEvento::numeroDeBoton, numero);
  return e;
}

std::optional<Evento> Evento::crearDeTeclado(const FuenteDeEventos* fuente, CodigoDeTecla tecla, bool abajo) {
  if (fallos().tomar()) return std::nullopt;
  Evento e(abajo ? TipoDeEvento::teclaAbajo : TipoDeEvento::teclaArriba);
  e.tomarDeLaFuente(fuente);
  e.lugar_ = lugarDelPuntero();
  e.fijarCampo(CampoDeEvento::codigoDeTecla, tecla);
  return e;
}

std::optional<Evento> Evento::crearDeRueda(const FuenteDeEventos* fuente, UnidadDeDesplazamiento unidades,
                                           std::uint32_t ruedas, std::int32_t rueda1, std::int32_t rueda2,
                                           std::int32_t rueda3) {
  // Checked before tomar(), so a bad wheel count does not use up a failure set by a test.
  if (ruedas < 1 || ruedas > 3) return std::nullopt;
  if (fallos().tomar()) return std::nullopt;
  Evento e(TipoDeEvento::ruedaDeDesplazamiento);
  e.tomarDeLaFuente(fuente);
  e.lugar_ = lugarDelPuntero();
  e.unidades_ = unidades;
  e.fijarCampo(CampoDeEvento::ejeDeRueda1, rueda1);
  // Values past the count are ignored: with ruedas = 1 and rueda2 = 5 the second axis is still
  // written, but as 0.
  e.fijarCampo(CampoDeEvento::ejeDeRueda2, ruedas >= 2 ? rueda2 : 0);
  e.fijarCampo(CampoDeEvento::ejeDeRueda3, ruedas >= 3 ? rueda3 : 0);
  return e;
}

// Does not ask the failure counter, so fallarCreaciones() has no effect on it. Process, source and
// location are left unset.
Evento Evento::notificacionDeTap(TipoDeEvento tipo) {
  Evento e(tipo);
  e.marcaDeTiempo_ = static_cast<std::uint64_t>(Reloj::tiempoEncendido().count());
  return e;
}

std::int64_t Evento::campo(CampoDeEvento c) const noexcept {
  const auto n = numero(c);
  for (std::uint32_t i = 0; i < cuantosCampos_; ++i)
    if (campos_[i].numero == n) return campos_[i].valor;
  return 0;
}

bool Evento::tieneCampo(CampoDeEvento c) const noexcept {
  const auto n = numero(c);
  for (std::uint32_t i = 0; i < cuantosCampos_; ++i)
    if (campos_[i].numero == n) return true;
  return false;
}

void Evento::fijarCampo(CampoDeEvento c, std::int64_t valor) noexcept {
  const auto n = numero(c);
  for (std::uint32_t i = 0; i < cuantosCampos_; ++i) {
    // Overwriting in place keeps one entry per number, so campo() can stop at the first match and
    // a rewrite works even when the array is full.
    if (campos_[i].numero == n) {
      campos_[i].valor = valor;
      return;
    }
  }
  // Room for every field named in TiposDeEvento.h and a few more; further
  // fields are dropped, as writes to fields the system does not know are.
  if (cuantosCampos_ < capacidadDeCampos) campos_[cuantosCampos_++] = {n, valor};
}

void Evento::fallarCreaciones(int n) { fallos().fijar(n); }
void Evento::reiniciar() { fallos().fijar(0); }

}  // namespace zv::plataforma
