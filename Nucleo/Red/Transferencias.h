#pragma once
// File transfer between the two ends of a session over the "archivos" data
// channel; the same engine serves the host and the viewers. Receiver-driven:
// the offering end announces names and sizes under an offer id; the
// receiving end makes a fresh folder and asks for one file at a time; the
// offering end streams it in pieces of at most 60000 bytes, waiting while
// the channel holds more than 1 MiB, and ends it with a completion; after
// the last file the receiver hands the intact ones to its owner.
//
// Made with std::make_shared. Any thread may call it. Messages are handled
// one at a time on a message-loop task; each requested file is sent by a
// task of its own. The lock guards all state and is never held while
// sending, waiting, writing a piece or calling `destino` or `alRecibir`.
//
// A received file that cannot be created, written or closed whole is
// removed and never reported as received; the next file still comes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Nucleo/Protocolo/ArchivoOfrecido.h"
#include "Nucleo/Protocolo/Mensaje.h"
#include "Nucleo/Red/CanalDeControl.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Fundacion/ManijaDeArchivo.h"

namespace zv {

class Transferencias : public std::enable_shared_from_this<Transferencias> {
 public:
  // Where received offers go; called once per accepted offer, on the
  // message loop.
  using Destino = std::function<std::filesystem::path()>;
  // The intact files of a finished reception, in offer order; called on
  // the message loop, never on the main thread.
  using AlRecibir = std::function<void(std::vector<std::filesystem::path>)>;

  static constexpr std::size_t tamanoDePedazo = 60000;

  explicit Transferencias(Destino destino);
  Transferencias(const Transferencias&) = delete;
  Transferencias& operator=(const Transferencias&) = delete;

  // The folder received files go to on this machine: "ZV Vesk" in the
  // user's Downloads folder, or in the temporary folder without one. Each
  // offer then gets a new folder inside, named by a UUID.
  static std::filesystem::path carpetaDeRecibidos();

  // Starts handling the messages of the "archivos" channel.
  void conectar(std::shared_ptr<CanalDeControl> canal);
  // The owner's completion callback (any thread; it may be replaced).
  void fijarAlRecibir(AlRecibir alRecibir);
  // Offers the regular files among `urls` (others are left out); true when
  // the offer was sent. Without an open channel the offer is still recorded
  // (it replaces the earlier one) and its id is used up.
  bool ofrecer(const std::vector<std::filesystem::path>& urls);
  // Stops receiving and sending: tasks are cancelled (a file being sent is
  // completed as failed), partial files stay where they are.
  void cerrar();

 private:
  // One offer of the peer being received.
  struct Recepcion {
    std::vector<ArchivoOfrecido> archivos;
    std::filesystem::path carpeta;
    std::size_t indice = 0;  // the file being requested now
    // Shared with the writer of a piece, so the descriptor outlives a
    // concurrent close.
    std::shared_ptr<plataforma::ManijaDeArchivo> manija;
    std::optional<std::filesystem::path> actual;  // where the current file goes
    bool fallido = false;                         // the current file will not be intact
    std::vector<std::filesystem::path> listos;
  };

  void recibir(const Mensaje& mensaje);
  void aceptarOferta(std::uint32_t id, std::vector<ArchivoOfrecido> archivos);
  void pedirArchivo(std::uint32_t id);
  void escribirPedazo(const Mensaje::PedazoDeArchivo& pedazo);
  void enviarArchivo(std::uint32_t id, std::uint8_t indice);
  void archivoTerminado(std::uint32_t id, std::uint8_t indice, bool bien);
  void agregarTarea(plataforma::Tarea tarea);

  const Destino destino_;
  mutable std::mutex candado_;
  std::shared_ptr<CanalDeControl> canal_;
  std::map<std::uint32_t, std::vector<std::filesystem::path>> ofrecidos_;  // the latest offer only
  std::uint32_t siguiente_ = 1;
  std::map<std::uint32_t, Recepcion> recepciones_;
  std::vector<plataforma::Tarea> tareas_;
  AlRecibir alRecibir_;
};

}  // namespace zv
