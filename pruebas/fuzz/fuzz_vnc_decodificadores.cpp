// Any bytes as a server's framebuffer data: a small framebuffer size, then
// rectangles (encoding chosen by the first byte modulo 6: Raw, CopyRect,
// Hextile, ZRLE, Tight, Cursor; x, y, width, height, one byte each) whose data the
// decoders read from what follows. Every input must end in a clean failure
// of the connection (the data runs out, or breaks an encoding), never in a
// crash, an out-of-bounds write or an allocation the data asks for.

#include <asio/thread_pool.hpp>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Nucleo/VNC/DecodificadorRFB.h"
#include "Plataforma/Concurrencia/Tarea.h"

namespace {

// One thread of its own: starting each input there costs less than on the
// shared pool.
asio::thread_pool& hilo() {
  static asio::thread_pool h(1);
  return h;
}

zv::plataforma::Asincrono<void> decodificar(zv::LectorRFB& lector, zv::DecodificadorRFB& d) {
  const auto tamano = co_await lector.leer(2);
  d.redimensionar(tamano[0] % 97, tamano[1] % 97);
  for (;;) {
    const auto h = co_await lector.leer(5);
    const std::int64_t x = h[1], y = h[2], ancho = h[3], alto = h[4];
    // Raw, CopyRect, Hextile, ZRLE, Tight, and the cursor.
    static constexpr std::int32_t codificaciones[] = {0, 1, 5, 16, 7};
    if (h[0] % 6 == 5) {
      co_await d.leerCursor(ancho, alto);
    } else {
      co_await d.leerRectangulo(codificaciones[h[0] % 6], x, y, ancho, alto);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  auto lector = zv::LectorRFB::deMemoria(std::vector<std::uint8_t>(datos, datos + largo));
  zv::DecodificadorRFB d(lector);
  try {
    zv::plataforma::ejecutarYEsperar([&]() { return decodificar(lector, d); }, hilo().get_executor());
  } catch (const zv::FallaVNC&) {
    return 0;  // how every input ends
  }
  std::abort();  // the loop only ends through a failure
}
