#pragma once
// File transfer between the two ends of a session over the "archivos" data
// channel; the same engine serves the host and the viewers. Receiver-driven:
// the offering end announces names and sizes under an offer id; the
// receiving end makes a fresh folder and asks for one file at a time; the
// offering end streams it in pieces of at most 60000 bytes (fewer when the
// peer takes smaller messages), waiting while the channel holds more than
// 1 MiB, and ends it with a completion, failed when a piece did not go; after
// the last file the receiver hands the intact ones to its owner.
//
// Made with std::make_shared. Any thread may call it. Messages are taken
// one at a time by a message-loop task, which never waits for the disk:
// received pieces and each file's completion go, in order, to a writer that
// runs on `escritura` one at a time; that writer also closes and removes
// received files, asks for the next file and calls `alRecibir`. Each
// requested file is sent by a task of its own. The lock guards all state
// and is never held while sending, waiting, writing a piece, closing or
// removing a received file (freeing a large one takes long, and WebRTC's
// thread takes the lock for every message), or calling `destino` or
// `alRecibir`.
//
// A received file that cannot be created, written or closed whole is
// removed and never reported as received; the next file still comes. The
// bytes of received pieces are counted from the moment the channel hands
// them over until they are written: at most `limiteSinEscribir` wait in
// all. When a piece would pass that bound, the reception holding the most
// lets go of its current file, as on a failed write, so one slow file never
// makes another fail for bytes it does not hold. At most
// `limiteDeRecepciones` offers are received and `limiteDeEnvios` files sent
// at a time; more are refused with a log line. A message the channel does
// not take is reported in the log, and an offer not sent is not reported as
// sent. Once closed, nothing still queued is acted upon and no `alRecibir`
// runs any more; what waits to be written goes then, and when the channel
// closes, what waits of a file that can no longer be completed.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Nucleo/Protocolo/ArchivoOfrecido.h"
#include "Nucleo/Protocolo/Mensaje.h"
#include "Nucleo/Red/CanalDeControl.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Fundacion/ManijaDeArchivo.h"

namespace zv {

class Transferencias : public std::enable_shared_from_this<Transferencias> {
 public:
  // Where received offers go; called once per accepted offer, on the
  // message loop.
  using Destino = std::function<std::filesystem::path()>;
  // The intact files of a finished reception, in offer order; called by
  // the writer, never on the main thread.
  using AlRecibir = std::function<void(std::vector<std::filesystem::path>)>;

  // The largest piece sent; smaller when the peer takes smaller messages.
  static constexpr std::size_t tamanoDePedazo = 60000;
  // Received bytes waiting to be written, at most, over all receptions;
  // each waiting piece also counts `costoDeEspera` for its bookkeeping.
  static constexpr std::size_t limiteSinEscribir = 32u << 20;
  static constexpr std::size_t costoDeEspera = 128;
  // Offers being received, and files being sent, at a time.
  static constexpr std::size_t limiteDeRecepciones = 32;
  static constexpr std::size_t limiteDeEnvios = 32;

  // Received pieces are written on `escritura`, one at a time; a test may
  // pass an executor it runs itself.
  explicit Transferencias(Destino destino, plataforma::Ejecutor escritura = plataforma::grupo());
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
  // the channel took the offer. Without an open channel the offer is still
  // recorded (it replaces the earlier one) and its id is used up; one the
  // channel refused uses up its id and leaves the earlier offer in place.
  bool ofrecer(const std::vector<std::filesystem::path>& urls);
  // Stops receiving and sending: tasks are cancelled (a file being sent is
  // completed as failed), what waits to be written is let go, partial files
  // stay where they are (one that had already failed still goes). Once it returns no `alRecibir` runs: it waits for
  // one under way, unless called from that very call. So `alRecibir` must
  // not wait for a thread that may be closing this.
  void cerrar();

  // Received bytes (with their bookkeeping) taken from the channel and not
  // yet written.
  std::size_t bytesSinEscribir() const;

 private:
  // One offer of the peer being received.
  struct Recepcion {
    std::uint64_t serie = 0;  // tells it from a later reception under the same id
    std::vector<ArchivoOfrecido> archivos;
    std::filesystem::path carpeta;
    std::size_t indice = 0;  // the file being requested now
    // Shared with the writer of a piece, so the descriptor outlives a
    // concurrent close.
    std::shared_ptr<plataforma::ManijaDeArchivo> manija;
    std::optional<std::filesystem::path> actual;  // where the current file goes
    bool fallido = false;                         // the current file will not be intact
    bool terminando = false;                      // its completion waits for the writer
    std::vector<std::filesystem::path> listos;
  };

  // A received file its reception has let go of: the handle to close and,
  // when the file failed, where it is, to remove it.
  struct Desecho {
    std::shared_ptr<plataforma::ManijaDeArchivo> manija;
    std::optional<std::filesystem::path> ruta;
  };

  // What the writer does next: a piece to write, a file to complete, or a
  // file let go of, to close and maybe remove. The last is done whatever
  // becomes of its reception meanwhile, and after cerrar too.
  struct Pendiente {
    std::uint64_t serie = 0;  // of its reception
    std::uint32_t id = 0;
    std::uint8_t indice = 0;
    Bytes datos;
    bool terminar = false;
    bool bien = false;
    std::optional<Desecho> desecho = std::nullopt;
    std::size_t costo() const { return terminar || desecho ? 0 : datos.size() + costoDeEspera; }
  };

  // A piece as the channel handed it over, waiting for the message loop,
  // which meets it where the piece stands in the stream. One let go (or
  // never taken, for want of room) makes its file fail there.
  struct Llegada {
    std::uint32_t id = 0;
    std::uint8_t indice = 0;
    Bytes datos;
    bool perdida = false;
    std::size_t costo() const { return perdida ? 0 : datos.size() + costoDeEspera; }
  };

  // On WebRTC's thread, as `origen` hands a message over: a piece's bytes
  // are counted and kept here, leaving the message in the stream without
  // them.
  bool admitir(const CanalDeControl* origen, Mensaje& mensaje);
  // `admitido`: it passed through admitir.
  void recibir(Mensaje mensaje, bool admitido);
  // The stream of `origen` ended (closed, or the loop was cancelled).
  void canalTerminado(const CanalDeControl* origen);
  void aceptarOferta(std::uint32_t id, std::vector<ArchivoOfrecido> archivos);
  void pedirArchivo(std::uint32_t id);
  void enviarArchivo(std::uint32_t id, std::uint8_t indice);
  void envioTerminado();
  void agregarTarea(plataforma::Tarea tarea);

  // The message loop's side of receiving: queues for the writer. A piece
  // that did not pass through admitir is counted here.
  void recibirPedazo(std::uint32_t id, std::uint8_t indice, Bytes datos, bool contado);
  void tomarLlegada(const Mensaje::PedazoDeArchivo& pedazo);
  void archivoPerdido(std::uint32_t id, std::uint8_t indice);
  void recibirTerminacion(std::uint32_t id, std::uint8_t indice, bool bien);
  // The writer's side, in the order queued; started when something waits
  // and no writer is queued or running.
  void despertarEscritura();
  void escribirPendientes();
  void escribirPedazo(const Pendiente& pedazo);
  static void desechar(Desecho desecho);
  // Under the lock: the writer does desechar() next, ahead of anything
  // waiting and after a write it may be doing; the caller wakes it.
  void desecharLuego(Desecho desecho);
  void archivoTerminado(const Pendiente& terminacion);
  // Under the lock: the reception `p` belongs to, while `p`'s file is its
  // current one.
  Recepcion* recepcionDe(const Pendiente& p);
  // Under the lock: drops what waits for the writer from reception `serie`
  // (the pieces of its file `indice` only, when given); files let go of
  // still go.
  void soltarPendientes(std::uint64_t serie, std::optional<std::uint8_t> indice = std::nullopt);
  // Under the lock: room for `costo` more bytes of offer `id`, made by
  // letting go of the current file of whichever reception holds the most;
  // false when that is `id` itself. Adds the files that failed to
  // `fallidos` and sets `despertar` when the writer has something new.
  bool hacerSitio(std::uint32_t id, std::size_t costo, bool& despertar, std::vector<std::string>& fallidos);
  // Under the lock: every byte of offer `id` (of its file `indice` only,
  // when given) still waiting is let go, and the reception's current file,
  // when it is that one, fails now: the writer removes it next. Returns its
  // name, or empty when none failed now; sets `despertar` when the writer
  // has something new.
  std::string soltar(std::uint32_t id, std::optional<std::uint8_t> indice, bool& despertar);
  // The log line of a file failed for want of room; nothing for no name.
  static void registrarDesborde(const std::string& nombre);
  void sumar(std::uint32_t id, std::size_t costo);
  void restar(std::uint32_t id, std::size_t costo);
  void restarDelId(std::uint32_t id, std::size_t costo);

  const Destino destino_;
  const plataforma::Ejecutor escritura_;
  mutable std::mutex candado_;
  std::shared_ptr<CanalDeControl> canal_;  // absent before conectar and once closed
  std::map<std::uint32_t, std::vector<std::filesystem::path>> ofrecidos_;  // the latest offer only
  std::uint32_t siguiente_ = 1;
  std::map<std::uint32_t, Recepcion> recepciones_;
  std::uint64_t series_ = 0;  // receptions made so far
  std::vector<plataforma::Tarea> tareas_;
  AlRecibir alRecibir_;
  std::deque<Pendiente> pendientes_;  // for the writer, in arrival order
  std::deque<Llegada> llegadas_;      // for the message loop, in arrival order
  // The cost of `llegadas_`, of `pendientes_` and of the piece being
  // written, in all; per offer id, of what can still be let go.
  std::size_t sinEscribir_ = 0;
  std::map<std::uint32_t, std::size_t> usoPorId_;
  bool escribiendo_ = false;  // a writer is queued or running
  std::size_t envios_ = 0;    // sending tasks not yet ended
  // A refusal was logged since the count last went down: one line per run
  // of refusals, so a peer that insists does not fill the log.
  bool ofertasRechazadas_ = false;
  bool pedidosRechazados_ = false;

  // Held while a finished reception is reported, so that cerrar can wait
  // for a report under way; the thread reporting, so that a cerrar called
  // from `alRecibir` does not wait for itself.
  std::mutex candadoDelAviso_;
  std::atomic<std::thread::id> hiloDelAviso_{};
};

}  // namespace zv
