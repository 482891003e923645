#pragma once
// NWProtocolFramer.Instance: one framer at work on one connection. The
// framer calls the first group of members; the connection feeds received
// bytes in, takes delivered messages and framed output out. Not thread-safe:
// the connection uses it from its own serial context only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Plataforma/Red/Enmarcador.h"
#include "Plataforma/Red/ErrorDeRed.h"

namespace zv::plataforma {

class InstanciaDeEnmarcador {
 public:
  struct MensajeRecibido {
    std::vector<std::uint8_t> contenido;
    MensajeDeEnmarcador mensaje;
    bool esCompleto;
  };

  explicit InstanciaDeEnmarcador(std::shared_ptr<const DefinicionDeEnmarcador> definicion);
  ~InstanciaDeEnmarcador();
  InstanciaDeEnmarcador(const InstanciaDeEnmarcador&) = delete;
  InstanciaDeEnmarcador& operator=(const InstanciaDeEnmarcador&) = delete;

  // ---- For the framer --------------------------------------------------
  // Offers the buffered input to `analizar` when at least `minimo` bytes are
  // there (at most `maximo` of them), else calls it with nothing. `analizar`
  // gets (bytes or nullopt, whether the input has ended) and returns how
  // many bytes it consumed. True when the minimum was there.
  template <class F>
  bool analizarEntrada(std::size_t minimo, std::size_t maximo, F&& analizar) {
    const auto hay = disponibles();
    if (hay.size() < minimo || hay.empty()) {
      analizar(std::optional<std::span<const std::uint8_t>>(), entradaTerminada_);
      return false;
    }
    const auto tomados = hay.first(std::min(hay.size(), maximo));
    consumir(analizar(std::optional<std::span<const std::uint8_t>>(tomados), entradaTerminada_));
    return true;
  }
  // Hands the next `longitud` input bytes to the application as one message.
  // True when they were all there; otherwise the message is completed as the
  // rest arrives, and the framer is called again after that.
  bool entregarEntradaSinCopiar(std::size_t longitud, MensajeDeEnmarcador mensaje, bool esCompleto);
  void marcarListo() noexcept { lista_ = true; }
  // Fails the connection; without an error, with a generic one.
  void marcarFallido(std::optional<ErrorDeRed> error);
  void escribirSalida(std::span<const std::uint8_t> bytes);
  // Passes the next `longitud` bytes of the message being framed on to the
  // output. Throws ErrorDeRed (EINVAL) when the message has fewer left; a
  // framer that lets it through fails the connection (see enviar).
  void escribirSalidaSinCopiar(std::size_t longitud);

  // ---- For the connection ----------------------------------------------
  // Starts the framer; true when it is ready at once.
  bool arrancar();
  bool lista() const noexcept { return lista_; }
  // Received bytes are cut straight from `bytes`; only what the framer
  // leaves unread (part of a header, or the part of a message that has come
  // so far) is kept.
  void alimentar(std::span<const std::uint8_t> bytes);
  // The peer closed its side: an unfinished message is dropped.
  void terminarEntrada();
  // Frames one message. A framer that throws fails the connection instead.
  void enviar(std::vector<std::uint8_t> contenido, const MensajeDeEnmarcador& mensaje, bool esCompleto);

  std::deque<MensajeRecibido>& recibidos() noexcept { return recibidos_; }
  // The framed output produced so far, in order.
  std::vector<std::vector<std::uint8_t>> tomarSalida() { return std::exchange(salida_, {}); }
  bool fallida() const noexcept { return fallida_; }
  const std::optional<ErrorDeRed>& fallo() const noexcept { return fallo_; }
  // Bytes held for an unfinished message or header.
  std::size_t retenidos() const noexcept;
  // Memory held for them, capacity included: for an unfinished message,
  // never more than its announced length.
  std::size_t memoriaRetenida() const noexcept;
  // Stops the framer and cleans it up (once).
  void detener();

 private:
  // What the framer may read now: the bytes kept from earlier reads when
  // there are any, else the read being cut.
  std::span<const std::uint8_t> disponibles() const noexcept {
    if (inicio_ < entrada_.size()) return std::span<const std::uint8_t>(entrada_).subspan(inicio_);
    return vista_;
  }
  void consumir(std::size_t n);
  std::vector<std::uint8_t> extraer(std::size_t n);
  // Appends to the message being completed bytes it still lacks.
  void completarEnCurso(std::span<const std::uint8_t> bytes);
  void procesar(bool trasEntrega);
  // Drops the consumed part of `entrada_` and, when it has grown far beyond
  // what it holds, its spare capacity.
  void compactar();
  void fallarPorExcepcion();

  std::shared_ptr<const DefinicionDeEnmarcador> definicion_;
  std::unique_ptr<ImplementacionDeEnmarcador> implementacion_;
  std::vector<std::uint8_t> entrada_;
  std::size_t inicio_ = 0;
  std::span<const std::uint8_t> vista_;
  std::size_t necesita_ = 0;
  bool entradaTerminada_ = false;
  std::optional<MensajeRecibido> enCurso_;
  std::size_t faltan_ = 0;
  std::deque<MensajeRecibido> recibidos_;
  std::vector<std::uint8_t>* saliente_ = nullptr;
  std::size_t longitudSaliente_ = 0;
  std::size_t desplazamientoSaliente_ = 0;
  std::vector<std::vector<std::uint8_t>> salida_;
  bool lista_ = false;
  bool fallida_ = false;
  bool detenida_ = false;
  std::optional<ErrorDeRed> fallo_;
};

}  // namespace zv::plataforma
