#pragma once
// The simulated side of ScreenCaptureKit that tests turn: failures of each
// step, displays the shareable content leaves out or reports with another
// frame for a number of queries, and the live streams. Thread-safe.

#include <memory>
#include <vector>

#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Pantallas/TiposDePantallas.h"

namespace zv::plataforma {

class FlujoDeCaptura;

enum class PasoDeCaptura {
  contenido,  // the shareable-content query
  agregarSalida,
  iniciar,
  detener,
  actualizarFiltro,
  actualizarConfiguracion,
  cantidad
};

class SimulacionDeCaptura {
 public:
  // No failures, nothing hidden or moved, no queries counted.
  static void reiniciar();

  // The next `veces` uses of `paso`, after `saltar` good ones, fail with
  // `codigo` (the step's usual error when 0); veces < 0: every later use.
  static void fallar(PasoDeCaptura paso, int veces = 1, int saltar = 0, int codigo = 0);

  // The next `consultas` queries leave the display out of the content.
  static void ocultarPantalla(IdDePantalla id, int consultas);
  // The next `consultas` queries report the display's frame moved by
  // (dx, dy) from its bounds; negative: every later query.
  static void desplazarMarco(IdDePantalla id, int consultas, double dx, double dy);

  // How long the system takes to start a stream (0 after reiniciar); the
  // wait ends early when the starting task is cancelled.
  static void fijarRetardoDeInicio(Duracion retardo);
  static Duracion retardoDeInicio();
  // How long the system takes to stop a stream (0 after reiniciar): the
  // stream runs on meanwhile, so its display may go first and stop it.
  static void fijarRetardoDeDetencion(Duracion retardo);
  static Duracion retardoDeDetencion();

  // Shareable-content queries made so far.
  static int consultas();

  // The streams alive now, oldest first.
  static std::vector<std::shared_ptr<FlujoDeCaptura>> flujos();
  static int flujosVivos();
};

}  // namespace zv::plataforma
