#pragma once
// ConexionVNC: one client connection to an RFB (VNC) server, for the viewer
// applications.
//
// Created idle; iniciar() connects and starts one task that runs the
// handshake and then reads server messages, decoding every framebuffer
// update into the framebuffer and handing each finished picture to
// `alCuadro`. The connection reports through `eventos`: listo when the
// handshake is done, then tamano, puntero or portapapeles as they come, and
// exactly one cerrado, always the last event: whichever way the connection
// ends, what the task still decodes from bytes it holds is dropped.
// cerrar() may be called from any thread at any time, also before
// iniciar(), also from `alCuadro`.
// No frame comes after cerrado: a frame already being handed to `alCuadro`
// when the connection ends is finished first, and cerrado follows it.
//
// The owner gives pointer, key and clipboard input from any thread at any
// time; once the server has said hello (ServerInit) it goes out at once
// (pointer moves at most every 17 ms); before that it is dropped, as it is
// once the connection has ended.
//
// Transport callbacks and the pointer timer run on the serial queue
// "dev.quillomar.veltan.vnc". The task alone owns the byte reader, the
// framebuffer and the decoders; sends may come from any thread and keep
// their order. A started connection keeps itself alive until it ends: the
// owner ends it with cerrar(); nothing times out on its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Nucleo/VNC/DecodificadorRFB.h"
#include "Nucleo/VNC/FallaVNC.h"
#include "Nucleo/VNC/LectorRFB.h"
#include "Nucleo/VNC/RatonRFB.h"
#include "Nucleo/VNC/ReceptorRFB.h"
#include "Nucleo/VNC/SaludoRFB.h"
#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Concurrencia/Flujo.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Red/Conexion.h"
#include "Plataforma/Video/BuferDePixeles.h"

namespace zv {

class ConexionVNC : public std::enable_shared_from_this<ConexionVNC> {
 public:
  using Falla = FallaVNC;

  struct Evento {
    // The handshake is done: the desktop's name and framebuffer size.
    struct Listo {
      std::string nombre;
      std::int32_t ancho = 0;
      std::int32_t alto = 0;
      bool operator==(const Listo&) const = default;
    };
    // The server changed the framebuffer size.
    struct Tamano {
      std::int32_t ancho = 0;
      std::int32_t alto = 0;
      bool operator==(const Tamano&) const = default;
    };
    // A new pointer shape: its hot spot (which may lie outside the image)
    // and the picture as a PNG with transparency.
    struct Puntero {
      std::int32_t puntoX = 0;
      std::int32_t puntoY = 0;
      std::vector<std::uint8_t> png;
      bool operator==(const Puntero&) const = default;
    };
    // Clipboard text from the server.
    struct Portapapeles {
      std::string texto;
      bool operator==(const Portapapeles&) const = default;
    };
    // The connection ended; why, or nothing when cerrar() ended it.
    struct Cerrado {
      std::optional<Falla> falla;
      bool operator==(const Cerrado&) const = default;
    };

    Evento(Listo e) : caso(std::move(e)) {}
    Evento(Tamano e) : caso(e) {}
    Evento(Puntero e) : caso(std::move(e)) {}
    Evento(Portapapeles e) : caso(std::move(e)) {}
    Evento(Cerrado e) : caso(std::move(e)) {}

    template <class C>
    const C* como() const noexcept {
      return std::get_if<C>(&caso);
    }
    bool operator==(const Evento&) const = default;

    std::variant<Listo, Tamano, Puntero, Portapapeles, Cerrado> caso;
  };

  // Receives every finished frame, a 'BGRA' buffer of the framebuffer's
  // size, on the connection's task; keep a reference to keep it.
  using AlCuadro = std::function<void(std::shared_ptr<plataforma::BuferDePixeles>)>;

  struct Partes {
    std::optional<std::string> usuario;
    std::string anfitrion;
    std::uint16_t puerto = 5900;
    bool operator==(const Partes&) const = default;
  };
  struct Direccion {
    std::string anfitrion;
    std::uint16_t puerto = 5900;
    bool operator==(const Direccion&) const = default;
  };

  static constexpr std::uint16_t puertoPorDefecto = 5900;

  // Nothing reaches the network before iniciar(). Port 0 cannot be
  // connected to and stands for the default port. `codificaciones` are the
  // encodings asked for, in order of preference; a server may use only
  // these.
  ConexionVNC(std::string anfitrion, std::uint16_t puerto, std::optional<std::string> usuario,
              std::optional<std::string> contrasena, AlCuadro alCuadro,
              std::vector<std::int32_t> codificaciones = codificacionesPorDefecto());
  ConexionVNC(const ConexionVNC&) = delete;
  ConexionVNC& operator=(const ConexionVNC&) = delete;
  ~ConexionVNC();

  // "[vnc://][usuario@]anfitrion[:puerto]": the user part before the last
  // "@", percent-decoded (absent when empty or not decodable).
  static Partes partes(std::string_view texto);
  // "anfitrion[:puerto]" or "[v6][:puerto]"; ports 0 to 99 are display
  // numbers (5900 + n), a missing or unreadable port is 5900.
  static Direccion separar(std::string_view texto);

  // Once.
  void iniciar();
  void cerrar();

  // One consumer; finishes after the first cerrado.
  plataforma::Flujo<Evento> eventos;

  // Input, from any thread. Positions are framebuffer pixels; button masks
  // are RFB's (bit 0 button 1, ...; wheel steps are buttons of their own).
  void mover(std::int64_t x, std::int64_t y);
  void boton(std::uint8_t mascara, bool presionado, std::int64_t x, std::int64_t y);
  // One wheel step at the last position.
  void rueda(std::uint8_t mascara);
  void tecla(std::uint32_t keysym, bool presionada);
  // Clipboard text for the server: in the extended form once the server has
  // announced it (kept, to answer the server asking for it), else as
  // ISO 8859-1, dropping the characters outside it.
  void portapapeles(std::string_view texto);

  // Encoding numbers met in updates, known or not.
  std::set<std::int32_t> usadas() const { return receptor_.usadas(); }
  // Tight JPEG rectangles met.
  std::int64_t jpegs() const noexcept { return receptor_.jpegs(); }
  // The server sends updates without being asked.
  bool continuas() const noexcept { return receptor_.continuas(); }

 private:
  // The handshake, then the first full update request.
  plataforma::Asincrono<void> saludar();
  // Copies the framebuffer into a pooled buffer and hands it on, unless the
  // connection has ended.
  void entregarCuadro();
  void acabarEntrega();
  void enviar(std::vector<std::uint8_t> bytes);
  // Input: dropped until the handshake is done.
  void enviarEntrada(std::vector<std::uint8_t> bytes);
  void pedirCuadro(bool completo);
  // Reports the end once: cerrado, the stream finished, the transport
  // cancelled. While a frame is being handed over, cerrado waits for it.
  void terminar(std::optional<Falla> falla);
  void anunciarCierre(std::optional<Falla> falla);

  ConexionVNC(std::pair<plataforma::Flujo<Evento>, plataforma::Flujo<Evento>::Continuacion> flujo,
              std::string anfitrion, std::uint16_t puerto, CredencialesRFB credenciales, AlCuadro alCuadro,
              std::vector<std::int32_t> codificaciones);
  ReceptorRFB::Avisos avisos();
  // The provide message of the last clipboard text, for a server that asks.
  std::optional<std::vector<std::uint8_t>> textoPedido();

  plataforma::Flujo<Evento>::Continuacion continuacion_;
  const std::shared_ptr<plataforma::Conexion> conexion_;
  const CredencialesRFB credenciales_;
  const AlCuadro alCuadro_;
  const std::vector<std::int32_t> codificaciones_;
  const plataforma::ColaSerial cola_;
  // Set once ServerInit has come: input sent earlier would land in the
  // middle of the handshake and break it.
  const std::shared_ptr<std::atomic<bool>> saludado_;
  const std::shared_ptr<RatonRFB> raton_;

  // Touched by the task only.
  LectorRFB lector_;
  DecodificadorRFB decodificador_;
  ReceptorRFB receptor_;
  std::shared_ptr<plataforma::PiscinaDeBuferes> reserva_;

  mutable std::mutex candado_;  // guards what follows
  plataforma::Tarea tarea_;
  bool iniciada_ = false;
  bool cerrada_ = false;
  bool portapapelesExtendido_ = false;
  std::optional<std::string> ultimoTexto_;              // the last clipboard text given
  bool terminada_ = false;                              // the end has come: no more frames
  bool entregando_ = false;                             // alCuadro is running
  std::optional<std::optional<Falla>> cierreAplazado_;  // cerrado, once alCuadro returns
};

}  // namespace zv
