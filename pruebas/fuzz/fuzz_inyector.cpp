// Any bytes as what a viewer sends: a run of control messages (one length
// byte, then the message; a byte with the top bit set lets 10 ms steps of
// time pass instead) fed to one input injector. Nothing may crash, and once
// the injector is retired no key or button may stay down on the Mac.

#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Protocolo/Mensaje.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Eventos/HistorialDeEventos.h"
#include "Plataforma/Eventos/SistemaDeEventos.h"

namespace pl = zv::plataforma;

namespace {
pl::RelojVirtual* reloj = nullptr;  // click counting runs on virtual time
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setlogmask(LOG_UPTO(LOG_ERR));  // the injector's info lines stay out of the system log
  reloj = new pl::RelojVirtual;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  pl::SistemaDeEventos::reiniciar();
  zv::InyectorDeEntrada inyector({-300, 100, 1512, 982});
  std::span<const std::uint8_t> resto(datos, largo);
  while (!resto.empty()) {
    const std::uint8_t cabecera = resto[0];
    resto = resto.subspan(1);
    if (cabecera & 0x80) {
      reloj->avanzar(std::chrono::milliseconds(10 * (cabecera & 0x7F)));
      continue;
    }
    const std::size_t n = std::min<std::size_t>(cabecera, resto.size());
    const auto mensaje = zv::Mensaje::decodificando(resto.first(n));
    resto = resto.subspan(n);
    if (!mensaje) continue;
    if (const auto* r = mensaje->como<zv::Mensaje::Raton>()) {
      inyector.aplicarEvento(r->evento);
    } else if (const auto* t = mensaje->como<zv::Mensaje::Tecla>()) {
      inyector.pulsarTecla(t->evento);
    } else if (const auto* x = mensaje->como<zv::Mensaje::Texto>()) {
      inyector.escribirTexto(x->texto);
    }
  }
  inyector.retirar();
  if (!pl::HistorialDeEventos::nadaAbajo()) std::abort();
  // What this input logged is written now, not during the next one.
  zv::Diario::esperarEscrituras();
  return 0;
}
