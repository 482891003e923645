#include "Plataforma/Eventos/MaquinaDeEventos.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

#include <unicode/unistr.h>

#include "Plataforma/AppKit/Portapapeles.h"

namespace zv::plataforma::detalle {
namespace {

bool esDeRaton(TipoDeEvento t) {
  switch (t) {
    case TipoDeEvento::izquierdoAbajo:
    case TipoDeEvento::izquierdoArriba:
    case TipoDeEvento::derechoAbajo:
    case TipoDeEvento::derechoArriba:
    case TipoDeEvento::ratonMovido:
    case TipoDeEvento::izquierdoArrastrado:
    case TipoDeEvento::derechoArrastrado:
    case TipoDeEvento::otroAbajo:
    case TipoDeEvento::otroArriba:
    case TipoDeEvento::otroArrastrado:
      return true;
    default:
      return false;
  }
}

// The button number of an other-button event: field 3 when it names one of
// the other buttons, else the middle one.
std::size_t otroBoton(const Evento& e) {
  const auto n = e.campo(CampoDeEvento::numeroDeBoton);
  return n >= 2 && n < 32 ? static_cast<std::size_t>(n) : 2;
}

void anotar(EstadoDeEventos& e, const Evento& evento, UbicacionDeTap ubicacion, DestinoDelEvento destino,
            bool local) {
  auto* entrada = e.registro.siguiente();
  if (!entrada) return;
  entrada->secuencia = e.secuencia;
  entrada->evento = evento;
  entrada->ubicacion = ubicacion;
  entrada->destino = destino;
  entrada->local = local;
}

// The front app's Paste: the files when the pasteboard holds any, else its
// text.
void pegar(EstadoDeEventos& e) {
  if (auto archivos = Portapapeles::leerURLsDeArchivo()) {
    e.archivosPegados.insert(e.archivosPegados.end(), archivos->begin(), archivos->end());
  } else if (auto texto = Portapapeles::texto()) {
    const auto u = icu::UnicodeString::fromUTF8(*texto);
    e.textoDeLaApp.append(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length()));
  }
}

// What a delivered event does to the machine.
void aplicar(EstadoDeEventos& e, const Evento& evento) {
  const auto tipo = evento.tipo();
  if (esDeRaton(tipo)) e.puntero = evento.lugar();
  switch (tipo) {
    case TipoDeEvento::izquierdoAbajo:
      e.botones.set(0);
      break;
    case TipoDeEvento::izquierdoArriba:
      e.botones.reset(0);
      break;
    case TipoDeEvento::derechoAbajo:
      e.botones.set(1);
      break;
    case TipoDeEvento::derechoArriba:
      e.botones.reset(1);
      break;
    case TipoDeEvento::otroAbajo:
      e.botones.set(otroBoton(evento));
      break;
    case TipoDeEvento::otroArriba:
      e.botones.reset(otroBoton(evento));
      break;
    case TipoDeEvento::teclaAbajo: {
      const auto tecla = evento.tecla();
      e.teclas.set(tecla);
      const auto banderas = evento.banderas();
      constexpr auto controlComando = banderasDeEvento::control | banderasDeEvento::comando;
      // Control-Command-Q: the system's Lock Screen shortcut.
      if (tecla == 12 && (banderas & controlComando) == controlComando && !e.bloqueo) e.bloqueo = e.secuencia;
      // Command-V: the front app pastes what the pasteboard holds.
      if (tecla == 9 && (banderas & controlComando) == banderasDeEvento::comando) pegar(e);
      // The front app types what a plain key-down carries; shortcuts type
      // nothing.
      if ((banderas & controlComando) == 0) {
        if (!evento.textoUnicode().empty()) {
          e.textoDeLaApp.append(evento.textoUnicode());
        } else if (tecla == 36) {
          e.textoDeLaApp.push_back(u'\n');
        } else if (tecla == 48) {
          e.textoDeLaApp.push_back(u'\t');
        }
      }
      break;
    }
    case TipoDeEvento::teclaArriba:
      e.teclas.reset(evento.tecla());
      break;
    default:
      break;
  }
}

// Runs the taps in order on `evento`; false when one swallowed it. The list
// is taken first (on the stack for the usual few taps), so a callback that
// makes or drops taps changes the next event's path, not this one's; each
// tap is held while its callback runs, so dropping the last reference to
// it from there does not pull it from under itself.
bool pasarPorLosTaps(EstadoDeEventos& e, Evento& evento, UbicacionDeTap ubicacion) {
  constexpr std::size_t enPila = 8;
  std::array<std::weak_ptr<TapDeEventos>, enPila> pocos;
  std::vector<std::weak_ptr<TapDeEventos>> muchos;
  std::span<std::weak_ptr<TapDeEventos>> lista;
  if (e.taps.size() <= enPila) {
    std::copy(e.taps.begin(), e.taps.end(), pocos.begin());
    lista = std::span(pocos).first(e.taps.size());
  } else {
    muchos = e.taps;
    lista = muchos;
  }
  for (auto& t : lista) {
    auto tap = t.lock();
    // The type is read again for each tap: the one before may have changed it.
    if (!tap || !DespachoDeTaps::ve(*tap, ubicacion, mascaraDe(evento.tipo()))) continue;
    if (!DespachoDeTaps::llamar(*tap, evento)) return false;
  }
  return true;
}

}  // namespace

EstadoDeEventos& estadoDeEventos() {
  // Never destroyed: threads may still post while statics go away.
  static auto* e = new EstadoDeEventos;
  return *e;
}

DestinoDelEvento despachar(const Evento& original, UbicacionDeTap ubicacion, bool local, bool permitido) {
  auto& e = estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  Evento evento = original;
  DestinoDelEvento destino = DestinoDelEvento::entregado;
  if (!permitido) {
    destino = DestinoDelEvento::sinPermiso;
  } else if (local && e.localesSuprimidosHasta && Reloj::ahora() < *e.localesSuprimidosHasta) {
    destino = DestinoDelEvento::suprimido;
  } else if (!pasarPorLosTaps(e, evento, ubicacion)) {
    destino = DestinoDelEvento::tragado;
  }
  // Numbered once the taps are done, so that an event a callback posted
  // comes first, as it reached the system first.
  ++e.secuencia;
  if (destino == DestinoDelEvento::entregado) {
    aplicar(e, evento);
    if (!local && evento.supresionLocal() > 0) {
      const auto hasta = Reloj::ahora() + std::chrono::duration_cast<Duracion>(
                                              std::chrono::duration<double>(evento.supresionLocal()));
      if (!e.localesSuprimidosHasta || *e.localesSuprimidosHasta < hasta) e.localesSuprimidosHasta = hasta;
    }
  }
  anotar(e, evento, ubicacion, destino, local);
  return destino;
}

void reiniciarEstado(EstadoDeEventos& e) {
  e.taps.clear();
  e.puntero = EstadoDeEventos::punteroPredeterminado;
  // The record's storage stays for the next run when its size does.
  e.registro.fijarCapacidad(EstadoDeEventos::capacidadPredeterminada);
  e.secuencia = 0;
  e.teclas.reset();
  e.botones.reset();
  e.bloqueo.reset();
  e.textoDeLaApp.clear();
  e.archivosPegados.clear();
  e.localesSuprimidosHasta.reset();
}

}  // namespace zv::plataforma::detalle
