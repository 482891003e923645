#pragma once
// SCShareableContent, SCDisplay, SCWindow, SCContentFilter and
// SCShareableContentInfo over the simulated displays and the window
// registry. Thread-safe.
//
// The query fails while the screen-recording permission (Permisos) is off.
// It lists the active displays and the windows of the registry.

#include <cstdint>
#include <string>
#include <vector>

#include "Plataforma/AppKit/RegistroDeVentanas.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Pantallas/Geometria.h"
#include "Plataforma/Pantallas/TiposDePantallas.h"

namespace zv::plataforma {

struct PantallaCompartible {
  IdDePantalla id = ningunaPantalla;  // displayID
  std::int64_t ancho = 0;             // width in points
  std::int64_t alto = 0;              // height in points
  Rectangulo marco;                   // frame, global points
  bool operator==(const PantallaCompartible&) const = default;
};

struct VentanaCompartible {
  IdDeVentana id = 0;  // windowID
  Rectangulo marco;
  std::string titulo;
  std::int32_t nivel = 0;
  std::int32_t proceso = 0;
  bool enPantalla = true;
  bool operator==(const VentanaCompartible&) const = default;
};

// One display, without the windows listed.
struct FiltroDeContenido {
  PantallaCompartible pantalla;
  std::vector<VentanaCompartible> excluidas;
  bool operator==(const FiltroDeContenido&) const = default;
};

struct ContenidoCompartible {
  std::vector<PantallaCompartible> pantallas;
  std::vector<VentanaCompartible> ventanas;

  // excludingDesktopWindows:onScreenWindowsOnly:. Throws
  // ErrorDeScreenCaptureKit.
  static Asincrono<ContenidoCompartible> obtener(bool excluirVentanasDelEscritorio, bool soloEnPantalla);

  // SCShareableContentInfo of a filter: pixels per point of its display
  // now (1 for a display that is gone), and its frame.
  struct Info {
    float escalaDePuntoAPixel = 1;
    Rectangulo rectanguloDelContenido;
  };
  static Info info(const FiltroDeContenido& filtro);
};

}  // namespace zv::plataforma
