/*
 * Puts files on the general pasteboard and types Command+V for the front application. The steps
 * depend on their order: the pasteboard is written, the watcher learns the resulting change count,
 * and only then are the keys sent. Without an injector it stops before the keys.
 */
#include "Anfitrion/Vigias/PegadoDeArchivos.h"

#include <cassert>

#include "Plataforma/AppKit/Portapapeles.h"
#include "Plataforma/Eventos/Evento.h"
#include "Plataforma/Eventos/PublicacionDeEventos.h"

namespace zv {

namespace pl = plataforma;

namespace {

constexpr pl::CodigoDeTecla teclaComando = 55;
constexpr pl::CodigoDeTecla teclaV = 9;

}  // namespace

void pegarArchivos(const std::vector<std::filesystem::path>& urls,
                   const std::function<std::shared_ptr<Vigias>()>& vigias,
                   const std::function<std::shared_ptr<InyectorDeEntrada>()>& inyector) {
  assert(pl::enHiloPrincipal());
  pl::Portapapeles::vaciar();
  std::vector<pl::ObjetoDelPortapapeles> objetos;
  for (const auto& u : urls) objetos.push_back(pl::URLDeArchivo{u});
  pl::Portapapeles::escribirObjetos(objetos);
  // Read after the write, so that the count includes the changes made here.
  if (auto v = vigias()) v->fijarCambiosDelPortapapeles(pl::Portapapeles::cuentaDeCambios());

  const auto elInyector = inyector();
  if (!elInyector) return;
  const auto* fuente = elInyector->fuente().get();
  struct Pulsacion {
    pl::CodigoDeTecla tecla;
    bool abajo;
    std::uint64_t banderas;
  };
  // Command goes down first and up last, as on a real keyboard; its release carries no flag
  // because the key is no longer held.
  constexpr Pulsacion comandoV[] = {
      {teclaComando, true, pl::banderasDeEvento::comando},
      {teclaV, true, pl::banderasDeEvento::comando},
      {teclaV, false, pl::banderasDeEvento::comando},
      {teclaComando, false, 0},
  };
  for (const auto& p : comandoV) {
    auto evento = pl::Evento::crearDeTeclado(fuente, p.tecla, p.abajo);
    if (!evento) continue;  // the others still go
    evento->fijarBanderas(p.banderas);
    pl::publicarEvento(pl::UbicacionDeTap::hid, *evento);
  }
}

}  // namespace zv
