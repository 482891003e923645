#pragma once
// SCStreamConfiguration: what a capture stream delivers. Unset fields keep
// the framework's defaults.

#include <cstdint>
#include <string>

#include "Plataforma/Video/TiposDeVideo.h"

namespace zv::plataforma {

struct ConfiguracionDelFlujo {
  std::int32_t ancho = 1920;
  std::int32_t alto = 1080;
  std::uint32_t formatoDePixel = formatoDePixel::bgra;
  std::string espacioDeColor;  // colorSpaceName; empty: the display's own
  // The shortest time between two frames; invalid or zero: the display's
  // refresh (60 Hz).
  TiempoCM intervaloMinimo = TiempoCM::invalido();
  std::int32_t profundidadDeCola = 3;  // frames the client may hold at once
  bool mostrarCursor = true;
  bool capturarSonido = false;
  std::int32_t frecuenciaDeMuestreo = 48000;
  std::int32_t canales = 2;
  bool excluirSonidoDeEsteProceso = false;

  bool operator==(const ConfiguracionDelFlujo&) const = default;
};

}  // namespace zv::plataforma
