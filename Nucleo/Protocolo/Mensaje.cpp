/*
 * Turns a message into one tag byte followed by the body of its case, and back. Encoding visits
 * the variant up to three times: for a size estimate, for the tag and for the fields. Decoding
 * reads the tag, and leerCuerpo picks the matching case and reads its fields from the same reader.
 * Escritor and leerCuerpo must agree on the order and width of every field, since nothing in the
 * bytes names them; a change to one needs the same change in the other.
 */
#include "Nucleo/Protocolo/Mensaje.h"

#include <algorithm>

#include "Nucleo/Protocolo/EscrituraDeMensaje.h"
#include "Nucleo/Protocolo/LectorDeMensaje.h"

namespace zv {
namespace {

constexpr std::size_t largoDeDireccion = 6;
constexpr std::size_t maximoDeTexto = 2 + 255;  // a texto8 or texto16 after the cut

bool esDireccion(const Bytes& d) { return d.size() == largoDeDireccion; }

// An upper bound of the wire size, so that a new message buffer is allocated
// once.
struct Medida {
  std::size_t operator()(const Mensaje::Texto& m) const { return m.texto.size(); }
  std::size_t operator()(const Mensaje::Portapapeles& m) const { return m.texto.size(); }
  std::size_t operator()(const Mensaje::FormaDelPuntero& m) const { return 5 + m.png.size(); }
  std::size_t operator()(const Mensaje::DireccionesFisicas& m) const {
    // One count byte, then six bytes for each address: three addresses give 19. The limit of 255
    // is the most a one-byte count can announce.
    return 1 + largoDeDireccion * std::min<std::size_t>(m.direcciones.size(), 255);
  }
  std::size_t operator()(const Mensaje::OfertaDeArchivos& m) const {
    // Four bytes of offer id and one of count come before the entries.
    std::size_t n = 5;
    for (std::size_t i = 0; i < std::min<std::size_t>(m.archivos.size(), 255); ++i) {
      n += 10 + std::min<std::size_t>(m.archivos[i].nombre.size(), 65535);
    }
    return n;
  }
  std::size_t operator()(const Mensaje::PedazoDeArchivo& m) const { return 5 + m.datos.size(); }
  std::size_t operator()(const Mensaje::AppAlFrente& m) const { return 2 * maximoDeTexto + m.icono.size(); }
  std::size_t operator()(const Mensaje::AppsAbiertas& m) const {
    return 1 + 2 * maximoDeTexto * std::min<std::size_t>(m.apps.size(), 255);
  }
  std::size_t operator()(const Mensaje::IconoDeApp& m) const { return maximoDeTexto + m.png.size(); }
  std::size_t operator()(const Mensaje::TraerAppAlFrente& m) const { return m.id.size(); }
  std::size_t operator()(const Mensaje::DistribucionDelTeclado& m) const {
    // Each key is allowed 2 + 4 * 257 = 1030 bytes, for its code and its four texts, after the
    // layout name and a count byte.
    return maximoDeTexto + 1 + (2 + 4 * maximoDeTexto) * std::min<std::size_t>(m.distribucion.teclas.size(), 255);
  }
  // Every other case is at most 42 bytes after its tag.
  template <class C>
  std::size_t operator()(const C&) const {
    // Overload resolution prefers the exact non-template overloads above, so this catches only the
    // remaining cases. A new case with a text, a list or trailing bytes needs its own overload, or
    // it would silently be measured as 42.
    return 42;
  }
};

// Writes the body of a case, without the tag. There is no catch-all overload here, so a case added
// to the variant without a writer fails to compile instead of being sent empty.
struct Escritor {
  Bytes& en;

  void operator()(const Mensaje::Raton& m) const { m.evento.escribir(en); }
  void operator()(const Mensaje::Tecla& m) const { m.evento.escribir(en); }
  void operator()(const Mensaje::Texto& m) const { escribirTextoAlFinal(m.texto, en); }
  void operator()(const Mensaje::Pausa& m) const { escribirBool(m.pausada, en); }
  void operator()(const Mensaje::TamanoDelVisor& m) const {
    escribirU32(m.ancho, en);
    escribirU32(m.alto, en);
  }
  void operator()(const Mensaje::PantallaDelVisor& m) const {
    escribirU32(m.ancho, en);
    escribirU32(m.alto, en);
    escribirU8(m.escala, en);
    escribirU16(m.cuadrosPorSegundo, en);
  }
  void operator()(const Mensaje::CapacidadesDelVisor& m) const { escribirU8(m.bits, en); }
  void operator()(const Mensaje::Bloqueos& m) const { escribirU8(m.bits, en); }
  void operator()(const Mensaje::Preferencias& m) const { m.preferencias.escribir(en); }
  void operator()(const Mensaje::PantallaExtraDelVisor& m) const {
    escribirU8(m.indice, en);
    escribirU32(m.ancho, en);
    escribirU32(m.alto, en);
    escribirU8(m.escala, en);
    escribirU16(m.cuadrosPorSegundo, en);
  }
  void operator()(const Mensaje::PantallaActiva& m) const { escribirU8(m.indice, en); }
  void operator()(const Mensaje::Pantalla& m) const {
    escribirU32(m.ancho, en);
    escribirU32(m.alto, en);
  }
  void operator()(const Mensaje::Portapapeles& m) const { escribirTextoAlFinal(m.texto, en); }
  void operator()(const Mensaje::FormaDelPuntero& m) const {
    escribirU16(m.puntoX, en);
    escribirU16(m.puntoY, en);
    escribirU8(m.escala, en);
    // The image has no length of its own: the reader takes everything up to the end of the
    // message, so it must stay the last field.
    escribirBytes(m.png, en);
  }
  void operator()(const Mensaje::PosicionDelPuntero& m) const {
    escribirBool(m.visible, en);
    escribirF32(m.x, en);
    escribirF32(m.y, en);
  }
  // The tag alone is the whole message.
  void operator()(const Mensaje::SesionTomada&) const {}
  void operator()(const Mensaje::DireccionesFisicas& m) const {
    // The count goes out before the entries, so the valid addresses are counted first. With four
    // addresses of which one has the wrong size, the count is 3 and three entries follow;
    // announcing 4 would make the reader look for six bytes that were never written.
    const auto validas =
        static_cast<std::size_t>(std::count_if(m.direcciones.begin(), m.direcciones.end(), esDireccion));
    std::size_t quedan = escribirCuenta(validas, en);
    for (const Bytes& d : m.direcciones) {
      // quedan starts from what escribirCuenta returned, so the loop stops after exactly that many
      // entries even when more valid ones remain.
      if (quedan == 0) break;
      // A skipped address does not use up quedan, because it was not counted either.
      if (!esDireccion(d)) continue;
      escribirBytes(d, en);
      --quedan;
    }
  }
  void operator()(const Mensaje::OfertaDeArchivos& m) const {
    escribirU32(m.id, en);
    escribirLista(m.archivos, en);
  }
  void operator()(const Mensaje::PedirArchivo& m) const {
    escribirU32(m.id, en);
    escribirU8(m.indice, en);
  }
  void operator()(const Mensaje::PedazoDeArchivo& m) const {
    escribirU32(m.id, en);
    escribirU8(m.indice, en);
    escribirBytes(m.datos, en);
  }
  void operator()(const Mensaje::ArchivoListo& m) const {
    escribirU32(m.id, en);
    escribirU8(m.indice, en);
    escribirBool(m.bien, en);
  }
  void operator()(const Mensaje::PantallaExtra& m) const {
    escribirU8(m.indice, en);
    escribirU32(m.ancho, en);
    escribirU32(m.alto, en);
  }
  void operator()(const Mensaje::CapacidadesDelAnfitrion& m) const { escribirU8(m.bits, en); }
  void operator()(const Mensaje::AjustesDePantalla& m) const {
    escribirU16(m.escala, en);
    escribirU8(m.bits, en);
  }
  void operator()(const Mensaje::PedidoDePantalla& m) const { m.pedido.escribir(en); }
  void operator()(const Mensaje::Reacomodando& m) const {
    escribirU8(m.indice, en);
    escribirBool(m.empieza, en);
  }
  void operator()(const Mensaje::Latido&) const {}
  void operator()(const Mensaje::MasCapacidadesDelAnfitrion& m) const { escribirU8(m.bits, en); }
  void operator()(const Mensaje::AppAlFrente& m) const {
    m.app.escribir(en);
    // The icon follows the app record without a length and fills the rest of the message.
    escribirBytes(m.icono, en);
  }
  void operator()(const Mensaje::PedirAppsAbiertas&) const {}
  void operator()(const Mensaje::AppsAbiertas& m) const { escribirLista(m.apps, en); }
  void operator()(const Mensaje::IconoDeApp& m) const {
    escribirTexto16(m.id, en);
    escribirBytes(m.png, en);
  }
  void operator()(const Mensaje::TraerAppAlFrente& m) const { escribirTextoAlFinal(m.id, en); }
  void operator()(const Mensaje::CampoDeTexto& m) const { m.campo.escribir(en); }
  void operator()(const Mensaje::IniciarDictado&) const {}
  void operator()(const Mensaje::ResultadoDelDictado& m) const {
    // The raw value goes out as one byte; the reader turns it back with caso, which depends on the
    // enumeration running from 0 without gaps.
    escribirU8(static_cast<std::uint8_t>(m.resultado), en);
  }
  void operator()(const Mensaje::DistribucionDelTeclado& m) const { m.distribucion.escribir(en); }
};

// A record read through its own reader, wrapped in its case.
template <class Caso, class Registro>
std::expected<Mensaje, ErrorDeProtocolo> envolver(std::expected<Registro, ErrorDeProtocolo> registro) {
  // The record's reader has already reported any failure, so its error passes on unchanged and no
  // case is built.
  if (!registro) return std::unexpected(registro.error());
  return Mensaje(Caso{std::move(*registro)});
}

// Reads the body for a tag that has already been taken from the reader. In the one-line cases the
// braces evaluate the field reads from left to right, and resultado looks at the stored failure
// only after all of them have run. A short body therefore yields an error, never a message with
// some fields left at zero. The initialisers must stay in wire order.
std::expected<Mensaje, ErrorDeProtocolo> leerCuerpo(std::uint8_t etiqueta, LectorDeMensaje& l) {
  using M = Mensaje;
  switch (etiqueta) {
    case M::Raton::etiqueta:
      return envolver<M::Raton>(EventoDeRaton::leer(l));
    case M::Tecla::etiqueta:
      return envolver<M::Tecla>(EventoDeTecla::leer(l));
    case M::Texto::etiqueta:
      return l.resultado(M::Texto{l.textoAlFinal()});
    case M::Pausa::etiqueta:
      return l.resultado(M::Pausa{l.booleano()});
    case M::TamanoDelVisor::etiqueta:
      // For example, the body 00 00 07 80 00 00 04 38 gives a width of 1920 and a height of 1080.
      // With only six bytes the second read fails, and the whole message is refused as incompleto.
      return l.resultado(M::TamanoDelVisor{.ancho = l.u32(), .alto = l.u32()});
    case M::PantallaDelVisor::etiqueta:
      return l.resultado(
          M::PantallaDelVisor{.ancho = l.u32(), .alto = l.u32(), .escala = l.u8(), .cuadrosPorSegundo = l.u16()});
    case M::CapacidadesDelVisor::etiqueta:
      return l.resultado(M::CapacidadesDelVisor{l.u8()});
    case M::Bloqueos::etiqueta:
      return l.resultado(M::Bloqueos{l.u8()});
    case M::Preferencias::etiqueta:
      return envolver<M::Preferencias>(zv::Preferencias::leer(l));
    case M::PantallaExtraDelVisor::etiqueta:
      return l.resultado(M::PantallaExtraDelVisor{
          .indice = l.u8(), .ancho = l.u32(), .alto = l.u32(), .escala = l.u8(), .cuadrosPorSegundo = l.u16()});
    case M::PantallaActiva::etiqueta:
      return l.resultado(M::PantallaActiva{l.u8()});
    case M::Pantalla::etiqueta:
      return l.resultado(M::Pantalla{.ancho = l.u32(), .alto = l.u32()});
    case M::Portapapeles::etiqueta:
      return l.resultado(M::Portapapeles{l.textoAlFinal()});
    case M::FormaDelPuntero::etiqueta:
      return l.resultado(
          M::FormaDelPuntero{.puntoX = l.u16(), .puntoY = l.u16(), .escala = l.u8(), .png = l.bytesAlFinal()});
    case M::PosicionDelPuntero::etiqueta:
      return l.resultado(M::PosicionDelPuntero{.visible = l.booleano(), .x = l.f32(), .y = l.f32()});
    case M::SesionTomada::etiqueta:
      // There is no field to read, so nothing can fail and the reader is not consulted.
      return M::SesionTomada{};
    case M::DireccionesFisicas::etiqueta: {
      M::DireccionesFisicas m;
      const std::uint8_t cuenta = l.u8();
      for (std::uint8_t i = 0; i < cuenta && !l.fallo(); ++i) {
        // leerBytes returns its error without storing it in the reader, so it has to be recorded
        // by hand. That ends the loop and makes resultado fail: a count of 2 followed by ten bytes
        // reads one address, finds four bytes for the second, and the message is refused.
        if (auto d = l.leerBytes(largoDeDireccion)) {
          m.direcciones.push_back(std::move(*d));
        } else {
          l.fallar(d.error());
        }
      }
      return l.resultado(std::move(m));
    }
    case M::OfertaDeArchivos::etiqueta:
      return l.resultado(M::OfertaDeArchivos{.id = l.u32(), .archivos = l.lista<ArchivoOfrecido>()});
    case M::PedirArchivo::etiqueta:
      return l.resultado(M::PedirArchivo{.id = l.u32(), .indice = l.u8()});
    case M::PedazoDeArchivo::etiqueta:
      return l.resultado(M::PedazoDeArchivo{.id = l.u32(), .indice = l.u8(), .datos = l.bytesAlFinal()});
    case M::ArchivoListo::etiqueta:
      return l.resultado(M::ArchivoListo{.id = l.u32(), .indice = l.u8(), .bien = l.booleano()});
    case M::PantallaExtra::etiqueta:
      return l.resultado(M::PantallaExtra{.indice = l.u8(), .ancho = l.u32(), .alto = l.u32()});
    case M::CapacidadesDelAnfitrion::etiqueta:
      return l.resultado(M::CapacidadesDelAnfitrion{l.u8()});
    case M::AjustesDePantalla::etiqueta:
      return l.resultado(M::AjustesDePantalla{.escala = l.u16(), .bits = l.u8()});
    case M::PedidoDePantalla::etiqueta:
      return envolver<M::PedidoDePantalla>(zv::PedidoDePantalla::leer(l));
    case M::Reacomodando::etiqueta:
      return l.resultado(M::Reacomodando{.indice = l.u8(), .empieza = l.booleano()});
    case M::Latido::etiqueta:
      return M::Latido{};
    case M::MasCapacidadesDelAnfitrion::etiqueta:
      return l.resultado(M::MasCapacidadesDelAnfitrion{l.u8()});
    case M::AppAlFrente::etiqueta: {
      auto app = AppDeLaMac::leer(l);
      // The app must be read and checked first, since the icon is simply whatever lies after it.
      if (!app) return std::unexpected(app.error());
      return M::AppAlFrente{.app = std::move(*app), .icono = l.bytesAlFinal()};
    }
    case M::PedirAppsAbiertas::etiqueta:
      return M::PedirAppsAbiertas{};
    case M::AppsAbiertas::etiqueta:
      return l.resultado(M::AppsAbiertas{l.lista<AppDeLaMac>()});
    case M::IconoDeApp::etiqueta:
      return l.resultado(M::IconoDeApp{.id = l.texto16(), .png = l.bytesAlFinal()});
    case M::TraerAppAlFrente::etiqueta:
      return l.resultado(M::TraerAppAlFrente{l.textoAlFinal()});
    case M::CampoDeTexto::etiqueta:
      return envolver<M::CampoDeTexto>(zv::CampoDeTexto::leer(l));
    case M::IniciarDictado::etiqueta:
      return M::IniciarDictado{};
    case M::ResultadoDelDictado::etiqueta:
      // A byte that names no case stores valorInvalido, so resultado rejects the message instead
      // of passing on a default value.
      return l.resultado(M::ResultadoDelDictado{l.caso<zv::ResultadoDelDictado>()});
    case M::DistribucionDelTeclado::etiqueta:
      return envolver<M::DistribucionDelTeclado>(zv::DistribucionDelTeclado::leer(l));
    // An unknown tag is an error of its own, which lets a caller tell it apart from a damaged
    // body.
    default:
      return std::unexpected(ErrorDeProtocolo::tipoDesconocido);
  }
}

}  // namespace

std::uint8_t Mensaje::etiqueta() const {
  // The tag is a static member of each case type. decay_t strips the const reference from the
  // visited value so that the member can be named.
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::etiqueta; }, caso);
}

Bytes Mensaje::codificado() const {
  Bytes bytes;
  // The extra 1 is the tag byte, which Medida leaves out. The estimate only affects allocation,
  // not the bytes written.
  bytes.reserve(1 + std::visit(Medida{}, caso));
  codificar(bytes);
  return bytes;
}

void Mensaje::codificar(Bytes& en) const {
  // The tag has to come first, because decodificando chooses the body reader by it.
  escribirU8(etiqueta(), en);
  std::visit(Escritor{en}, caso);
}

std::expected<Mensaje, ErrorDeProtocolo> Mensaje::decodificando(std::span<const std::uint8_t> bytes) {
  LectorDeMensaje lector(bytes);
  // leerByte is used rather than u8 so that empty input returns incompleto at once; u8 would give
  // 0, which would then be treated as a tag.
  auto etiqueta = lector.leerByte();
  if (!etiqueta) return std::unexpected(etiqueta.error());
  return leerCuerpo(*etiqueta, lector);
}

// The zv:: prefix is needed: inside the class the bare name finds this member itself, and the call
// would recurse without end.
void Mensaje::escribirTexto8(std::string_view texto, Bytes& en) { zv::escribirTexto8(texto, en); }
void Mensaje::escribirTexto16(std::string_view texto, Bytes& en) { zv::escribirTexto16(texto, en); }

}  // namespace zv
