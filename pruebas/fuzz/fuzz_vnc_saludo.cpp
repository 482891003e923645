// Any bytes as what a server says during the handshake, with a user name
// and a password set: it either completes or ends in a FallaVNC, and never
// takes a framebuffer side above the limit.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Nucleo/VNC/SaludoRFB.h"
#include "Plataforma/Concurrencia/Tarea.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  auto lector = zv::LectorRFB::deMemoria(std::vector<std::uint8_t>(datos, datos + largo));
  std::size_t enviados = 0;
  const zv::EnvioRFB enviar = [&](std::vector<std::uint8_t> b) { enviados += b.size(); };
  const zv::CredencialesRFB credenciales{"ana", "secreto1"};
  try {
    const auto servidor = zv::plataforma::ejecutarYEsperar([&]() { return zv::saludarRFB(lector, enviar, credenciales); });
    if (servidor.ancho > zv::ladoMaximoRFB || servidor.alto > zv::ladoMaximoRFB || servidor.ancho < 0 ||
        servidor.alto < 0 || servidor.nombre.size() > zv::LectorRFB::textoMaximo * 3) {
      std::abort();
    }
  } catch (const zv::FallaVNC&) {
  }
  return 0;
}
