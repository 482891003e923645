// Any bytes as what a server says during the handshake, with a user name
// and a password set: it either completes or ends in a FallaVNC, and never
// takes a framebuffer side above the limit.

#include <asio/thread_pool.hpp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Nucleo/VNC/AutenticacionRFB.h"
#include "Nucleo/VNC/SaludoRFB.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Cripto/Cripto.h"

namespace {

// Every handshake runs on this one thread. OpenSSL keeps per-thread state
// that lives as long as the thread; it is made here before fuzzing starts,
// and OpenSSL is started before the thread so that at exit the thread ends
// (and frees its state) before OpenSSL cleans up.
asio::thread_pool& hilo() {
  static asio::thread_pool h(1);
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zv::plataforma::md5({});
  zv::plataforma::ejecutarYEsperar(
      []() -> zv::plataforma::Asincrono<void> {
        std::array<std::uint8_t, 16> reto{};
        zv::respuestaVNC(reto, "secreto1");
        const std::vector<std::uint8_t> p{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC5};
        const std::vector<std::uint8_t> y{0, 0, 0, 0, 0, 0, 0, 9};
        zv::respuestaDeApple(2, p, y, "ana", "secreto1");
        co_return;
      },
      hilo().get_executor());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  auto lector = zv::LectorRFB::deMemoria(std::vector<std::uint8_t>(datos, datos + largo));
  std::size_t enviados = 0;
  const zv::EnvioRFB enviar = [&](std::vector<std::uint8_t> b) { enviados += b.size(); };
  const zv::CredencialesRFB credenciales{"ana", "secreto1"};
  try {
    const auto servidor = zv::plataforma::ejecutarYEsperar(
        [&]() { return zv::saludarRFB(lector, enviar, credenciales); }, hilo().get_executor());
    if (servidor.ancho > zv::ladoMaximoRFB || servidor.alto > zv::ladoMaximoRFB || servidor.ancho < 0 ||
        servidor.alto < 0 || servidor.nombre.size() > zv::LectorRFB::textoMaximo * 3) {
      std::abort();
    }
  } catch (const zv::FallaVNC&) {
  }
  return 0;
}
