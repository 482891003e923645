// Any bytes as a control message: decoding gives a message or an error, and
// a decoded message encodes to bytes that decode and encode back the same.
// The same bytes as a text in every text field: whatever the text, what the
// encoder writes decodes, and the text read back is the text with its
// ill-formed sequences replaced (cut, where the field cuts).

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Nucleo/Protocolo/Mensaje.h"
#include "Nucleo/Protocolo/TextoUnicode.h"

namespace {

void comprobarIdaYVuelta(const zv::Mensaje& mensaje) {
  const zv::Bytes primera = mensaje.codificado();
  const auto otra = zv::Mensaje::decodificando(primera);
  if (!otra) std::abort();  // what we write must read back
  // Compared as bytes: a NaN float makes the messages themselves unequal.
  if (otra->codificado() != primera) std::abort();
}

// The text as it must come back: repaired, and no longer than the field
// allows (cut texts are beginnings of it).
void comprobarTexto(const std::string& leido, const std::string& reparado, bool entero) {
  if (!zv::esUtf8Valido(leido)) std::abort();
  if (entero ? leido != reparado : !reparado.starts_with(leido)) std::abort();
}

void textosArbitrarios(const std::string& t) {
  using zv::Mensaje;
  const std::string reparado = zv::utf8Saneado(t);
  auto leer = [](const Mensaje& m) {
    auto r = Mensaje::decodificando(m.codificado());
    if (!r) std::abort();
    return *r;
  };
  {
    const auto m = leer(Mensaje::Texto{t});
    comprobarTexto(m.como<Mensaje::Texto>()->texto, reparado, true);
  }
  {
    const auto m = leer(Mensaje::Portapapeles{t});
    comprobarTexto(m.como<Mensaje::Portapapeles>()->texto, reparado, true);
  }
  {
    const auto m = leer(Mensaje::TraerAppAlFrente{t});
    comprobarTexto(m.como<Mensaje::TraerAppAlFrente>()->id, reparado, true);
  }
  {
    const auto m = leer(Mensaje::AppAlFrente{{t, t}, {}});
    const auto& app = m.como<Mensaje::AppAlFrente>()->app;
    comprobarTexto(app.identificador, reparado, false);
    comprobarTexto(app.nombre, reparado, false);
  }
  {
    const auto m = leer(Mensaje::AppsAbiertas{{{t, t}}});
    comprobarTexto(m.como<Mensaje::AppsAbiertas>()->apps.at(0).nombre, reparado, false);
  }
  {
    const auto m = leer(Mensaje::IconoDeApp{t, {}});
    comprobarTexto(m.como<Mensaje::IconoDeApp>()->id, reparado, false);
  }
  {
    const auto m = leer(Mensaje::OfertaDeArchivos{1, {{t, 7}}});
    comprobarTexto(m.como<Mensaje::OfertaDeArchivos>()->archivos.at(0).nombre, reparado, reparado.size() <= 65535);
  }
  {
    const auto m = leer(Mensaje::DistribucionDelTeclado{{t, {{1, t, t, t, t}}}});
    const auto& d = m.como<Mensaje::DistribucionDelTeclado>()->distribucion;
    comprobarTexto(d.nombre, reparado, false);
    comprobarTexto(d.teclas.at(0).conMayusOpcion, reparado, false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  if (const auto mensaje = zv::Mensaje::decodificando(std::span(datos, largo))) comprobarIdaYVuelta(*mensaje);
  textosArbitrarios(std::string(reinterpret_cast<const char*>(datos), largo));
  return 0;
}
