#pragma once
// A clean simulated Mac for input tests: the event system, the HID system,
// the pasteboard and the permissions back at their defaults, on virtual
// time; and short ways to read the record of events.

#include <algorithm>
#include <vector>

#include "Plataforma/AppKit/Portapapeles.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Eventos/HistorialDeEventos.h"
#include "Plataforma/Eventos/SistemaDeEventos.h"
#include "Plataforma/IOKit/SistemaHID.h"
#include "Plataforma/Servicios/Permisos.h"

namespace zv::pruebas {

class MacDeEventos {
 public:
  MacDeEventos() { reiniciar(); }
  ~MacDeEventos() { reiniciar(); }
  MacDeEventos(const MacDeEventos&) = delete;
  MacDeEventos& operator=(const MacDeEventos&) = delete;

  plataforma::RelojVirtual reloj;

  // The entries since the last call (or since the start).
  std::vector<plataforma::EntradaDelHistorial> nuevas() {
    auto lista = plataforma::HistorialDeEventos::desde(marca_);
    if (!lista.empty()) marca_ = lista.back().secuencia;
    return lista;
  }
  // The same, only the events of these types.
  std::vector<plataforma::Evento> nuevosDeTipo(std::initializer_list<plataforma::TipoDeEvento> tipos) {
    std::vector<plataforma::Evento> eventos;
    for (auto& e : nuevas())
      if (std::find(tipos.begin(), tipos.end(), e.evento.tipo()) != tipos.end()) eventos.push_back(e.evento);
    return eventos;
  }

 private:
  static void reiniciar() {
    plataforma::SistemaDeEventos::reiniciar();
    plataforma::SistemaHID::reiniciar();
    plataforma::Permisos::reiniciar();
    plataforma::Portapapeles::reiniciar();
  }
  std::uint64_t marca_ = 0;
};

}  // namespace zv::pruebas
