#pragma once
// The host application's one model: what the user interface shows and
// edits (pairing code, sharing state, permissions, addresses, login item,
// lid daemon, sound, name, port, monitor mode, place of the application),
// and the owner of the signalling server, the updates and the 2 s polling.
// Built once at launch by crear(), which brings the whole host up, and kept
// for the life of the process.
//
// Main thread only, except the two static readers of the sound settings,
// which the sessions call from any thread: the session and the monitor
// switch never touch the model, they read the user defaults themselves, so
// a setting applies from the next session.
//
// Observation: every store that changes an observed property announces it
// to the subscribers of observar() with the property's name; an equal store
// announces nothing. The views read the properties again when told.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Anfitrion/App/Actualizaciones.h"
#include "Anfitrion/App/Direcciones.h"
#include "Anfitrion/App/LugarDelEnlazor.h"
#include "Anfitrion/App/Observacion.h"
#include "Anfitrion/Pantallas/MonitoresFisicos.h"
#include "Anfitrion/Sesion/Servidor.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"

namespace zv {

class Anfitrion : public std::enable_shared_from_this<Anfitrion> {
 public:
  // What the sharing is doing.
  struct Estado {
    struct Conectado {
      std::string visor;
      bool operator==(const Conectado&) const = default;
    };
    struct Fallo {
      std::string texto;
      bool operator==(const Fallo&) const = default;
    };
    struct Arrancando {
      bool operator==(const Arrancando&) const = default;
    };
    struct Esperando {
      bool operator==(const Esperando&) const = default;
    };

    Estado(Conectado c) : caso(std::move(c)) {}
    Estado(Fallo f) : caso(std::move(f)) {}
    Estado(Arrancando a) : caso(a) {}
    Estado(Esperando e) : caso(e) {}

    template <class C>
    const C* como() const noexcept {
      return std::get_if<C>(&caso);
    }
    bool operator==(const Estado&) const = default;

    std::variant<Conectado, Fallo, Arrancando, Esperando> caso;
  };

  // The observed properties, as change notices name them.
  enum class Propiedad {
    codigo,
    estado,
    permisoDePantalla,
    permisoDeAccesibilidad,
    direcciones,
    abreAlIniciar,
    tapaCerrada,
    sonidoQueSeManda,
    microfonoDelVisor,
    dispositivoDelMicrofonoDelVisor,
    nombre,
    puerto,
    monitorDuranteSesion,
    lugar,
  };
  using Suscripcion = RegistroDeObservacion<Propiedad>::Suscripcion;

  // User-defaults keys.
  static constexpr const char* claveDelSonido = "sonidoQueSeManda";
  static constexpr const char* claveDelMicrofono = "recibeMicrofono";
  static constexpr const char* claveDelDispositivo = "dispositivoDelMicrofono";
  static constexpr const char* claveDelNombre = "nombre";
  static constexpr const char* claveDelPuerto = "puerto";
  // The keychain account of the pairing code.
  static constexpr std::string_view cuentaDelCodigo = "codigo-de-emparejamiento";
  // The lid daemon's launchd description in the bundle.
  static constexpr const char* listaDeLaTapa = "dev.quillomar.veltan.mac.tapa.plist";
  // How often permissions and addresses are read again.
  static constexpr std::chrono::seconds intervaloDeRevision{2};

  // Builds the model and brings the host up: state, permissions, addresses,
  // registrations, updates, settings, the monitors brought back, the
  // pairing code, the server and the polling. Main thread.
  static std::shared_ptr<Anfitrion> crear();
  ~Anfitrion();
  Anfitrion(const Anfitrion&) = delete;
  Anfitrion& operator=(const Anfitrion&) = delete;

  // --- Read by the sessions, any thread ---------------------------------
  // False only when "sonidoQueSeManda" holds "ninguno"; a missing key sends.
  static bool enviaSonido();
  // The output device for the viewer's microphone ("dispositivoDelMicrofono"),
  // absent when missing or empty (the system's default output).
  static std::optional<std::string> microfonoElegido();

  // The pairing code kept in the keychain; one is made and kept when there
  // is none (or the stored one is empty). When the keychain cannot be read,
  // a code for this run only: the stored one stays for the next launch.
  static std::string codigoDelLlavero();

  // --- Observed properties ----------------------------------------------
  [[nodiscard]] Suscripcion observar(std::function<void(Propiedad)> observador) {
    return registro_.observar(std::move(observador));
  }

  const std::string& codigo() const noexcept { return codigo_; }
  const Estado& estado() const noexcept { return estado_; }
  bool permisoDePantalla() const noexcept { return permisoDePantalla_; }
  bool permisoDeAccesibilidad() const noexcept { return permisoDeAccesibilidad_; }
  const std::vector<Direcciones::Direccion>& direcciones() const noexcept { return direcciones_; }
  bool abreAlIniciar() const noexcept { return abreAlIniciar_; }
  // The lid daemon's service status: 0 not registered, 1 enabled, 2 waits
  // for the user's approval, 3 not found.
  int tapaCerrada() const noexcept { return tapaCerrada_; }
  // "mac" or "ninguno".
  const std::string& sonidoQueSeManda() const noexcept { return sonidoQueSeManda_; }
  bool microfonoDelVisor() const noexcept { return microfonoDelVisor_; }
  // An output device's uid; empty for the system's default output.
  const std::string& dispositivoDelMicrofonoDelVisor() const noexcept { return dispositivoDelMicrofonoDelVisor_; }
  const std::string& nombre() const noexcept { return nombre_; }
  std::uint16_t puerto() const noexcept { return puerto_; }
  MonitoresFisicos::Modo monitorDuranteSesion() const noexcept { return monitorDuranteSesion_; }
  LugarDelEnlazor lugar() const noexcept { return lugar_; }

  // Stores. None restarts the server; the sound, microphone, device and
  // monitor stores write their key every time, `lugar` only on a change
  // (and then tells alCambiarDeLugar).
  void fijarCodigo(std::string valor);
  void fijarEstado(Estado valor);
  void fijarPermisoDePantalla(bool valor);
  void fijarPermisoDeAccesibilidad(bool valor);
  void fijarDirecciones(std::vector<Direcciones::Direccion> valor);
  void fijarAbreAlIniciar(bool valor);
  void fijarTapaCerrada(int valor);
  void fijarSonidoQueSeManda(std::string valor);
  void fijarMicrofonoDelVisor(bool valor);
  void fijarDispositivoDelMicrofonoDelVisor(std::string valor);
  void fijarNombre(std::string valor);
  void fijarPuerto(std::uint16_t valor);
  void fijarMonitorDuranteSesion(MonitoresFisicos::Modo valor);
  void fijarLugar(LugarDelEnlazor valor);

  // --- Operations --------------------------------------------------------
  // The settings' name field: trimmed of spaces and tabs (not line breaks);
  // a blank or unchanged name does nothing, else it is kept and the server
  // restarted under it.
  void cambiarNombre(std::string_view texto);
  // The settings' port field: 1023 or less, or unchanged, does nothing;
  // else it is kept and the server restarted on it.
  void cambiarPuerto(std::uint16_t numero);
  // "Cambiar código…": a new code, kept in the keychain, and the server
  // restarted with it, so viewers paired with the old code are refused.
  // When the keychain does not take it, the old code stays in force and the
  // state tells why; returns whether the code changed.
  bool cambiarCodigo();
  // The status line: the state's text, localized.
  std::string textoDelEstado() const;

  // Stops the running server (closing its session) and starts a new one
  // with the current code, name and port.
  void reiniciarServidor();
  // The server's notices, from its tasks (any thread): handed on to the
  // main thread while the model lives.
  void avisoDelServidor(const Servidor::Aviso& aviso);
  // On the main thread: the state, and whether an update may install.
  void recibirAviso(const Servidor::Aviso& aviso);
  // Every intervaloDeRevision, both permissions and the address list again.
  void arrancarRevision();
  // The application is quitting: the watcher helper stops and the monitors
  // come back; the session and the server go with the process.
  void alTerminar();
  // The login-item and lid toggles: (un)register, then read the status back.
  void cambiarAbreAlIniciar(bool valor);
  void cambiarTapaCerrada(bool valor);

  // --- Not observed ------------------------------------------------------
  // The running server; none before the first start and after a failed one.
  std::shared_ptr<Servidor> servidor;
  std::unique_ptr<Actualizaciones> actualizaciones;
  plataforma::Tarea revision;
  // Set by the presence; called after `lugar` changed.
  std::function<void(LugarDelEnlazor)> alCambiarDeLugar;

  struct Privado {};
  explicit Anfitrion(Privado);

 private:
  // Whether the server holds a session that is not closed.
  bool hayUnaSesionViva() const;
  // A notice of the server of restart `generacion`; others' are dropped.
  void recibirAvisoDe(std::uint64_t generacion, const Servidor::Aviso& aviso);
  void avisar(Propiedad p) const { registro_.avisar(p); }

  std::string codigo_;
  // The records every server of this model has taken (and earlier runs).
  std::shared_ptr<MemoriaDeFirmas> firmas_;
  Estado estado_ = Estado::Arrancando{};
  bool permisoDePantalla_ = false;
  bool permisoDeAccesibilidad_ = false;
  std::vector<Direcciones::Direccion> direcciones_;
  bool abreAlIniciar_ = false;
  int tapaCerrada_ = 0;
  std::string sonidoQueSeManda_ = "mac";
  bool microfonoDelVisor_ = false;
  std::string dispositivoDelMicrofonoDelVisor_;
  std::string nombre_;
  std::uint16_t puerto_ = 0;
  // The port the server listens on: the stored one, or the default.
  std::uint16_t puertoEnUso() const noexcept { return puerto_ != 0 ? puerto_ : puertoDePresentacion; }
  MonitoresFisicos::Modo monitorDuranteSesion_ = MonitoresFisicos::Modo::apagar;
  LugarDelEnlazor lugar_ = LugarDelEnlazor::barra;

  // Counts restarts, so that a stopped server's notices are told apart.
  std::uint64_t generacion_ = 0;
  std::optional<plataforma::CentroDeNotificaciones::Observador> alTerminarObservador_;
  RegistroDeObservacion<Propiedad> registro_;
};

}  // namespace zv
