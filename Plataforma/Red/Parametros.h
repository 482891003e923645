#pragma once
// NWParameters: how a connection or a listener talks. No TLS here; TCP with
// its options; application protocols (framers) stacked directly above TCP,
// the first one nearest to it.

#include <memory>
#include <vector>

#include "Plataforma/Red/Enmarcador.h"

namespace zv::plataforma {

struct OpcionesTCP {
  bool sinRetardo = false;             // TCP_NODELAY
  bool mantenerViva = false;           // SO_KEEPALIVE
  int inactividadDeMantenimiento = 0;  // seconds idle before the first probe; 0: system default
};

struct OpcionesDeEnmarcador {
  std::shared_ptr<const DefinicionDeEnmarcador> definicion;
};

struct PilaDeProtocolos {
  std::vector<OpcionesDeEnmarcador> protocolosDeAplicacion;
};

struct Parametros {
  OpcionesTCP tcp;
  PilaDeProtocolos pilaPorDefecto;
};

}  // namespace zv::plataforma
