#pragma once
// One viewer's session on the host. The server makes one for each valid
// greeting, asks it for a complete WebRTC offer and, once the viewer has
// answered, connects it: from then on the session owns the peer connection
// with its tracks and data channels, the file transfer, the screen capture,
// the input injector, the extra screens, the virtual displays, the privacy
// objects, the keep-awake assertion, the watchers and its tasks, and it
// reports its end once, with a reason, through the handler the server gave.
// Closing is always explicit (cerrar) and runs once.
//
// Threads: the offer and the connection run on the server's handshake task,
// before the loops exist. The loops run as tasks on the shared pool, each
// holding the session weakly; the greeting runs on WebRTC's signalling
// thread; the watchers, the display steps and the privacy objects live on
// the main thread. `candado` guards the variable fields and is held only for
// a single read or write, never while calling a WebRTC object or another
// component (capture requests are made with it held); it is taken before a
// capture's `candadoDelFormato` and never together with an extra screen's
// lock. `control` and `canalDeArchivos` are written only while the offer is
// prepared and read afterwards without the lock. `bloqueoLocal`, `cortina`,
// `pantallaVirtual` and `pantallaAnterior` belong to the main thread.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Anfitrion/Pantallas/CapturaDePantalla.h"
#include "Anfitrion/Pantallas/FuenteDePantalla.h"
#include "Anfitrion/Pantallas/PantallaExtra.h"
#include "Anfitrion/Pantallas/PantallaVirtual.h"
#include "Nucleo/Protocolo/Mensaje.h"
#include "Nucleo/Protocolo/PedidoDePantalla.h"
#include "Nucleo/Protocolo/Preferencias.h"
#include "Nucleo/Red/CanalDeControl.h"
#include "Nucleo/Red/ConexionWebRTC.h"
#include "Nucleo/Red/Transferencias.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Concurrencia/Flujo.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Geometria/Geometria.h"
#include "Plataforma/Video/BuferDePixeles.h"
#include "api/media_stream_interface.h"
#include "api/rtp_sender_interface.h"
#include "api/scoped_refptr.h"

namespace zv {

class BloqueoLocal;
class CortinaDePrivacidad;
class Despierta;
class DictadoDeLaMac;
class InyectorDeEntrada;
class Vigias;
class VigiaDelPuntero;
class VigiaDeApps;
class VigiaDelFoco;
class VigiaDelTeclado;

// Lets one action happen once, whichever thread asks first.
class UnaVez final {
 public:
  // True for the first caller only.
  bool primeraVez();

 private:
  std::mutex candado;
  bool hecho = false;
};

class SesionDelAnfitrion final : public std::enable_shared_from_this<SesionDelAnfitrion> {
 public:
  // Ends the session with a reason; runs once, from any thread.
  using Terminar = std::function<void(const std::string& motivo)>;

  struct AjustesDePantalla {
    std::int64_t escala = 100;  // desktop scale, percent
    std::uint8_t bits = 0;      // BitDeAjustesDePantalla
    bool operator==(const AjustesDePantalla&) const = default;
  };

  // The reasons the session's own loops end it with.
  static constexpr const char* motivoCanalCerrado = "el visor cerró el canal de control";
  static constexpr const char* motivoConexionCaida = "la conexión se cayó o se cerró";
  static std::string motivoSinReconexion();
  static std::string motivoSinLatido();
  static std::string motivoSinConectar();

  // Before the greeting: 223 with the viewer's microphone, else 95; then 7.
  static constexpr std::uint8_t capacidades = 95;
  static constexpr std::uint8_t capacidadesConMicrofono = 223;
  static constexpr std::uint8_t masCapacidades = 7;

  // How long a private session's screen lock waits before the curtain
  // and the input lock come down.
  static constexpr std::chrono::milliseconds esperaDelBloqueo{800};
  // The window in which capture stops are counted.
  static constexpr std::chrono::seconds ventanaDeDetenciones{60};

  // The tracks, channels and extra screens on the host factory; nothing is
  // started. Cannot fail.
  static std::shared_ptr<SesionDelAnfitrion> crear(std::string nombreDelVisor);
  ~SesionDelAnfitrion();
  // Sessions of this process not yet destroyed: a closed one lives until
  // its teardown, part of which waits on the main thread, has run.
  static std::size_t vivas() noexcept;
  SesionDelAnfitrion(const SesionDelAnfitrion&) = delete;
  SesionDelAnfitrion& operator=(const SesionDelAnfitrion&) = delete;

  // --- Offer (the handshake task, once) --------------------------------
  // The complete offer's SDP. Throws ErrorDeConexion or ErrorDeWebRTC.
  plataforma::Asincrono<std::string> prepararOferta();
  // Where received files go: "ZV Vesk" in Downloads, else in the temporary
  // folder; not created here.
  static std::filesystem::path carpetaDeRecibidos();

  // --- Connection --------------------------------------------------------
  // Applies the answer and starts the session: watchers, file transfer, the
  // greeting, the loops and the first capture; `alTerminar` is called once
  // when the session ends. Throws what applying the answer throws, before
  // anything is started. False when the session was closed meanwhile:
  // then nothing was left running and no end is reported.
  plataforma::Asincrono<bool> conectar(std::string respuesta, std::function<void()> alTerminar);
  // On "control" when there is one; lost otherwise. Any thread.
  void enviar(const Mensaje& mensaje) const;
  // The greeting when "control" opens (WebRTC's signalling thread).
  void saludarAlVisor();
  // `pantalla` with the main capture's pixel size, when there is a capture.
  void enviarPantalla();
  // Main thread: the pointer watcher sends its shape and place again.
  void reiniciarPuntero();
  // Main thread: the front app, focused field and layout go out again.
  void reenviarEstado();
  // The capture format of the screen that receives input, if captured.
  std::optional<CapturaDePantalla::Formato> formatoActivo();
  // The body of `terminar`: logs the reason and calls the end handler, the
  // first time only.
  static void terminarUnaVez(UnaVez& unaVez, const std::function<void()>& alTerminar, const std::string& motivo);

  // The loops; each holds the session weakly and strongly only what it
  // reads from and its `terminar`.
  static plataforma::Asincrono<void> escucharControl(std::weak_ptr<SesionDelAnfitrion> sesion,
                                                     std::shared_ptr<CanalDeControl> control, Terminar terminar);
  static plataforma::Asincrono<void> vigilarPantallas(std::weak_ptr<SesionDelAnfitrion> sesion);
  // `eventos` must outlive the loop (the session's task holds its connection).
  static plataforma::Asincrono<void> escucharConexion(std::weak_ptr<SesionDelAnfitrion> sesion,
                                                      plataforma::Flujo<ConexionWebRTC::Evento>& eventos,
                                                      Terminar terminar);
  static plataforma::Asincrono<void> escucharEntrada(std::weak_ptr<SesionDelAnfitrion> sesion,
                                                     std::shared_ptr<CanalDeControl> canal);
  static plataforma::Asincrono<void> esperarReconexion(Terminar terminar);
  static plataforma::Asincrono<void> latir(std::weak_ptr<SesionDelAnfitrion> sesion, Terminar terminar);
  static plataforma::Asincrono<void> esperarConexion(std::shared_ptr<ConexionWebRTC> conexion,
                                                     plataforma::Instante inicio, Terminar terminar);

  // --- Messages from the viewer -----------------------------------------
  // One message from "control" or an "entrada" channel; never throws.
  void recibir(const Mensaje& mensaje);

  // --- Capture -------------------------------------------------------------
  // With `candado` held: a new capture request. Only the newest is
  // applied, once it is 0.1 s old and 0.1 s after the previous application
  // ended; one task (`recaptura`) serves them all, so the ones it replaced
  // neither wait nor cost anything.
  void pedirCaptura();
  // The task: request `numero` is applied at `hasta` unless a newer one
  // came, and so on while requests keep coming.
  static plataforma::Asincrono<void> recapturar(std::weak_ptr<SesionDelAnfitrion> sesion, std::int64_t numero,
                                                plataforma::Instante hasta);
  // True when the viewer must be told the capture's size again.
  plataforma::Asincrono<bool> aplicarPedidos();
  plataforma::Asincrono<bool> configurarCaptura(CapturaDePantalla::Ajustes ajustes,
                                                std::optional<plataforma::Tamano> tamano, std::int64_t cuadros,
                                                std::shared_ptr<CapturaDePantalla> actual);
  void adaptarFuente(const CapturaDePantalla::Formato& formato, std::int64_t cuadros);
  void ajustarCuadros(std::int64_t cuadros);
  static void entregarCuadro(const std::weak_ptr<SesionDelAnfitrion>& sesion, const CapturadorDePantalla& capturador,
                             std::shared_ptr<plataforma::BuferDePixeles> pixeles, std::int64_t nanosegundos);
  void capturaDetenida(const std::string& motivo);
  // With `candado` held: a new injector for the main capture's frame.
  void renovarInyector(const CapturaDePantalla::Formato& formato);

  // --- Screens: the main capture's path, extra screens, the active screen ---
  // The main screen the viewer asks for, resolved: pixel size (0 × 0 = the
  // Mac's own), factor (above 1: HiDPI) and frame rate.
  struct PedidoVirtual {
    plataforma::Tamano pixeles;
    std::int64_t factor = 1;
    std::int64_t cuadros = 60;
  };
  // A virtual display ready to capture; `reacomodo`: the viewer was told
  // the screen is being rearranged and must hear that it is over.
  struct PantallaPreparada {
    std::uint32_t id = 0;
    std::int64_t cuadros = 60;
    bool reacomodo = false;
  };
  plataforma::Asincrono<std::optional<PantallaPreparada>> prepararPantallaVirtual(std::optional<PedidoVirtual> pedido);
  // Main thread: the session's display changed in place, from the pool or
  // new; nothing when none can be had (pantallaVirtual untouched then).
  std::shared_ptr<PantallaVirtual> obtenerPantallaVirtual(std::int64_t factor, std::int64_t cuadros,
                                                          std::int64_t escala, plataforma::Tamano pixeles);
  // Main thread: the monitors back now; the session's display goes once the
  // capture has left it.
  void restaurarMonitoresAhora();
  // The sender's bit rate limit from the viewer's maximum, in kbit/s.
  void ajustarTasaDeBits(std::uint32_t kbps);
  // 0, or anything from 100 000 kbit/s up: 100 000 000 bit/s.
  static int tasaEnBits(std::uint32_t kbps);
  // Input goes to screen `indice` (0 main, 1 to 3 extra), with a new
  // injector when it changes or `forzar`.
  void cambiarPantallaActiva(std::uint8_t indice, bool forzar);
  void atenderPedidoDePantalla(const PedidoDePantalla& pedido);
  void aplicarPedidoExtra(std::uint8_t indice);
  void aplicarAjustesDePantalla(std::uint16_t escala, std::uint8_t bits);
  // An extra screen's debounced request applied: its display, capture and
  // sender, or the screen switched off.
  plataforma::Asincrono<void> ponerPantallaExtra(std::shared_ptr<PantallaExtra> extra,
                                                 std::optional<PantallaExtra::Pedida> pedida);
  // The apply step handed to the extra screens; holds the session weakly.
  PantallaExtra::Aplicar aplicadorDeExtras();
  // The message rows of the screens, the pause and the 10-bit capability.
  void recibirPausa(bool pausa);
  void recibirTamanoDelVisor(std::uint32_t ancho, std::uint32_t alto);
  void recibirPedidoDePantalla(const PedidoDePantalla& pedido);
  void anotarDiezBits(std::uint8_t capacidades);

  // --- Teardown ------------------------------------------------------------
  // Stops everything the session started; the display and privacy work
  // goes to the main thread. Any thread; the second call does nothing.
  void cerrar();
  // Main thread: Control-Command-Q from the HID state, then the pause that
  // lets the lock take hold.
  static plataforma::Asincrono<void> bloquearLaMac();
  // With `candado` held: records a capture stop at `ahora`; the stops of the
  // last minute, this one included, and `terminar`.
  std::pair<std::size_t, Terminar> contarDetencion(plataforma::Instante ahora);
  // The same over a list: drops the stops a minute old or older, adds this
  // one and answers how many are left.
  static std::size_t contarEn(std::vector<plataforma::Instante>& detenciones, plataforma::Instante ahora);

  // --- What the viewer can do and how it wants the session -------------
  // The watchers a capability byte asks for, each started once.
  void iniciarVigiasDelVisor(std::uint8_t capacidades);
  void iniciarAppsYFoco();
  void iniciarDistribucion();
  // The preferences row: stores them, logs them, switches the sound track,
  // recaptures when the picture changed, and hands privacy and the
  // clipboard switch to the main thread. Dropped once the session closed.
  void atenderPreferencias(const Preferencias& nuevas);
  // The log line of a preferences record.
  static std::string textoDePreferencias(const Preferencias& p);
  // Main thread steps; each finds nothing to do once its object is gone.
  void declararActividad();
  void iniciarDictado();
  void enviarAppsAbiertas();
  void traerAppAlFrente(const std::string& identificador);
  // Main thread: privacy, then the clipboard switch.
  plataforma::Asincrono<void> aplicarPreferencias(Preferencias p);
  // Main thread. On: the input lock and the curtain (which follows the
  // screens), then a capture that leaves the curtain out. Off: both come
  // down, and the Mac stays unlocked. Nothing once closed.
  plataforma::Asincrono<void> aplicarPrivacidad(bool encendida);
  // The rows for apps and dictation: their main-thread step, started.
  void pedirAppsAbiertasEnPrincipal();
  void traerAppAlFrenteEnPrincipal(std::string identificador);
  void iniciarDictadoEnPrincipal();
  // Every extra screen the viewer asked for, applied again (new density, new
  // curtain windows to leave out).
  void volverAPedirExtras();
  // Starts `cuerpo` on the main thread holding the session weakly; it does
  // not run once the session is gone or closed.
  void enElPrincipal(std::function<void(SesionDelAnfitrion&)> cuerpo);

  // Main thread: the viewer's virtual display becomes the Mac's only screen
  // (the physical monitors off or mirrored), on this session's account.
  void apagarOEspejarMonitores(std::uint32_t pantalla);

  // --- Fields ----------------------------------------------------------------
  const std::string nombreDelVisor;
  const std::shared_ptr<ConexionWebRTC> conexion;
  const rtc::scoped_refptr<FuenteDePantalla> fuente;
  const std::shared_ptr<CapturadorDePantalla> capturador;
  const rtc::scoped_refptr<webrtc::VideoTrackInterface> pista;
  const rtc::scoped_refptr<webrtc::AudioTrackInterface> pistaDeSonido;  // null when no sound is sent
  mutable std::mutex candado;
  std::shared_ptr<CanalDeControl> control;
  plataforma::Instante ultimoDelVisor;
  bool visorConLatido = false;
  std::shared_ptr<CanalDeControl> canalDeArchivos;
  const std::shared_ptr<Transferencias> transferencias;
  std::shared_ptr<CapturaDePantalla> captura;
  std::shared_ptr<InyectorDeEntrada> inyector;
  bool pausada = false;
  std::optional<plataforma::Tamano> tamanoPedido;
  std::optional<PedidoDePantalla> pedidoPrincipal;
  std::map<std::uint8_t, PedidoDePantalla> pedidosExtra;
  bool visorConReacomodo = false;
  bool diezBits = false;
  Preferencias preferencias;
  AjustesDePantalla ajustesDePantalla;
  std::unique_ptr<BloqueoLocal> bloqueoLocal;
  std::shared_ptr<CortinaDePrivacidad> cortina;
  std::vector<std::uint32_t> ventanasDeLaCortina;
  std::shared_ptr<PantallaVirtual> pantallaVirtual;
  std::shared_ptr<PantallaVirtual> pantallaAnterior;
  rtc::scoped_refptr<webrtc::RtpSenderInterface> emisor;
  const std::array<std::shared_ptr<PantallaExtra>, 3> extras;
  std::uint8_t activa = 0;
  plataforma::Tarea recaptura;
  std::int64_t peticiones = 0;
  plataforma::Instante ultimaPeticion;
  plataforma::Instante finDeLaRecaptura;  // of the last applied request
  bool recapturando = false;              // `recaptura` still serves requests
  bool cerrada = false;
  std::shared_ptr<Despierta> despierta;
  std::shared_ptr<Vigias> vigias;
  std::shared_ptr<VigiaDelPuntero> vigiaDelPuntero;
  bool visorConAppsYFoco = false;
  std::shared_ptr<VigiaDeApps> vigiaDeApps;
  std::shared_ptr<VigiaDelFoco> vigiaDelFoco;
  bool visorConDistribucion = false;
  std::shared_ptr<VigiaDelTeclado> vigiaDelTeclado;
  std::vector<plataforma::Tarea> tareas;
  Terminar terminar;
  std::vector<plataforma::Instante> detenciones;
  const std::shared_ptr<DictadoDeLaMac> dictado;

  // Whether connecting got as far as the first capture request: only such
  // a session may have virtual displays to keep or monitors to bring back.
  bool conectada() const;

  struct Privado {};
  SesionDelAnfitrion(Privado, std::string nombreDelVisor,
                     const rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>& fabrica);

 private:
  // The steps of conectar, each after the session was checked still open.
  void crearVigias();
  void agregarTarea(plataforma::Tarea tarea);
  bool cerradaAhora() const;

  // The main-thread teardown; holds the session until it is done.
  static plataforma::Asincrono<void> desmontar(std::shared_ptr<SesionDelAnfitrion> sesion,
                                               std::shared_ptr<Vigias> vigias,
                                               std::shared_ptr<VigiaDelPuntero> vigiaDelPuntero,
                                               std::shared_ptr<VigiaDeApps> vigiaDeApps,
                                               std::shared_ptr<VigiaDelTeclado> vigiaDelTeclado);

  // The input rows of the dispatch: the injector to use, or none when the
  // viewer only watches or nothing is captured yet.
  std::shared_ptr<InyectorDeEntrada> inyectorParaEntrada();

  bool conectada_ = false;       // under candado
  std::atomic<bool> saludado_{false};
};

}  // namespace zv
