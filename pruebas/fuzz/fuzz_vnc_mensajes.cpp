// Any bytes as what a server sends once a fixed handshake (3.8, no
// security, a 32 × 24 framebuffer) is done: updates of every encoding,
// new sizes, cursors, clipboard text in both forms, fences, colour maps.
// Every input must end in a clean failure of the connection (the data runs
// out, or breaks the protocol), never in a crash, an out-of-bounds access
// or an allocation the data asks for; what the client answers must be
// whole messages.

#include <asio/thread_pool.hpp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Nucleo/VNC/DecodificadorRFB.h"
#include "Nucleo/VNC/PortapapelesRFB.h"
#include "Nucleo/VNC/ReceptorRFB.h"
#include "Nucleo/VNC/SaludoRFB.h"
#include "Plataforma/Concurrencia/Tarea.h"

namespace {

// One thread of its own: starting each input there costs less than on the
// shared pool.
asio::thread_pool& hilo() {
  static asio::thread_pool h(1);
  return h;
}

// Larger framebuffers only cost time here; the limit itself is tested.
constexpr std::int64_t ladoMaximo = 512;

const std::vector<std::uint8_t>& saludo() {
  static const std::vector<std::uint8_t> s = [] {
    std::vector<std::uint8_t> b = {'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n',              // version
                                   1,   1,                                                                   // None
                                   0,   0,   0,   0,                                                         // result
                                   0,   32,  0,   24,                                                        // 32 × 24
                                   32,  24,  0,   1,   0,   255, 0,   255, 0,   255, 16,  8,    0, 0, 0, 0,  // format
                                   0,   0,   0,   1,   'f'};                                                 // name
    return b;
  }();
  return s;
}

void comprobar(bool condicion) {
  if (!condicion) std::abort();
}

// The length of one client message that starts at `b`, or 0 when it is
// not one this client sends.
std::size_t largoDeMensaje(const std::vector<std::uint8_t>& b) {
  if (b.empty()) return 0;
  switch (b[0]) {
    case 3:    // FramebufferUpdateRequest
    case 150:  // EnableContinuousUpdates
      return 10;
    case 6: {  // ClientCutText
      if (b.size() < 8) return 0;
      const auto largo = static_cast<std::int32_t>(zv::entero32(b, 4));
      return 8 + static_cast<std::size_t>(largo < 0 ? -static_cast<std::int64_t>(largo) : largo);
    }
    case 248:  // ClientFence
      return b.size() < 9 ? 0 : 9 + b[8];
    default:
      return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  std::vector<std::uint8_t> todo = saludo();
  todo.insert(todo.end(), datos, datos + largo);
  auto lector = zv::LectorRFB::deMemoria(std::move(todo));
  zv::DecodificadorRFB decodificador(lector, ladoMaximo);
  bool saludado = false;
  const zv::EnvioRFB enviar = [&](std::vector<std::uint8_t> b) {
    if (saludado) comprobar(largoDeMensaje(b) == b.size());
  };
  zv::ReceptorRFB::Avisos avisos;
  avisos.tamano = [&](std::int32_t ancho, std::int32_t alto) {
    comprobar(ancho <= ladoMaximo && alto <= ladoMaximo && ancho == decodificador.ancho() &&
              alto == decodificador.alto());
  };
  avisos.puntero = [](std::int32_t, std::int32_t, std::vector<std::uint8_t> png) { comprobar(png.size() > 8); };
  avisos.portapapeles = [](std::string texto) { comprobar(texto.size() <= 3 * zv::portapapelesRFB::maximo); };
  avisos.cuadro = [&] {
    const auto imagen = decodificador.imagen();
    comprobar(imagen.size() == static_cast<std::size_t>(decodificador.ancho()) * decodificador.alto() * 4);
  };
  avisos.pedidoDeTexto = [] { return zv::mensajeDeProvisionDeTexto("texto del cliente"); };
  zv::ReceptorRFB receptor(lector, decodificador, enviar, avisos);
  try {
    zv::plataforma::ejecutarYEsperar(
        [&]() -> zv::plataforma::Asincrono<void> {
          const auto servidor = co_await zv::saludarRFB(lector, enviar, {});
          decodificador.redimensionar(servidor.ancho, servidor.alto);
          saludado = true;
          for (;;) co_await receptor.recibirMensaje();
        },
        hilo().get_executor());
  } catch (const zv::FallaVNC&) {
    return 0;  // how every input ends
  }
  std::abort();  // the loop only ends through a failure
}
