#pragma once
// Internal to the capture stand-in: the failures tests set, the hidden or
// moved displays, and the registry of live streams. Nothing outside
// Plataforma/Captura includes this.

#include <memory>
#include <optional>
#include <vector>

#include "Plataforma/Captura/SimulacionDeCaptura.h"
#include "Plataforma/Pantallas/Geometria.h"

namespace zv::plataforma::detalle {

// The error code when this use of `paso` must fail.
std::optional<int> debeFallarCaptura(PasoDeCaptura paso);

// For one query: whether the display is left out, and how far its frame is
// moved. Counts the query down.
struct AjusteDeConsulta {
  bool oculta = false;
  double dx = 0;
  double dy = 0;
};
AjusteDeConsulta ajusteDeConsulta(IdDePantalla id);
void contarConsulta();

void registrarFlujo(const std::shared_ptr<FlujoDeCaptura>& flujo);

}  // namespace zv::plataforma::detalle
