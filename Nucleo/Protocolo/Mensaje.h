#pragma once
// The control message the host and a viewer exchange over the WebRTC data
// channels: one tag byte, then the case's fields, big-endian, with nothing
// around it (each message travels alone). Plain value, any thread; encoding
// and decoding keep no state.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "Nucleo/Protocolo/AppDeLaMac.h"
#include "Nucleo/Protocolo/ArchivoOfrecido.h"
#include "Nucleo/Protocolo/CampoDeTexto.h"
#include "Nucleo/Protocolo/DistribucionDelTeclado.h"
#include "Nucleo/Protocolo/ErrorDeProtocolo.h"
#include "Nucleo/Protocolo/EventoDeRaton.h"
#include "Nucleo/Protocolo/EventoDeTecla.h"
#include "Nucleo/Protocolo/PedidoDePantalla.h"
#include "Nucleo/Protocolo/Preferencias.h"
#include "Nucleo/Protocolo/ResultadoDelDictado.h"

namespace zv {

// Bits of the capability and flag bytes. A byte carries the sum of the bits
// that hold; bits without a name are written 0 and ignored.
namespace CapacidadDelAnfitrion {
inline constexpr std::uint8_t desplazamientoConFases = 1;  // handles scroll events with phases
inline constexpr std::uint8_t masBotones = 2;              // handles buttons beyond left and right
inline constexpr std::uint8_t canalDeEntrada = 4;          // takes input on the viewer's "entrada" channel
inline constexpr std::uint8_t anfitrionWindows = 32;       // never set by this host
inline constexpr std::uint8_t ajustesDePantalla = 8;
inline constexpr std::uint8_t pedidoDePantalla = 16;
inline constexpr std::uint8_t microfono = 128;  // receives the viewer's microphone
inline constexpr std::uint8_t resolucionNativa = 64;
}  // namespace CapacidadDelAnfitrion

namespace MasCapacidadesDelAnfitrion {
inline constexpr std::uint8_t appsYFoco = 1;  // the app and focused-field messages
inline constexpr std::uint8_t dictado = 2;
inline constexpr std::uint8_t distribucionDelTeclado = 4;
}  // namespace MasCapacidadesDelAnfitrion

namespace CapacidadDelVisor {
inline constexpr std::uint8_t diezBits = 1;  // decodes 10-bit video
inline constexpr std::uint8_t appsYFoco = 2;
inline constexpr std::uint8_t distribucionDelTeclado = 4;
}  // namespace CapacidadDelVisor

namespace Bloqueo {
inline constexpr std::uint8_t mayusculas = 1;  // Caps Lock is on at the viewer
}  // namespace Bloqueo

namespace BitDeAjustesDePantalla {
inline constexpr std::uint8_t conservarPantallas = 1;  // keep the virtual displays for the next session
inline constexpr std::uint8_t colorSinProcesar = 2;    // no host behaviour attached
}  // namespace BitDeAjustesDePantalla

struct Mensaje {
  // Viewer to host.
  struct Raton {
    static constexpr std::uint8_t etiqueta = 1;
    EventoDeRaton evento;
    bool operator==(const Raton&) const = default;
  };
  struct Tecla {
    static constexpr std::uint8_t etiqueta = 2;
    EventoDeTecla evento;
    bool operator==(const Tecla&) const = default;
  };
  struct Texto {  // typed on the Mac; sent whole
    static constexpr std::uint8_t etiqueta = 3;
    std::string texto;
    bool operator==(const Texto&) const = default;
  };
  struct Pausa {  // true when the viewer stops showing the video
    static constexpr std::uint8_t etiqueta = 4;
    bool pausada = false;
    bool operator==(const Pausa&) const = default;
  };
  struct TamanoDelVisor {
    static constexpr std::uint8_t etiqueta = 5;
    std::uint32_t ancho = 0, alto = 0;
    bool operator==(const TamanoDelVisor&) const = default;
  };
  struct PantallaDelVisor {
    static constexpr std::uint8_t etiqueta = 6;
    std::uint32_t ancho = 0, alto = 0;
    std::uint8_t escala = 0;
    std::uint16_t cuadrosPorSegundo = 0;
    bool operator==(const PantallaDelVisor&) const = default;
  };
  struct CapacidadesDelVisor {
    static constexpr std::uint8_t etiqueta = 7;
    std::uint8_t bits = 0;  // CapacidadDelVisor
    bool operator==(const CapacidadesDelVisor&) const = default;
  };
  struct Bloqueos {
    static constexpr std::uint8_t etiqueta = 8;
    std::uint8_t bits = 0;  // Bloqueo
    bool operator==(const Bloqueos&) const = default;
  };
  struct Preferencias {
    static constexpr std::uint8_t etiqueta = 9;
    zv::Preferencias preferencias;
    bool operator==(const Preferencias&) const = default;
  };
  struct PantallaExtraDelVisor {
    static constexpr std::uint8_t etiqueta = 10;
    std::uint8_t indice = 0;
    std::uint32_t ancho = 0, alto = 0;
    std::uint8_t escala = 0;
    std::uint16_t cuadrosPorSegundo = 0;
    bool operator==(const PantallaExtraDelVisor&) const = default;
  };
  struct PantallaActiva {  // the screen input events refer to
    static constexpr std::uint8_t etiqueta = 11;
    std::uint8_t indice = 0;
    bool operator==(const PantallaActiva&) const = default;
  };

  // Host to viewer.
  struct Pantalla {
    static constexpr std::uint8_t etiqueta = 20;
    std::uint32_t ancho = 0, alto = 0;
    bool operator==(const Pantalla&) const = default;
  };
  struct Portapapeles {
    static constexpr std::uint8_t etiqueta = 21;
    std::string texto;
    bool operator==(const Portapapeles&) const = default;
  };
  struct FormaDelPuntero {
    static constexpr std::uint8_t etiqueta = 22;
    std::uint16_t puntoX = 0, puntoY = 0;  // the hot spot, in image pixels
    std::uint8_t escala = 0;               // image pixels per point
    Bytes png;
    bool operator==(const FormaDelPuntero&) const = default;
  };
  struct PosicionDelPuntero {
    static constexpr std::uint8_t etiqueta = 23;
    bool visible = false;  // the pointer lies on the shared screen
    float x = 0, y = 0;
    bool operator==(const PosicionDelPuntero&) const = default;
  };
  struct SesionTomada {
    static constexpr std::uint8_t etiqueta = 24;
    bool operator==(const SesionTomada&) const = default;
  };
  struct DireccionesFisicas {  // MAC addresses; only those of 6 bytes are sent
    static constexpr std::uint8_t etiqueta = 25;
    std::vector<Bytes> direcciones;
    bool operator==(const DireccionesFisicas&) const = default;
  };

  // Either way: file transfer.
  struct OfertaDeArchivos {
    static constexpr std::uint8_t etiqueta = 26;
    std::uint32_t id = 0;
    std::vector<ArchivoOfrecido> archivos;
    bool operator==(const OfertaDeArchivos&) const = default;
  };
  struct PedirArchivo {
    static constexpr std::uint8_t etiqueta = 27;
    std::uint32_t id = 0;
    std::uint8_t indice = 0;
    bool operator==(const PedirArchivo&) const = default;
  };
  struct PedazoDeArchivo {
    static constexpr std::uint8_t etiqueta = 28;
    std::uint32_t id = 0;
    std::uint8_t indice = 0;
    Bytes datos;
    bool operator==(const PedazoDeArchivo&) const = default;
  };
  struct ArchivoListo {
    static constexpr std::uint8_t etiqueta = 29;
    std::uint32_t id = 0;
    std::uint8_t indice = 0;
    bool bien = false;
    bool operator==(const ArchivoListo&) const = default;
  };

  struct PantallaExtra {
    static constexpr std::uint8_t etiqueta = 30;
    std::uint8_t indice = 0;
    std::uint32_t ancho = 0, alto = 0;
    bool operator==(const PantallaExtra&) const = default;
  };
  struct CapacidadesDelAnfitrion {
    static constexpr std::uint8_t etiqueta = 31;
    std::uint8_t bits = 0;  // CapacidadDelAnfitrion
    bool operator==(const CapacidadesDelAnfitrion&) const = default;
  };
  struct AjustesDePantalla {
    static constexpr std::uint8_t etiqueta = 32;
    std::uint16_t escala = 0;  // desktop scale in percent
    std::uint8_t bits = 0;     // BitDeAjustesDePantalla
    bool operator==(const AjustesDePantalla&) const = default;
  };
  struct PedidoDePantalla {
    static constexpr std::uint8_t etiqueta = 33;
    zv::PedidoDePantalla pedido;
    bool operator==(const PedidoDePantalla&) const = default;
  };
  struct Reacomodando {
    static constexpr std::uint8_t etiqueta = 34;
    std::uint8_t indice = 0;
    bool empieza = false;
    bool operator==(const Reacomodando&) const = default;
  };
  struct Latido {
    static constexpr std::uint8_t etiqueta = 35;
    bool operator==(const Latido&) const = default;
  };
  struct MasCapacidadesDelAnfitrion {
    static constexpr std::uint8_t etiqueta = 36;
    std::uint8_t bits = 0;  // MasCapacidadesDelAnfitrion
    bool operator==(const MasCapacidadesDelAnfitrion&) const = default;
  };
  struct AppAlFrente {
    static constexpr std::uint8_t etiqueta = 37;
    AppDeLaMac app;
    Bytes icono;  // PNG, possibly empty
    bool operator==(const AppAlFrente&) const = default;
  };
  struct PedirAppsAbiertas {
    static constexpr std::uint8_t etiqueta = 38;
    bool operator==(const PedirAppsAbiertas&) const = default;
  };
  struct AppsAbiertas {
    static constexpr std::uint8_t etiqueta = 39;
    std::vector<AppDeLaMac> apps;
    bool operator==(const AppsAbiertas&) const = default;
  };
  struct IconoDeApp {
    static constexpr std::uint8_t etiqueta = 40;
    std::string id;
    Bytes png;
    bool operator==(const IconoDeApp&) const = default;
  };
  struct TraerAppAlFrente {  // a bundle identifier
    static constexpr std::uint8_t etiqueta = 41;
    std::string id;
    bool operator==(const TraerAppAlFrente&) const = default;
  };
  struct CampoDeTexto {
    static constexpr std::uint8_t etiqueta = 42;
    zv::CampoDeTexto campo;
    bool operator==(const CampoDeTexto&) const = default;
  };
  struct IniciarDictado {
    static constexpr std::uint8_t etiqueta = 43;
    bool operator==(const IniciarDictado&) const = default;
  };
  struct ResultadoDelDictado {
    static constexpr std::uint8_t etiqueta = 44;
    zv::ResultadoDelDictado resultado = zv::ResultadoDelDictado::pulsado;
    bool operator==(const ResultadoDelDictado&) const = default;
  };
  struct DistribucionDelTeclado {
    static constexpr std::uint8_t etiqueta = 45;
    zv::DistribucionDelTeclado distribucion;
    bool operator==(const DistribucionDelTeclado&) const = default;
  };

  using Caso = std::variant<Raton, Tecla, Texto, Pausa, TamanoDelVisor, PantallaDelVisor, CapacidadesDelVisor, Bloqueos,
                            Preferencias, PantallaExtraDelVisor, PantallaActiva, Pantalla, Portapapeles,
                            FormaDelPuntero, PosicionDelPuntero, SesionTomada, DireccionesFisicas, OfertaDeArchivos,
                            PedirArchivo, PedazoDeArchivo, ArchivoListo, PantallaExtra, CapacidadesDelAnfitrion,
                            AjustesDePantalla, PedidoDePantalla, Reacomodando, Latido, MasCapacidadesDelAnfitrion,
                            AppAlFrente, PedirAppsAbiertas, AppsAbiertas, IconoDeApp, TraerAppAlFrente, CampoDeTexto,
                            IniciarDictado, ResultadoDelDictado, DistribucionDelTeclado>;
  Caso caso;

  Mensaje() = default;
  template <class C>
  requires std::is_constructible_v<Caso, C&&> &&(!std::is_same_v<std::decay_t<C>, Mensaje>)Mensaje(C&& c)
      : caso(std::forward<C>(c)) {}

  template <class C>
  const C* como() const {
    return std::get_if<C>(&caso);
  }
  std::uint8_t etiqueta() const;

  // The wire form as a new byte string.
  Bytes codificado() const;
  // Appends the wire form to `en`; with enough capacity it allocates nothing.
  void codificar(Bytes& en) const;
  // Any bytes: the message, or the first failure. Bytes after the last field
  // are ignored.
  static std::expected<Mensaje, ErrorDeProtocolo> decodificando(std::span<const std::uint8_t> bytes);

  static void escribirTexto8(std::string_view texto, Bytes& en);
  static void escribirTexto16(std::string_view texto, Bytes& en);

  bool operator==(const Mensaje&) const = default;
};

static_assert(std::variant_size_v<Mensaje::Caso> == 37);

}  // namespace zv
