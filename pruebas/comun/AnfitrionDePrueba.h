#pragma once
// The host side of an end-to-end test: a freshly reset simulated Mac with
// one small display (the software encoders are slow on the default one), no
// watcher of the machine's own links, the main thread running, optionally
// the virtual clock, a listener on a free loopback port kept away from any
// Avahi daemon, a signalling server with a pairing code, the server's
// notices collected, and the log read.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Anfitrion/Pantallas/MonitoresFisicos.h"
#include "Anfitrion/Pantallas/PantallaVirtual.h"
#include "Anfitrion/Pantallas/VigiaDeMonitores.h"
#include "Anfitrion/Sesion/Servidor.h"
#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "HiloPrincipalDePrueba.h"
#include "MacDeEventos.h"
#include "MaquinaDePrueba.h"
#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Nucleo/Red/Escucha.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/IOKit/AsercionesDeEnergia.h"
#include "Plataforma/IOKit/RegistroIO.h"
#include "Plataforma/Pantallas/SimulacionDePantallas.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "VisorDePrueba.h"

namespace zv::pruebas {

namespace pl = plataforma;

class AnfitrionDePrueba {
 public:
  using Aviso = Servidor::Aviso;

  struct Opciones {
    std::string codigo = "ABCD-EFGH";
    std::string nombre = "Mac de prueba";
    bool relojVirtual = false;
    // The one display of the simulated Mac, in place of the built-in one.
    plataforma::ModoDePantalla pantalla{640, 400, 640, 400, 60};
  };
  static Opciones conRelojVirtual() {
    Opciones o;
    o.relojVirtual = true;
    return o;
  }

  AnfitrionDePrueba() : AnfitrionDePrueba(Opciones()) {}
  explicit AnfitrionDePrueba(Opciones opciones) : opciones_(std::move(opciones)) {
    redDelVisor();
    if (opciones_.relojVirtual) reloj.emplace();
    reiniciarMac();
    plataforma::DescripcionDePantalla d;
    d.modo = opciones_.pantalla;
    d.integrada = true;
    pantalla = plataforma::SimulacionDePantallas::agregar(d);
    plataforma::SimulacionDePantallas::quitar(plataforma::SimulacionDePantallas::integrada);
    principal.emplace();
    // Keep any Avahi daemon of the machine out of the tests.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv-sin-bus", 1);
    arrancar(opciones_.codigo);
  }

  ~AnfitrionDePrueba() {
    detener();
    servidor.reset();  // a stopped server still holds the session it closed
    esperarLosDesmontajes();
    asentar();
    // What the monitor switch may still have pending.
    pl::ejecutarYEsperar([]() -> pl::Asincrono<void> {
      co_await pl::alPrincipal();
      quitarVigia();
      MonitoresFisicos::cancelarRestauracionPendiente();
      if (MonitoresFisicos::revisionPendiente) MonitoresFisicos::revisionPendiente->cancelar();
      MonitoresFisicos::revisionPendiente.reset();
    });
    asentar();
    principal.reset();
    reiniciarMac();
  }
  AnfitrionDePrueba(const AnfitrionDePrueba&) = delete;
  AnfitrionDePrueba& operator=(const AnfitrionDePrueba&) = delete;

  // The waiting room's places: those of a host under a limit of 256
  // descriptors, few enough for a test to fill.
  static constexpr std::size_t plazasDeLaSala = 64;

  // The records taken, shared by every server arrancar() builds, as the
  // host's model shares them.
  std::shared_ptr<MemoriaDeFirmas> firmas = MemoriaDeFirmas::soloEnMemoria(Servidor::maximoDeFirmas);

  // A new server with `codigo` on a new listener, as a restart makes one.
  void arrancar(const std::string& codigo) {
    auto escucha = std::make_unique<Escucha>(opciones_.nombre, 0, plazasDeLaSala);
    escucha->iniciar();
    servidor = Servidor::crear(CodigoDeEmparejamiento::llave(codigo), opciones_.nombre, std::move(escucha),
                               [b = buzon_](const Aviso& a) {
                                 std::lock_guard bloqueo(b->candado);
                                 b->avisos.push_back(a);
                                 b->cambio.notify_all();
                               },
                               firmas);
    servidor->iniciar();
    if (!esperarAviso(Aviso::Escuchando{})) throw std::runtime_error("el servidor no llegó a escuchar");
  }
  void detener() {
    if (servidor) servidor->detener();
  }
  // Until every session is gone: a closed one still runs its teardown, part
  // of it on the main thread and, with privacy on, after the Mac's lock.
  // Stopping that thread first would leave its curtain and watchers behind
  // for the next test.
  // A session that never goes is a leak no later test should run on: the
  // process ends with the reason.
  void esperarLosDesmontajes() {
    const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (SesionDelAnfitrion::vivas() != 0) {
      if (std::chrono::steady_clock::now() >= hasta) {
        std::fprintf(stderr, "%zu sesiones siguen vivas 20 s después de detener el servidor\n",
                     SesionDelAnfitrion::vivas());
        std::abort();
      }
      if (reloj) reloj->avanzar(std::chrono::milliseconds(100));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::uint16_t puerto() const { return *servidor->puerto(); }

  // --- Notices -------------------------------------------------------------
  std::vector<Aviso> avisos() const {
    std::lock_guard bloqueo(buzon_->candado);
    return buzon_->avisos;
  }
  bool esperarAviso(const Aviso& aviso, std::chrono::milliseconds limite = std::chrono::seconds(15)) {
    std::unique_lock bloqueo(buzon_->candado);
    return buzon_->cambio.wait_for(bloqueo, limite, [&] {
      for (const auto& a : buzon_->avisos)
        if (a == aviso) return true;
      return false;
    });
  }
  void vaciarAvisos() {
    std::lock_guard bloqueo(buzon_->candado);
    buzon_->avisos.clear();
  }

  // --- Log -------------------------------------------------------------------
  std::size_t cuantas(std::string_view texto) const {
    std::size_t n = 0;
    for (const auto& l : registro.textos()) n += l == texto;
    return n;
  }
  // Until a line equal to `texto` was logged (real time).
  bool esperarLinea(std::string_view texto, std::chrono::milliseconds limite = std::chrono::seconds(15)) {
    return esperarLineaQue([texto](const std::string& l) { return l == texto; }, limite);
  }
  // Until a line beginning with `prefijo` was logged; the first such line.
  std::optional<std::string> esperarComienzo(std::string_view prefijo,
                                             std::chrono::milliseconds limite = std::chrono::seconds(15)) {
    std::optional<std::string> hallada;
    esperarLineaQue(
        [&](const std::string& l) {
          if (!l.starts_with(prefijo)) return false;
          hallada = l;
          return true;
        },
        limite);
    return hallada;
  }
  bool esperarLineaQue(const std::function<bool(const std::string&)>& condicion, std::chrono::milliseconds limite) {
    const auto hasta = std::chrono::steady_clock::now() + limite;
    for (;;) {
      for (const auto& l : registro.textos())
        if (condicion(l)) return true;
      if (std::chrono::steady_clock::now() >= hasta) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Lets what the session started settle: on the virtual clock without
  // moving it, else until the counted executors are idle.
  void asentar() {
    if (reloj) {
      reloj->asentar();
    } else {
      plataforma::esperarInactividad(std::chrono::seconds(5));
    }
  }
  // Moves the virtual clock in small steps, so WebRTC's own threads keep
  // pace with what each step starts.
  void avanzar(std::chrono::milliseconds total, std::chrono::milliseconds paso = std::chrono::milliseconds(100)) {
    for (auto hecho = std::chrono::milliseconds(0); hecho < total; hecho += paso) {
      reloj->avanzar(std::min(paso, total - hecho));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::shared_ptr<SesionDelAnfitrion> sesion() const { return servidor->sesionActual(); }
  // The current session once its first capture has made an injector;
  // none when that does not happen within 10 s.
  std::shared_ptr<SesionDelAnfitrion> sesionConInyector() const {
    for (int i = 0; i < 2000; ++i) {
      if (auto s = sesion()) {
        std::lock_guard bloqueo(s->candado);
        if (s->inyector) return s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
  }

  std::optional<plataforma::RelojVirtual> reloj;
  plataforma::SumideroDeRegistro registro;
  plataforma::IdDePantalla pantalla = 0;
  std::shared_ptr<Servidor> servidor;

 private:
  static void reiniciarMac() {
    reiniciarMaquina();
    plataforma::SistemaDeEventos::reiniciar();
    plataforma::SistemaHID::reiniciar();
    plataforma::Portapapeles::reiniciar();
    plataforma::AsercionesDeEnergia::reiniciar();
    plataforma::RegistroIO::reiniciar();
    plataforma::RegistroIO::fijarEnlacesDeLaMaquina(false);
    PantallaVirtual::libres().clear();
    for (const char* clave : {MonitoresFisicos::claveDelModo, MonitoresFisicos::claveDeApagados,
                              MonitoresFisicos::claveDeDescripciones, MonitoresFisicos::claveDeEspejos})
      plataforma::PreferenciasDelUsuario::estandar().quitar(clave);
    MonitoresFisicos::ultimaRestauracion.reset();
    MonitoresFisicos::tamanoGuardado.reset();
  }

  // Outlives the fixture: a server's task may still report after it.
  struct Buzon {
    std::mutex candado;
    std::condition_variable cambio;
    std::vector<Aviso> avisos;
  };

  Opciones opciones_;
  std::optional<HiloPrincipalDePrueba> principal;
  std::shared_ptr<Buzon> buzon_ = std::make_shared<Buzon>();
};

}  // namespace zv::pruebas
