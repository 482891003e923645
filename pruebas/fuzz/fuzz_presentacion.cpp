// Any text as a handshake record or as viewer preferences, and as a typed
// pairing code: reading gives a value or an error, never a crash, and what
// is read writes and reads back the same.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Nucleo/Protocolo/Preferencias.h"
#include "Nucleo/Protocolo/Presentacion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view texto(reinterpret_cast<const char*>(datos), largo);

  if (const auto p = zv::Presentacion::desdeJson(texto)) {
    static const auto llave = zv::CodigoDeEmparejamiento::llave("ABCD-EFGH");
    const auto ahora = zv::plataforma::Fecha(std::chrono::seconds(1700000000));
    (void)p->esValida(llave, ahora);
    const auto otra = zv::Presentacion::desdeJson(p->json());
    if (!otra || !(*otra == *p)) std::abort();
  }

  if (const auto preferencias = zv::Preferencias::desdeJson(texto)) {
    const auto otra = zv::Preferencias::desdeJson(preferencias->json());
    if (!otra || !(*otra == *preferencias)) std::abort();
  }

  if (largo <= 4096) {
    const std::string codigo = zv::CodigoDeEmparejamiento::normalizado(texto);
    if (codigo.find_first_not_of(zv::CodigoDeEmparejamiento::alfabeto) != std::string::npos) std::abort();
  }
  return 0;
}
