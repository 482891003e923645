#pragma once
// The server's messages on an RFB connection once the handshake is done:
// framebuffer updates (each rectangle handed to its decoder, one finished
// picture per update), colour maps (dropped), bells, clipboard text in
// its plain and extended forms, fences (answered), and the notice that the
// server can send updates without being asked, which switches continuous
// updates on after the first update.
//
// Used by the connection's task only, one message at a time; it reads from
// the connection's reader, paints into its decoder's framebuffer, and tells
// the connection what happened through `Avisos`, called on that task. The
// counters (encodings met, JPEG rectangles, continuous mode) may be read
// from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Nucleo/VNC/DecodificadorRFB.h"
#include "Nucleo/VNC/LectorRFB.h"
#include "Nucleo/VNC/SaludoRFB.h"
#include "Plataforma/Concurrencia/Asincrono.h"

namespace zv {

class ReceptorRFB {
 public:
  struct Avisos {
    // The server changed the framebuffer's size; the framebuffer is new.
    std::function<void(std::int32_t ancho, std::int32_t alto)> tamano;
    // A new pointer shape: its hot spot and a PNG.
    std::function<void(std::int32_t puntoX, std::int32_t puntoY, std::vector<std::uint8_t> png)> puntero;
    // Clipboard text from the server.
    std::function<void(std::string texto)> portapapeles;
    // An update that changed the picture is complete: deliver the framebuffer.
    std::function<void()> cuadro;
    // The server announced the extended clipboard.
    std::function<void()> portapapelesExtendido;
    // The server asks for the client's clipboard text: the provide message
    // to answer with, or nothing when there is no text to give.
    std::function<std::optional<std::vector<std::uint8_t>>()> pedidoDeTexto;
  };

  ReceptorRFB(LectorRFB& lector, DecodificadorRFB& decodificador, EnvioRFB enviar, Avisos avisos);
  ReceptorRFB(const ReceptorRFB&) = delete;
  ReceptorRFB& operator=(const ReceptorRFB&) = delete;

  // Reads and handles one server message whole. Throws FallaVNC: red when
  // the connection fails, protocolo for a message this client cannot take
  // (an unknown type, an encoding it did not ask for, broken data).
  plataforma::Asincrono<void> recibirMensaje();

  // Encoding numbers met in rectangle headers, known or not.
  std::set<std::int32_t> usadas() const;
  // Tight JPEG rectangles met.
  std::int64_t jpegs() const noexcept { return jpegs_.load(std::memory_order_relaxed); }
  // The server sends updates by itself; no more requests go out.
  bool continuas() const noexcept { return continuas_.load(std::memory_order_relaxed); }

 private:
  plataforma::Asincrono<void> recibirCuadro();
  plataforma::Asincrono<void> recibirTextoDelServidor();
  void recibirPortapapelesExtendido(std::span<const std::uint8_t> bytes);
  plataforma::Asincrono<void> recibirCerca();
  void activarContinuas();

  LectorRFB& lector_;
  DecodificadorRFB& decodificador_;
  const EnvioRFB enviar_;
  const Avisos avisos_;

  bool soportaContinuas_ = false;
  bool primerCuadro_ = true;
  std::atomic<bool> continuas_{false};
  std::atomic<std::int64_t> jpegs_{0};
  mutable std::mutex candado_;  // guards usadas_
  std::set<std::int32_t> usadas_;
};

// EnableContinuousUpdates for the whole framebuffer.
std::vector<std::uint8_t> mensajeDeActivarContinuas(std::int64_t ancho, std::int64_t alto);

}  // namespace zv
