// The app model serving real viewers on loopback: the pairing code from
// the keychain, restarts with a viewer connected, the notices that hold an
// update back, and the two ways a listener fails.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Anfitrion/App/Anfitrion.h"
#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "Nucleo/Red/Llavero.h"
#include "Plataforma/Actualizador/ControladorDeActualizaciones.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/Pantallas/AvisosDePantallas.h"
#include "Plataforma/Red/Oyente.h"
#include "comun/AnfitrionDePrueba.h"
#include "comun/CarpetaTemporal.h"
#include "comun/EnHiloPrincipal.h"
#include "comun/PaqueteDePrueba.h"
#include "comun/PuertosDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;
using Estado = Anfitrion::Estado;
using Tipo = Presentacion::Tipo;

using pruebas::puertoLibre;

class AnfitrionIntegracion : public ::testing::Test {
 protected:
  AnfitrionIntegracion() {
    archivoAnterior = pl::PreferenciasDelUsuario::estandar().archivo();
    pl::PreferenciasDelUsuario::fijarArchivoEstandar(carpeta.ruta() / "preferencias.json");
    Llavero::borrar(Anfitrion::cuentaDelCodigo);
    pl::ControladorDeActualizaciones::reiniciar();
  }
  ~AnfitrionIntegracion() override {
    pruebas::enHiloPrincipal([this] {
      if (anfitrion && anfitrion->servidor) anfitrion->servidor->detener();
      anfitrion.reset();
    });
    maquina.asentar();
    pl::Oyente::fijarFalloAlCrear(std::nullopt);
    pl::ControladorDeActualizaciones::reiniciar();
    // The model registers it once per process; later tests start without it.
    pl::AvisosDePantallas::quitar(&MonitoresFisicos::alReconfigurarPantallas, nullptr);
    pl::PreferenciasDelUsuario::fijarArchivoEstandar(archivoAnterior);
  }

  Anfitrion& crear(std::uint16_t puerto) {
    pl::PreferenciasDelUsuario::estandar().fijar(Anfitrion::claveDelPuerto, static_cast<std::int64_t>(puerto));
    pruebas::enHiloPrincipal([this] { anfitrion = Anfitrion::crear(); });
    return *anfitrion;
  }
  template <class F>
  auto en(F f) {
    return pruebas::enHiloPrincipal(std::move(f));
  }
  Estado estado() {
    return en([this] { return anfitrion->estado(); });
  }
  bool esperarEstado(const std::function<bool(const Estado&)>& condicion, std::chrono::milliseconds limite = 15s) {
    const auto hasta = std::chrono::steady_clock::now() + limite;
    while (!condicion(estado())) {
      if (std::chrono::steady_clock::now() >= hasta) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  bool esperarEstado(const Estado& buscado) {
    return esperarEstado([&](const Estado& e) { return e == buscado; });
  }

  std::optional<std::filesystem::path> archivoAnterior;
  pruebas::CarpetaTemporal carpeta;
  // The simulated Mac and the main thread; its own server stays apart.
  pruebas::AnfitrionDePrueba maquina;
  std::shared_ptr<Anfitrion> anfitrion;
};

TEST_F(AnfitrionIntegracion, UnVisorConElCodigoGuardadoYUnaActualizacionQueEsperaAlFinDeLaSesion) {
  pruebas::PaqueteDePrueba paquete("2");
  const std::uint16_t puerto = puertoLibre();
  auto& a = crear(puerto);
  ASSERT_TRUE(a.actualizaciones->activas);
  ASSERT_TRUE(esperarEstado(Estado::Esperando{}));

  // The code the model made and kept is the one a viewer signs with.
  const auto codigo = Llavero::leer(Anfitrion::cuentaDelCodigo);
  ASSERT_TRUE(codigo);
  EXPECT_EQ(*codigo, a.codigo());
  pruebas::VisorDePrueba::Opciones opciones;
  opciones.codigo = *codigo;
  auto visor = std::make_unique<pruebas::VisorDePrueba>(puerto, opciones);
  ASSERT_TRUE(visor->conectar());
  ASSERT_TRUE(esperarEstado(Estado::Conectado{"iPad de prueba"}));
  EXPECT_EQ(en([&] { return a.textoDelEstado(); }), "Conectado: iPad de prueba");

  // An update that arrives during the session waits.
  pl::ControladorDeActualizaciones::publicar({"3", "1.3"});
  en([] { pl::ControladorDeActualizaciones::revisarSegunElCalendario(); });
  EXPECT_TRUE(maquina.registro.contiene("Actualización del Enlazor lista: 1.3 (3)"));
  EXPECT_TRUE(pl::ControladorDeActualizaciones::instaladas().empty());

  // A second viewer refused for a missing permission is a failure to show,
  // not the end of the first viewer's session: nothing installs.
  pl::Permisos::fijarAccesibilidad(false);
  {
    auto deOtro = opciones;  // its own greeting: a repeated one is refused
    deOtro.nombre = "iPad de otro";
    pruebas::VisorDePrueba otro(puerto, deOtro);
    ASSERT_TRUE(otro.abrir());
    otro.enviar(otro.registro(Tipo::hola));
    const auto r = otro.siguiente();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tipo, Tipo::falla);
  }
  pl::Permisos::fijarAccesibilidad(true);
  ASSERT_TRUE(esperarEstado([](const Estado& e) { return e.como<Estado::Fallo>() != nullptr; }));
  maquina.asentar();
  EXPECT_TRUE(pl::ControladorDeActualizaciones::instaladas().empty());
  EXPECT_TRUE(en([&] { return a.actualizaciones->instalar != nullptr; }));

  // A restart closes the session at once and passes through "starting";
  // once the new listener is up, no viewer is left and the update installs.
  const auto viejo = en([&] { return a.servidor; });
  const auto sesion = viejo->sesionActual();
  ASSERT_TRUE(sesion);
  en([&] {
    a.cambiarNombre("Otra Mac");
    EXPECT_EQ(a.estado(), Estado(Estado::Arrancando{}));
    std::lock_guard bloqueo(sesion->candado);
    EXPECT_TRUE(sesion->cerrada);
  });
  EXPECT_NE(en([&] { return a.servidor; }), viejo);
  ASSERT_TRUE(esperarEstado(Estado::Esperando{}));
  maquina.asentar();
  EXPECT_EQ(pl::ControladorDeActualizaciones::instaladas(), std::vector<std::string>{"3"});
  EXPECT_TRUE(maquina.registro.contiene("Se instala la actualización del Enlazor y vuelve a abrirse"));
  // The stopped server's last notice (its session ending) changes nothing.
  visor.reset();
  maquina.asentar();
  EXPECT_EQ(estado(), Estado(Estado::Esperando{}));

  // The old code no longer connects after a code change.
  ASSERT_TRUE(en([&] { return a.cambiarCodigo(); }));
  ASSERT_TRUE(esperarEstado(Estado::Esperando{}));
  pruebas::VisorDePrueba viejoCodigo(puerto, opciones);
  ASSERT_TRUE(viejoCodigo.abrir());
  viejoCodigo.enviar(viejoCodigo.registro(Tipo::hola));
  const auto r = viejoCodigo.siguiente();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tipo, Tipo::rechazo);
}

TEST_F(AnfitrionIntegracion, UnRegistroTomadoSeRechazaTrasCadaReinicioDelServidorYDeLaApp) {
  std::uint16_t puerto = puertoLibre();
  crear(puerto);
  ASSERT_TRUE(esperarEstado(Estado::Esperando{}));
  pruebas::VisorDePrueba::Opciones opciones;
  opciones.codigo = *Llavero::leer(Anfitrion::cuentaDelCodigo);
  // What a viewer answers a greeting with: the greeting seen on the network
  // and replayed.
  const auto respuestaA = [&](const Presentacion& registro) -> std::optional<Tipo> {
    pruebas::VisorDePrueba visor(puerto, opciones);
    if (!visor.abrir()) return std::nullopt;
    visor.enviar(registro);
    const auto r = visor.siguiente();
    return r ? std::optional(r->tipo) : std::nullopt;
  };
  const auto hola = pruebas::VisorDePrueba(puerto, opciones).registro(Tipo::hola);
  EXPECT_EQ(respuestaA(hola), Tipo::oferta);
  EXPECT_EQ(respuestaA(hola), Tipo::rechazo);

  struct Reinicio {
    std::string que;
    std::function<void()> hacer;
  };
  const std::vector<Reinicio> reinicios{
      {"otro nombre", [&] { en([&] { anfitrion->cambiarNombre("Otra Mac"); }); }},
      {"otro puerto",
       [&] {
         puerto = puertoLibre();
         en([&] { anfitrion->cambiarPuerto(puerto); });
       }},
      {"la app que vuelve a abrirse",
       [&] {
         en([&] {
           anfitrion->servidor->detener();
           anfitrion.reset();
         });
         maquina.asentar();
         crear(puerto);
       }},
  };
  for (const auto& reinicio : reinicios) {
    SCOPED_TRACE(reinicio.que);
    reinicio.hacer();
    ASSERT_TRUE(esperarEstado(Estado::Esperando{}));
    EXPECT_EQ(respuestaA(hola), Tipo::rechazo);
  }
  // A viewer whose clock agrees with the Mac's connects at its first try
  // (with a greeting of its own: the same viewer greeting twice within a
  // second signs the same record).
  opciones.nombre = "iPad de Ana";
  EXPECT_EQ(respuestaA(pruebas::VisorDePrueba(puerto, opciones).registro(Tipo::hola)), Tipo::oferta);
}

TEST_F(AnfitrionIntegracion, UnPuertoOcupadoYUnaEscuchaQueNoSeCreaDejanElFallo) {
  const auto libre = puertoLibre();
  auto& a = crear(libre);
  ASSERT_TRUE(esperarEstado(Estado::Esperando{}));
  // The log tells of a port once it is listened on, and only then.
  auto lineas = [&](const std::string& prefijo) {
    int n = 0;
    for (const auto& l : maquina.registro.textos()) n += l.starts_with(prefijo);
    return n;
  };
  EXPECT_EQ(lineas("Servidor en el puerto " + std::to_string(libre) + " como \""), 1);

  // The listener cannot be made at all: no server is kept, so a later
  // restart has nothing stopped to close again.
  pl::Oyente::fijarFalloAlCrear(EMFILE);
  const auto otro = puertoLibre();
  en([&] { a.cambiarPuerto(otro); });
  pl::Oyente::fijarFalloAlCrear(std::nullopt);
  EXPECT_TRUE(estado().como<Estado::Fallo>());
  EXPECT_FALSE(en([&] { return a.servidor; }));
  EXPECT_EQ(lineas("No se pudo escuchar en el puerto " + std::to_string(otro) + ": "), 1);

  // A port another program holds fails once the listener starts, changed
  // to in General or there at start: the panel shows the system's text, the
  // log which port and what to do.
  pruebas::PuertoOcupado ocupado;
  const auto enUso = "No se pudo escuchar en el puerto " + std::to_string(ocupado.puerto()) +
                     ": Address already in use. Otro programa lo ocupa: elija otro puerto en "
                     "Configuración › General o cierre ese programa";
  for (const bool alArrancar : {false, true}) {
    SCOPED_TRACE(alArrancar ? "al arrancar" : "al cambiarlo");
    if (alArrancar) {
      en([&] { anfitrion.reset(); });
      crear(ocupado.puerto());
    } else {
      en([&] { a.cambiarPuerto(ocupado.puerto()); });
    }
    ASSERT_TRUE(esperarEstado(Estado::Fallo{"Address already in use"}));
    EXPECT_TRUE(en([&] { return anfitrion->servidor != nullptr; }));
    EXPECT_EQ(en([&] { return anfitrion->textoDelEstado(); }), "No se pudo compartir: Address already in use");
    EXPECT_EQ(lineas(enUso), alArrancar ? 2 : 1);
    EXPECT_EQ(lineas("Fallo: "), 0);
    EXPECT_EQ(lineas("Servidor en el puerto " + std::to_string(ocupado.puerto())), 0);
  }
}

}  // namespace
}  // namespace zv
