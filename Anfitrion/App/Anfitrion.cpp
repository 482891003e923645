/*
 * Keeps the host's state on the main thread and runs the signalling server from it. crear() builds
 * the model in two steps, because the quit observer, the server's notices and the polling need
 * weak pointers, which exist only once a shared_ptr owns the object. A new name, port or code is
 * kept in the preferences or the keychain, announced to the observers, and followed by
 * reiniciarServidor(). The server's notices come back tagged with a restart number, are posted to
 * the main thread and end in recibirAviso, which sets the state and lets a held update install
 * when no session is open.
 */
#include "Anfitrion/App/Anfitrion.h"

#include <asio/post.hpp>
#include <cerrno>
#include <exception>
#include <mutex>
#include <utility>

#include "Anfitrion/Pantallas/VigiaDeMonitores.h"
#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Nucleo/Red/Escucha.h"
#include "Nucleo/Red/Llavero.h"
#include "Plataforma/AppKit/Aplicacion.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Fundacion/Equipo.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/Fundacion/TextosLocalizados.h"
#include "Plataforma/Pantallas/AvisosDePantallas.h"
#include "Plataforma/Servicios/Permisos.h"
#include "Plataforma/Servicios/ServicioDeApp.h"

namespace zv {

namespace {

namespace pl = plataforma;

pl::PreferenciasDelUsuario& preferencias() { return pl::PreferenciasDelUsuario::estandar(); }
const Diario& diario() { return RegistroNucleo::diario(); }

// Kept for the process, as the system keeps a service object.
const pl::ServicioDeApp& servicioDeLaTapa() {
  static const pl::ServicioDeApp servicio = pl::ServicioDeApp::demonio(Anfitrion::listaDeLaTapa);
  return servicio;
}

// An empty string counts as missing at both steps, so the result is never empty.
std::string nombreGuardado() {
  if (auto nombre = preferencias().texto(Anfitrion::claveDelNombre); nombre && !nombre->empty()) return *nombre;
  if (auto equipo = pl::nombreDelEquipo(); equipo && !equipo->empty()) return *equipo;
  return "Mac";
}

// 0 or missing is the listener's default port; what no port can be falls
// back to it too, and says so.
std::uint16_t puertoGuardado() {
  // Read as 64 bits and checked before the cast: 70000 cut straight to 16 bits would pass for port
  // 4464.
  const std::int64_t puerto = preferencias().entero(Anfitrion::claveDelPuerto);
  if (puerto >= 1 && puerto <= 65535) return static_cast<std::uint16_t>(puerto);
  if (puerto != 0) {
    diario().error("El puerto guardado " + std::to_string(puerto) + " no es un puerto; se usa " +
                   std::to_string(puertoDePresentacion));
  }
  return puertoDePresentacion;
}

// The panel shows the listener's own text; the log also says which port
// and what the user can do about it.
std::string escuchaFallida(std::uint16_t puerto, const std::string& texto, const pl::ErrorDeRed* error) {
  std::string linea = "No se pudo escuchar en el puerto " + std::to_string(puerto) + ": " + texto;
  // `error` is null when the failure was not a network error. The domain is tested as well as the
  // code, because EADDRINUSE is a POSIX number and means nothing in another domain.
  if (error && error->dominio() == pl::ErrorDeRed::Dominio::posix && error->codigo() == EADDRINUSE)
    return linea + ". Otro programa lo ocupa: elija otro puerto en Configuración › General o cierre ese programa";
  return linea + ". Elija otro puerto en Configuración › General";
}

void anotarAviso(const Servidor::Aviso& aviso, std::uint16_t puerto) {
  if (const auto* c = aviso.como<Servidor::Aviso::Conectado>()) {
    diario().info("Visor conectado: " + c->visor);
  } else if (const auto* f = aviso.como<Servidor::Aviso::Fallo>()) {
    // Only a listener failure carries delEscucha, and only then does the message name the port;
    // other failures are logged with their text alone.
    diario().error(f->delEscucha ? escuchaFallida(puerto, f->texto, &*f->delEscucha) : "Fallo: " + f->texto);
  } else if (aviso.como<Servidor::Aviso::Escuchando>()) {
    diario().info("Esperando visores");
  } else {
    diario().info("Visor desconectado; esperando visores");
  }
}

// Registers the display-reconfiguration callback once per process.
void registrarReconfiguracion() {
  // Without the flag, a second model built in the same process would register the same callback
  // again.
  static bool registrada = false;
  if (registrada) return;
  registrada = true;
  pl::AvisosDePantallas::registrar(&MonitoresFisicos::alReconfigurarPantallas, nullptr);
}

// Hands a notice of the server started as `generacion` to the main thread.
void entregarAviso(std::weak_ptr<Anfitrion> debil, std::uint64_t generacion, Servidor::Aviso aviso,
                   std::function<void(Anfitrion&, std::uint64_t, const Servidor::Aviso&)> recibir) {
  // The notice is owned by the posted work, since the server's reference may end with its call.
  // The model travels as a weak pointer, so a waiting notice neither keeps it alive nor reaches it
  // once destroyed. `recibir` is passed in because this free function cannot name the private
  // recibirAvisoDe, while lambdas written inside members can.
  asio::post(pl::hiloPrincipal(), [debil = std::move(debil), generacion, aviso = std::move(aviso),
                                   recibir = std::move(recibir)] {
    if (auto yo = debil.lock()) recibir(*yo, generacion, aviso);
  });
}

}  // namespace

// --- Read by the sessions ----------------------------------------------------

bool Anfitrion::enviaSonido() { return preferencias().texto(claveDelSonido) != "ninguno"; }

std::optional<std::string> Anfitrion::microfonoElegido() {
  auto uid = preferencias().texto(claveDelDispositivo);
  // The store writes an empty string for the system's default output, so empty has to read as
  // absent.
  if (!uid || uid->empty()) return std::nullopt;
  return uid;
}

// The read has three outcomes: an error, no item, or a string. A missing, empty or undecodable
// item is replaced and the new code saved; any other error gives a code that is never saved.
std::string Anfitrion::codigoDelLlavero() {
  const auto leido = Llavero::leerConEstado(cuentaDelCodigo);
  if (leido && *leido && !(*leido)->empty()) return **leido;
  if (!leido && leido.error() != pl::EstadoDelLlavero::decodificacion) {
    // A failed read is not a missing item: replacing the stored code would
    // lock every paired viewer out for good.
    diario().error("No se pudo leer el código de emparejamiento del llavero (estado " +
                   std::to_string(static_cast<std::int32_t>(leido.error())) +
                   "); se usa uno solo para esta vez");
    return CodigoDeEmparejamiento::nuevo();
  }
  // A missing item, as on a first run, takes neither branch and is replaced without a log line.
  if (!leido) {
    diario().error("El código de emparejamiento del llavero está dañado; se hace uno nuevo");
  } else if (*leido) {
    // An empty code would make a key anyone can compute.
    diario().error("El código de emparejamiento del llavero está vacío; se hace uno nuevo");
  }
  auto nuevo = CodigoDeEmparejamiento::nuevo();
  // A failed save still returns the code, so this run works with it, but the next launch will not
  // find it.
  if (!Llavero::guardar(nuevo, cuentaDelCodigo)) {
    diario().error("No se pudo guardar el código de emparejamiento en el llavero");
  }
  return nuevo;
}

// --- Start-up ------------------------------------------------------------------

Anfitrion::Anfitrion(Privado) {
  // No shared_ptr owns the object yet, so weak_from_this() would be empty here; whatever depends
  // on it waits for crear().
  estado_ = Estado::Arrancando{};
  permisoDePantalla_ = pl::Permisos::grabacionDePantalla();
  permisoDeAccesibilidad_ = pl::Permisos::accesibilidad();
  direcciones_ = Direcciones::direccionesActuales();
  // The login item and the lid daemon are asked of the system and not kept in the preferences, so
  // a change made outside the application shows at the next launch.
  abreAlIniciar_ = pl::ServicioDeApp::appPrincipal().estado() == pl::EstadoDelServicio::habilitado;
  tapaCerrada_ = static_cast<int>(servicioDeLaTapa().estado());
  // Must exist before the first server notice, as recibirAviso uses it without a null check.
  actualizaciones = std::make_unique<Actualizaciones>();

  // The settings, as they were left; initial values announce nothing. A
  // settings file that could not be used is said once, here.
  if (auto problema = preferencias().problema()) diario().error("Preferencias: " + *problema);
  // The fields are set directly because the stores would also write: a missing sound key would
  // turn into a stored "mac" at the first launch.
  sonidoQueSeManda_ = preferencias().texto(claveDelSonido).value_or("mac");
  microfonoDelVisor_ = preferencias().booleano(claveDelMicrofono);
  dispositivoDelMicrofonoDelVisor_ = preferencias().texto(claveDelDispositivo).value_or("");
  nombre_ = nombreGuardado();
  puerto_ = puertoGuardado();
  monitorDuranteSesion_ = MonitoresFisicos::modoEsEspejo() ? MonitoresFisicos::Modo::espejo : MonitoresFisicos::Modo::apagar;
  lugar_ = LugarDelEnlazor::guardado();

  // Monitors an earlier run left off or mirrored come back before anything
  // is served.
  MonitoresFisicos::cancelarRestauracionPendiente();
  MonitoresFisicos::restaurar(0);
  // Registered after the restore, so that at launch the callback is not yet in place while the
  // monitors are being put back.
  registrarReconfiguracion();
  (void)MonitoresFisicos::tamanoDelPrincipal(true);
}

std::shared_ptr<Anfitrion> Anfitrion::crear() {
  auto anfitrion = std::make_shared<Anfitrion>(Privado{});
  std::weak_ptr<Anfitrion> debil = anfitrion;
  // The handler holds a weak pointer: with a strong one the notification centre would keep the
  // model alive, and the destructor that removes the observer would never run.
  anfitrion->alTerminarObservador_ = pl::CentroDeNotificaciones::predeterminado().agregarObservador(
      pl::Aplicacion::notificacionAlTerminar, pl::hiloPrincipal(), [debil](const pl::Notificacion&) {
        if (auto yo = debil.lock()) yo->alTerminar();
      });
  // The order matters from here on: reiniciarServidor() derives the key from codigo_ and hands
  // firmas_ to the server, so both have to be set first.
  anfitrion->codigo_ = codigoDelLlavero();
  // Beside the preferences, for every server this model builds and for
  // the next run.
  const auto& ajustes = preferencias().archivo();
  anfitrion->firmas_ = MemoriaDeFirmas::abrir(
      ajustes ? std::optional(ajustes->parent_path() / "firmas-vistas") : std::nullopt, Servidor::maximoDeFirmas,
      pl::Reloj::fecha());
  // When the listener cannot be built this leaves Estado::Fallo instead of throwing, so crear()
  // still returns a model in which the user can choose another port.
  anfitrion->reiniciarServidor();
  anfitrion->arrancarRevision();
  return anfitrion;
}

Anfitrion::~Anfitrion() {
  if (alTerminarObservador_) pl::CentroDeNotificaciones::predeterminado().quitarObservador(*alTerminarObservador_);
  // The task would also end by itself on finding its weak pointer dead, but only after its current
  // sleep. It is empty when arrancarRevision() never ran.
  if (revision) revision.cancelar();
}

// --- Stores ----------------------------------------------------------------------

namespace {

// Stores `valor`; true when it changed, so the caller announces it.
template <class T>
bool guardar(T& campo, T valor) {
  // Compared before the assignment, which overwrites the old value. An equal value is still moved
  // in, so a pointer into the field's contents must not be kept across a store, even one that
  // announces nothing.
  if (campo == valor) {
    campo = std::move(valor);
    return false;
  }
  campo = std::move(valor);
  return true;
}

}  // namespace

// Changes the model only: called by itself it leaves the keychain and the running server on the
// old code. cambiarCodigo() does all three.
void Anfitrion::fijarCodigo(std::string valor) {
  if (guardar(codigo_, std::move(valor))) avisar(Propiedad::codigo);
}

// Cases are compared with their contents: the same failure text twice is announced once, while
// Conectado with another viewer's name is announced again.
void Anfitrion::fijarEstado(Estado valor) {
  if (guardar(estado_, std::move(valor))) avisar(Propiedad::estado);
}

void Anfitrion::fijarPermisoDePantalla(bool valor) {
  if (guardar(permisoDePantalla_, valor)) avisar(Propiedad::permisoDePantalla);
}

void Anfitrion::fijarPermisoDeAccesibilidad(bool valor) {
  if (guardar(permisoDeAccesibilidad_, valor)) avisar(Propiedad::permisoDeAccesibilidad);
}

void Anfitrion::fijarDirecciones(std::vector<Direcciones::Direccion> valor) {
  if (guardar(direcciones_, std::move(valor))) avisar(Propiedad::direcciones);
}

void Anfitrion::fijarAbreAlIniciar(bool valor) {
  if (guardar(abreAlIniciar_, valor)) avisar(Propiedad::abreAlIniciar);
}

void Anfitrion::fijarTapaCerrada(int valor) {
  if (guardar(tapaCerrada_, valor)) avisar(Propiedad::tapaCerrada);
}

void Anfitrion::fijarSonidoQueSeManda(std::string valor) {
  const bool cambio = guardar(sonidoQueSeManda_, std::move(valor));
  // The field is already new when the notice goes out but the preference is not, so observers
  // should read the property and not the stored key.
  if (cambio) avisar(Propiedad::sonidoQueSeManda);
  // Written even without a change: with the key missing the field already says "mac", and choosing
  // "mac" must still store it.
  preferencias().fijar(claveDelSonido, sonidoQueSeManda_);
}

void Anfitrion::fijarMicrofonoDelVisor(bool valor) {
  if (guardar(microfonoDelVisor_, valor)) avisar(Propiedad::microfonoDelVisor);
  preferencias().fijar(claveDelMicrofono, microfonoDelVisor_);
}

void Anfitrion::fijarDispositivoDelMicrofonoDelVisor(std::string valor) {
  if (guardar(dispositivoDelMicrofonoDelVisor_, std::move(valor))) avisar(Propiedad::dispositivoDelMicrofonoDelVisor);
  preferencias().fijar(claveDelDispositivo, dispositivoDelMicrofonoDelVisor_);
}

// Writes no preference, unlike the sound and monitor stores; cambiarNombre() does that, as
// cambiarPuerto() does for the port.
void Anfitrion::fijarNombre(std::string valor) {
  if (guardar(nombre_, std::move(valor))) avisar(Propiedad::nombre);
}

void Anfitrion::fijarPuerto(std::uint16_t valor) {
  if (guardar(puerto_, valor)) avisar(Propiedad::puerto);
}

void Anfitrion::fijarMonitorDuranteSesion(MonitoresFisicos::Modo valor) {
  if (guardar(monitorDuranteSesion_, valor)) avisar(Propiedad::monitorDuranteSesion);
  // Uses the key and the text form that MonitoresFisicos defines, because the session reads the
  // preference and not this field.
  preferencias().fijar(MonitoresFisicos::claveDelModo, std::string(MonitoresFisicos::texto(monitorDuranteSesion_)));
}

void Anfitrion::fijarLugar(LugarDelEnlazor valor) {
  if (!guardar(lugar_, valor)) return;
  avisar(Propiedad::lugar);
  preferencias().fijar(LugarDelEnlazor::clave, std::string(lugar_.texto()));
  // Runs last, when the field and the preference both hold the new place. Calling an empty
  // function would throw, hence the test.
  if (alCambiarDeLugar) alCambiarDeLugar(lugar_);
}

// --- Operations --------------------------------------------------------------------

void Anfitrion::cambiarNombre(std::string_view texto) {
  // The trimmed text is what gets compared: " Sala " typed over "Sala" is no change and does not
  // cost the connected viewer its session.
  const std::string limpio(recortarBlancos(texto));
  if (limpio.empty() || limpio == nombre_) return;
  fijarNombre(limpio);
  preferencias().fijar(claveDelNombre, limpio);
  reiniciarServidor();
}

void Anfitrion::cambiarPuerto(std::uint16_t numero) {
  // The lowest port accepted here is 1024, while puertoGuardado() takes anything from 1, so a
  // lower port already in the preferences is still used at launch.
  if (numero <= 1023 || numero == puerto_) return;
  fijarPuerto(numero);
  preferencias().fijar(claveDelPuerto, static_cast<std::int64_t>(numero));
  reiniciarServidor();
}

bool Anfitrion::cambiarCodigo() {
  auto nuevo = CodigoDeEmparejamiento::nuevo();
  if (!Llavero::guardar(nuevo, cuentaDelCodigo)) {
    // The next launch would read the old code again: keep it in force now.
    diario().error("No se pudo guardar el código nuevo en el llavero; sigue el anterior");
    return false;
  }
  // The keychain already holds the code at this point, so the model, the restarted server and the
  // next launch agree on it.
  fijarCodigo(std::move(nuevo));
  reiniciarServidor();
  return true;
}

std::string Anfitrion::textoDelEstado() const {
  if (const auto* c = estado_.como<Estado::Conectado>()) return pl::textoLocalizado("Conectado: %@", c->visor);
  if (const auto* f = estado_.como<Estado::Fallo>()) return pl::textoLocalizado("No se pudo compartir: %@", f->texto);
  if (estado_.como<Estado::Arrancando>()) return pl::textoLocalizado("Preparando…");
  // Only Esperando gets this far, and only its text depends on the permissions. A view showing
  // this line therefore has to refresh on both permission properties as well as on the state.
  if (permisoDePantalla_ && permisoDeAccesibilidad_) return pl::textoLocalizado("Lista para conectarse");
  return pl::textoLocalizado("Faltan permisos para compartir la pantalla");
}

// --- The server ----------------------------------------------------------------------

void Anfitrion::reiniciarServidor() {
  // The old server accepts nothing more and closes its session: its viewer
  // must connect again with the current code.
  if (servidor) servidor->detener();
  // Raised once the old server is stopped and before the new one exists. If the old server was
  // started as 3, a notice of its still queued for the main thread carries 3, meets 4 in
  // recibirAvisoDe and is dropped.
  ++generacion_;
  fijarEstado(Estado::Arrancando{});

  const auto llave = CodigoDeEmparejamiento::llave(codigo_);
  const std::uint16_t puerto = puertoEnUso();
  std::unique_ptr<Escucha> escucha;
  try {
    // After a change of name or code this is the same port the old server was using, which is why
    // that one is stopped first.
    escucha = std::make_unique<Escucha>(nombre_, puerto);
  } catch (const std::exception& e) {
    // A stopped server kept here would be stopped again at the next restart.
    servidor.reset();
    // The cast gives null for an exception that is not an ErrorDeRed, and the log line then
    // carries the general advice.
    diario().error(escuchaFallida(puerto, e.what(), dynamic_cast<const pl::ErrorDeRed*>(&e)));
    fijarEstado(Estado::Fallo{e.what()});
    return;
  }
  escucha->iniciar();
  // The callback keeps its own copy of the restart number. Reading generacion_ when a notice
  // arrives would stamp a stopped server's words with the current number, and would do so from the
  // server's thread.
  auto nuevo = Servidor::crear(
      llave, nombre_, std::move(escucha),
      [debil = weak_from_this(), generacion = generacion_](const Servidor::Aviso& aviso) {
        entregarAviso(debil, generacion, aviso, [](Anfitrion& a, std::uint64_t g, const Servidor::Aviso& av) {
          a.recibirAvisoDe(g, av);
        });
      },
      firmas_);
  nuevo->iniciar();
  // Notices sent since iniciar() are still queued, because this function occupies the main thread,
  // so recibirAviso will find the new server here.
  servidor = std::move(nuevo);
}

void Anfitrion::avisoDelServidor(const Servidor::Aviso& aviso) {
  // Takes the number in force at the time of the call, unlike the callback in reiniciarServidor(),
  // so the notice counts as the running server's.
  entregarAviso(weak_from_this(), generacion_, aviso,
                [](Anfitrion& a, std::uint64_t g, const Servidor::Aviso& av) { a.recibirAvisoDe(g, av); });
}

void Anfitrion::recibirAvisoDe(std::uint64_t generacion, const Servidor::Aviso& aviso) {
  // A stopped server's last words (its closed session ending) must not
  // overwrite what the running one said.
  if (generacion != generacion_) return;
  recibirAviso(aviso);
}

void Anfitrion::recibirAviso(const Servidor::Aviso& aviso) {
  // Said once the listener is ready, not when it is asked for: a port that
  // is taken ends in the failure alone.
  if (aviso.como<Servidor::Aviso::Escuchando>())
    diario().info("Servidor en el puerto " + std::to_string(puertoEnUso()) + " como \"" + nombre_ + "\"");
  anotarAviso(aviso, puertoEnUso());
  if (const auto* c = aviso.como<Servidor::Aviso::Conectado>()) {
    fijarEstado(Estado::Conectado{c->visor});
  } else if (const auto* f = aviso.como<Servidor::Aviso::Fallo>()) {
    fijarEstado(Estado::Fallo{f->texto});
  } else {
    // Both a listener that has become ready and a viewer that has left end here.
    fijarEstado(Estado::Esperando{});
  }
  // A refused second viewer or a listener failure is no end of the session
  // in progress: what holds an update back is the session itself.
  actualizaciones->hayUnaSesion = hayUnaSesionViva();
  // Reads only the flag set just above, so that one has to be current first. An update held back
  // during a session is installed from here once the session is closed.
  actualizaciones->instalarSiSePuede();
}

bool Anfitrion::hayUnaSesionViva() const {
  if (!servidor) return false;
  const auto sesion = servidor->sesionActual();
  if (!sesion) return false;
  // `cerrada` is read under the session's own lock. The lock is declared after `sesion` and so is
  // released before that reference goes.
  std::lock_guard bloqueo(sesion->candado);
  return !sesion->cerrada;
}

// --- Polling, quit, registrations ------------------------------------------------

void Anfitrion::arrancarRevision() {
  revision = pl::Tarea::iniciar(pl::hiloPrincipal(), [debil = weak_from_this()]() -> pl::Asincrono<void> {
    // Each round sleeps first, as the constructor has just read the same values. `yo` lives only
    // within one round, so the task never keeps the model alive while it sleeps.
    while (!pl::cancelada()) {
      (void)co_await pl::dormir(intervaloDeRevision);
      // Cancellation may have come during the sleep.
      if (pl::cancelada()) co_return;
      auto yo = debil.lock();
      if (!yo) co_return;
      yo->fijarPermisoDePantalla(pl::Permisos::grabacionDePantalla());
      yo->fijarPermisoDeAccesibilidad(pl::Permisos::accesibilidad());
      auto actuales = Direcciones::direccionesActuales();
      // A failed listing gives an empty list, which counts as a change and is put right by the
      // next round that succeeds.
      if (actuales != yo->direcciones_) yo->fijarDirecciones(std::move(actuales));
    }
  });
}

void Anfitrion::alTerminar() {
  // The watcher would reopen the application once this process is gone.
  quitarVigia();
  MonitoresFisicos::cancelarRestauracionPendiente();
  // With the pending restore cancelled, this one brings the monitors back before the process ends.
  MonitoresFisicos::restaurar(0);
}

void Anfitrion::cambiarAbreAlIniciar(bool valor) {
  const auto servicio = pl::ServicioDeApp::appPrincipal();
  try {
    valor ? servicio.registrar() : servicio.quitarRegistro();
  } catch (const pl::ErrorDeServicio& e) {
    diario().error("No se pudo cambiar el inicio de sesión: " + e.descripcion());
    // This replaces the sharing state, even Conectado, until the state is next stored, usually by
    // a server notice.
    fijarEstado(Estado::Fallo{e.descripcion()});
  }
  // The system's answer is stored and not `valor`, so a refused change leaves the toggle showing
  // what is really registered; a status still waiting for approval shows as off.
  fijarAbreAlIniciar(servicio.estado() == pl::EstadoDelServicio::habilitado);
}

void Anfitrion::cambiarTapaCerrada(bool valor) {
  const auto& servicio = servicioDeLaTapa();
  try {
    valor ? servicio.registrar() : servicio.quitarRegistro();
  } catch (const pl::ErrorDeServicio& e) {
    diario().error("No se pudo cambiar el servicio de la tapa: " + e.descripcion());
    fijarEstado(Estado::Fallo{e.descripcion()});
  }
  fijarTapaCerrada(static_cast<int>(servicio.estado()));
  // Tested on the status read back, whatever `valor` was: a daemon can be registered and still not
  // run until the user approves it in System Settings.
  if (tapaCerrada_ == static_cast<int>(pl::EstadoDelServicio::requiereAprobacion)) {
    pl::ServicioDeApp::abrirAjustesDeElementosDeInicio();
  }
}

}  // namespace zv
