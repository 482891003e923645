#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Anfitrion/Pantallas/MonitoresFisicos.h"
#include "Anfitrion/Pantallas/PantallaVirtual.h"
#include "Anfitrion/Pantallas/VigiaDeMonitores.h"
#include "Plataforma/Fundacion/Paquete.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/Pantallas/AvisosDePantallas.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"
#include "Plataforma/Pantallas/Pantallas.h"
#include "Plataforma/Pantallas/SimulacionDePantallas.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/CarpetaTemporal.h"
#include "comun/EnHiloPrincipal.h"
#include "comun/MaquinaDePrueba.h"
#include "comun/ProcesosDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;
using Sim = pl::SimulacionDePantallas;
using M = MonitoresFisicos;
using Ids = std::vector<pl::IdDePantalla>;

constexpr const char* uuidIntegrada = "37D8832A-2D66-02CA-B9F7-8F30A301B230";

class MonitoresFisicosPrueba : public pruebas::PruebaDeMaquina {
 protected:
  MonitoresFisicosPrueba() {
    // A watcher that only waits for this process: the launcher's real work
    // is tested with the real program elsewhere.
    pruebas::escribirGuion(carpeta.ruta() / "ZV Vesk Lintrel.app/Contents/MacOS/zv-vesk-vigia",
                           "while kill -0 \"$1\" 2>/dev/null; do sleep 1; done\n");
    paqueteAnterior = pl::Paquete::principal().ruta();
    pl::Paquete::fijarPrincipal(carpeta.ruta() / "ZV Vesk Lintrel.app");
    reiniciarPrueba();
  }
  ~MonitoresFisicosPrueba() override {
    terminarLoPendiente();
    pl::Paquete::fijarPrincipal(paqueteAnterior);
  }

  // Watcher stopped, every task ended, state and records cleared.
  void terminarLoPendiente() {
    pl::AvisosDePantallas::quitar(M::alReconfigurarPantallas, nullptr);
    pruebas::enHiloPrincipal([] {
      quitarVigia();
      M::cancelarRestauracionPendiente();
      if (M::revisionPendiente) M::revisionPendiente->cancelar();
      M::revisionPendiente.reset();
    });
    reloj.avanzar(3s);  // lets the switch-off check, which nothing cancels, end
    M::ultimaRestauracion.reset();
    M::tamanoGuardado.reset();
  }
  // The default machine plus one virtual display of ours, no notes.
  void reiniciarPrueba() {
    terminarLoPendiente();
    pruebas::reiniciarMaquina();
    for (const char* clave : {M::claveDelModo, M::claveDeApagados, M::claveDeDescripciones, M::claveDeEspejos})
      preferencias().quitar(clave);
    pl::DescripcionDePantalla d;
    d.fabricante = PantallaVirtual::fabricante;
    d.serie = 1;
    virtual_ = Sim::agregar(d);
    registro.vaciar();
  }

  static pl::PreferenciasDelUsuario& preferencias() { return pl::PreferenciasDelUsuario::estandar(); }

  template <class F>
  auto enPrincipal(F f) {
    return pruebas::enHiloPrincipal(std::move(f));
  }
  void apagarOEspejar() {
    enPrincipal([this] { M::apagarOEspejar(virtual_); });
    reloj.asentar();
  }
  // An outside restore: the pending step cancelled and cleared first.
  void restaurar() {
    enPrincipal([] {
      M::cancelarRestauracionPendiente();
      M::restaurar(0);
    });
    reloj.asentar();
  }
  bool vigiaCorriendo() {
    return enPrincipal([] {
      auto& p = procesoDelVigia();
      return p && p->corriendo();
    });
  }
  int lineas(const std::string& prefijo) const {
    const auto t = registro.textos();
    return static_cast<int>(std::count_if(t.begin(), t.end(), [&](const auto& l) { return l.starts_with(prefijo); }));
  }
  static bool hay(const char* clave) { return preferencias().valor(clave).has_value(); }
  static pl::IdDePantalla agregarMonitor(std::optional<std::string> uuid, std::uint32_t fabricante = 0x10AC,
                                         std::uint32_t serie = 7) {
    pl::DescripcionDePantalla d;
    d.fabricante = fabricante;
    d.serie = serie;
    d.uuid = std::move(uuid);
    return Sim::agregar(d);
  }

  pruebas::CarpetaTemporal carpeta;
  std::optional<std::filesystem::path> paqueteAnterior;
  pl::IdDePantalla virtual_ = pl::ningunaPantalla;
  pl::SumideroDeRegistro registro;
};

TEST_F(MonitoresFisicosPrueba, ModoDelAjuste) {
  EXPECT_EQ(M::modoDe("apagar"), M::Modo::apagar);
  EXPECT_EQ(M::modoDe("espejo"), M::Modo::espejo);
  EXPECT_EQ(M::modoDe("Espejo"), std::nullopt);
  EXPECT_EQ(M::modoDe(""), std::nullopt);
  EXPECT_EQ(M::texto(M::modos[0]), "apagar");
  EXPECT_EQ(M::texto(M::modos[1]), "espejo");
  EXPECT_FALSE(M::modoEsEspejo());
  preferencias().fijar(M::claveDelModo, std::string("espejo"));
  EXPECT_TRUE(M::modoEsEspejo());
  preferencias().fijar(M::claveDelModo, std::int64_t{1});
  EXPECT_FALSE(M::modoEsEspejo());
}

TEST_F(MonitoresFisicosPrueba, ApagaOEspejaSegunElAjuste) {
  struct Caso {
    std::optional<std::string> modo;
    bool espejo;
  };
  for (const auto& caso : {Caso{std::nullopt, false}, Caso{"apagar", false}, Caso{"x", false}, Caso{"espejo", true}}) {
    SCOPED_TRACE(caso.modo.value_or("(sin ajuste)"));
    reiniciarPrueba();
    if (caso.modo) preferencias().fijar(M::claveDelModo, *caso.modo);
    // Mirroring never looks the enable function up: without it there is no
    // complaint.
    Sim::fijarFuncionParaHabilitar(!caso.espejo);
    apagarOEspejar();

    const auto configuraciones = Sim::configuraciones();
    ASSERT_EQ(configuraciones.size(), 1u);
    EXPECT_EQ(configuraciones[0].alcance, pl::AlcanceDeConfiguracion::soloEstaApp);
    EXPECT_EQ(configuraciones[0].resultado, pl::errorCG::exito);
    EXPECT_TRUE(vigiaCorriendo());
    if (caso.espejo) {
      EXPECT_EQ(configuraciones[0].pasos, (std::vector<pl::PasoDeConfiguracion>{pl::PasoDeEspejo{1, virtual_}}));
      EXPECT_EQ(pl::Pantallas::espejoDe(1), virtual_);
      EXPECT_EQ(preferencias().listaDeEnteros(M::claveDeEspejos), (pl::ListaDeEnteros{1}));
      EXPECT_FALSE(hay(M::claveDeApagados));
      EXPECT_TRUE(registro.contiene("Monitores en espejo de la virtual: [1], 0"));
      EXPECT_EQ(lineas("macOS no tiene"), 0);
    } else {
      EXPECT_EQ(configuraciones[0].pasos, (std::vector<pl::PasoDeConfiguracion>{pl::PasoDeHabilitar{1, false}}));
      EXPECT_FALSE(Sim::habilitada(1));
      EXPECT_EQ(M::apagadosAnotados(), Ids{1});
      EXPECT_EQ(preferencias().diccionarioDeTextos(M::claveDeDescripciones),
                (pl::DiccionarioDeTextos{{"1", uuidIntegrada}}));
      EXPECT_FALSE(hay(M::claveDeEspejos));
      // The check logs once the display has left the online list (0.3 s).
      reloj.avanzar(299ms);
      EXPECT_EQ(lineas("Monitores apagados: "), 0);
      reloj.avanzar(100ms);
      EXPECT_TRUE(registro.contiene("Monitores apagados: [\"1 (" + std::string(uuidIntegrada) +
                                    ")\"]; siguen en línea: []"));
    }
    EXPECT_EQ(lineas("Vigía de los monitores corriendo ("), 1);
  }
}

TEST_F(MonitoresFisicosPrueba, SinMonitoresFisicosNoHaceNada) {
  // Only virtual displays of ours (this session's and another copy's), then
  // only the session's own display whatever its vendor.
  Sim::quitar(1);
  pl::DescripcionDePantalla otra;
  otra.fabricante = PantallaVirtual::fabricante;
  otra.serie = 2;
  Sim::agregar(otra);
  apagarOEspejar();
  const auto propia = agregarMonitor(std::nullopt);
  enPrincipal([propia] { M::apagarOEspejar(propia); });
  reloj.avanzar(3s);
  EXPECT_TRUE(Sim::configuraciones().empty());
  EXPECT_FALSE(vigiaCorriendo());
  EXPECT_FALSE(hay(M::claveDeApagados));
  EXPECT_FALSE(hay(M::claveDeEspejos));
  EXPECT_TRUE(registro.textos().empty());
}

TEST_F(MonitoresFisicosPrueba, SiNoSePuedeApagarVaEnEspejo) {
  // Without the enable function.
  Sim::fijarFuncionParaHabilitar(false);
  apagarOEspejar();
  EXPECT_TRUE(registro.contiene("macOS no tiene CGSConfigureDisplayEnabled; los monitores van en espejo"));
  EXPECT_EQ(pl::Pantallas::espejoDe(1), virtual_);
  EXPECT_TRUE(vigiaCorriendo());

  // A display that already mirrors is neither configured nor listed again.
  const auto otro = agregarMonitor("0E7A3C52-0000-4000-8000-000000000002");
  Sim::vaciarConfiguraciones();
  apagarOEspejar();
  ASSERT_EQ(Sim::configuraciones().size(), 1u);
  EXPECT_EQ(Sim::configuraciones()[0].pasos, (std::vector<pl::PasoDeConfiguracion>{pl::PasoDeEspejo{otro, virtual_}}));
  EXPECT_EQ(preferencias().listaDeEnteros(M::claveDeEspejos), (pl::ListaDeEnteros{1, otro}));
  EXPECT_EQ(lineas("Vigía de los monitores corriendo ("), 1);
}

TEST_F(MonitoresFisicosPrueba, UnApagadoQueNoCompletaDevuelveLaListaYVaEnEspejo) {
  // Noted by an earlier session and still recorded.
  preferencias().fijar(M::claveDeApagados, pl::ListaDeEnteros{9});
  preferencias().fijar(M::claveDeDescripciones, pl::DiccionarioDeTextos{{"9", "fabricante 1, modelo 2, serie 3"}});

  Sim::fallar(pl::PasoDePantallas::completarConfiguracion, 1, 0, pl::errorCG::noSePuedeCompletar);
  apagarOEspejar();
  EXPECT_TRUE(registro.contiene("No se pudieron apagar los monitores: 1004"));
  EXPECT_EQ(M::apagadosAnotados(), Ids{9});
  EXPECT_EQ(preferencias().diccionarioDeTextos(M::claveDeDescripciones),
            (pl::DiccionarioDeTextos{{"9", "fabricante 1, modelo 2, serie 3"}}));
  // Mirrored instead.
  EXPECT_EQ(pl::Pantallas::espejoDe(1), virtual_);
  ASSERT_EQ(Sim::configuraciones().size(), 2u);
  EXPECT_EQ(Sim::configuraciones()[0].resultado, pl::errorCG::noSePuedeCompletar);
  EXPECT_TRUE(vigiaCorriendo());

  // When a switch-off completes, the noted ids are already in the file: a
  // crash at that moment still leaves a record.
  reiniciarPrueba();
  preferencias().fijar(M::claveDeApagados, pl::ListaDeEnteros{9});
  std::optional<pl::ListaDeEnteros> enElArchivo;
  const auto archivo = preferencias().archivo();
  const auto observador = pl::ContenidoDePantallas::observar([&](const pl::CambioDeContenido& c) {
    if (c.pantalla == 1 && c.desaparecio && !enElArchivo)
      enElArchivo = pl::PreferenciasDelUsuario(archivo).listaDeEnteros(M::claveDeApagados);
  });
  apagarOEspejar();
  pl::ContenidoDePantallas::dejarDeObservar(observador);
  EXPECT_EQ(enElArchivo, (pl::ListaDeEnteros{9, 1}));
}

TEST_F(MonitoresFisicosPrueba, RestaurarPrendeYVerifica) {
  struct Caso {
    const char* nombre;
    bool otroId;
    bool sigueEnLinea;  // switched off, yet still listed
  };
  for (const auto& caso : {Caso{"vuelve con su id", false, false}, Caso{"vuelve con otro id y el mismo UUID", true, false},
                           Caso{"apagado sin salir de la lista", false, true}}) {
    SCOPED_TRACE(caso.nombre);
    reiniciarPrueba();
    auto r = Sim::retardos();
    r.vuelveConOtroId = caso.otroId;
    if (caso.sigueEnLinea) r.apagadaSale = std::nullopt;
    Sim::fijarRetardos(r);
    apagarOEspejar();
    reloj.avanzar(3s);
    ASSERT_FALSE(pl::Pantallas::estaActiva(1));
    ASSERT_EQ(pl::Pantallas::estaEnLinea(1), caso.sigueEnLinea);
    restaurar();
    EXPECT_TRUE(registro.contiene("Monitores restaurados (1 apagados, 0 en espejo): 0"));
    EXPECT_EQ(M::ultimaRestauracion, reloj.ahora());
    // One that never left is back at once; the others after 0.5 s, seen at
    // the next look.
    EXPECT_EQ(vigiaCorriendo(), !caso.sigueEnLinea);
    reloj.avanzar(500ms);
    EXPECT_FALSE(hay(M::claveDeApagados));
    EXPECT_FALSE(hay(M::claveDeDescripciones));
    EXPECT_FALSE(vigiaCorriendo());
    EXPECT_TRUE(registro.contiene("Después de prender: 1 de 1 monitores en línea; faltan []"));
    EXPECT_TRUE(registro.contiene("Vigía de los monitores quitado"));
    EXPECT_EQ(pl::Pantallas::estaActiva(1), !caso.otroId);
    reloj.avanzar(60s);
    EXPECT_EQ(lineas("Monitores restaurados ("), 1);
  }
}

// A monitor switched off but still listed is dark, not back: when switching
// it on does not take, the record and the watcher stay and it is retried.
TEST_F(MonitoresFisicosPrueba, UnoQueSigueEnLaListaSinPrenderSeReintenta) {
  auto r = Sim::retardos();
  r.apagadaSale = std::nullopt;
  Sim::fijarRetardos(r);
  apagarOEspejar();
  reloj.avanzar(3s);
  ASSERT_TRUE(pl::Pantallas::estaEnLinea(1));
  ASSERT_FALSE(pl::Pantallas::estaActiva(1));

  Sim::fijarFuncionParaHabilitar(false);
  restaurar();
  reloj.avanzar(3s);
  EXPECT_TRUE(registro.contiene("Después de prender: 0 de 1 monitores en línea; faltan [1]"));
  EXPECT_EQ(M::apagadosAnotados(), Ids{1});
  EXPECT_TRUE(hay(M::claveDeDescripciones));
  EXPECT_TRUE(vigiaCorriendo());

  // The retry, 2 s later, switches it on.
  Sim::fijarFuncionParaHabilitar(true);
  reloj.avanzar(2s);
  EXPECT_EQ(lineas("Monitores restaurados (1 apagados, 0 en espejo): 0"), 2);
  EXPECT_TRUE(pl::Pantallas::estaActiva(1));
  EXPECT_TRUE(registro.contiene("Después de prender: 1 de 1 monitores en línea; faltan []"));
  EXPECT_FALSE(hay(M::claveDeApagados));
  EXPECT_FALSE(vigiaCorriendo());
}

TEST_F(MonitoresFisicosPrueba, RestaurarSinNadaAnotadoSoloQuitaElVigia) {
  enPrincipal([] { lanzarVigia(); });
  ASSERT_TRUE(vigiaCorriendo());
  restaurar();
  EXPECT_FALSE(vigiaCorriendo());
  EXPECT_FALSE(M::ultimaRestauracion);
  EXPECT_FALSE(M::restauracionPendiente);
  EXPECT_TRUE(Sim::configuraciones().empty());
  EXPECT_EQ(lineas("Después de prender"), 0);

  // Noted, but every one already online: no configuration, and the check
  // clears the record.
  M::anotarApagados({1});
  enPrincipal([] { lanzarVigia(); });
  restaurar();
  reloj.asentar();
  EXPECT_TRUE(Sim::configuraciones().empty());
  EXPECT_EQ(lineas("Monitores restaurados ("), 0);
  EXPECT_TRUE(registro.contiene("Después de prender: 1 de 1 monitores en línea; faltan []"));
  EXPECT_FALSE(hay(M::claveDeApagados));
  EXPECT_FALSE(vigiaCorriendo());
}

TEST_F(MonitoresFisicosPrueba, LosQueNoVuelvenSeReintentanCincoVeces) {
  // One display that never comes back, and one the system cannot identify,
  // which has no description.
  const auto anonimo = agregarMonitor(std::nullopt, pl::fabricanteDesconocido);
  auto r = Sim::retardos();
  r.habilitadaVuelve = std::nullopt;
  Sim::fijarRetardos(r);
  apagarOEspejar();
  EXPECT_EQ(M::apagadosAnotados(), (Ids{1, anonimo}));
  EXPECT_EQ(preferencias().diccionarioDeTextos(M::claveDeDescripciones),
            (pl::DiccionarioDeTextos{{"1", uuidIntegrada}}));
  reloj.avanzar(3s);

  restaurar();
  // Attempt n+1 starts 3 s of looking plus 2, 5, 15 or 30 s after attempt n.
  int intentos = 1;
  for (auto espera : {5s, 8s, 18s, 33s}) {
    reloj.avanzar(espera - 1ms);
    EXPECT_EQ(lineas("Monitores restaurados ("), intentos);
    reloj.avanzar(1ms);
    EXPECT_EQ(lineas("Monitores restaurados ("), ++intentos);
  }
  EXPECT_EQ(lineas("Los monitores "), 0);
  reloj.avanzar(3s);
  const std::string faltan = "[1, " + std::to_string(anonimo) + "]";
  EXPECT_TRUE(registro.contiene("Los monitores " + faltan +
                                " no volvieron en 5 intentos; se reintenta al cambiar las pantallas"));
  EXPECT_EQ(lineas("Después de prender: 0 de 2 monitores en línea; faltan " + faltan), 5);
  reloj.avanzar(120s);
  EXPECT_EQ(lineas("Monitores restaurados ("), 5);
  EXPECT_EQ(M::apagadosAnotados(), (Ids{1, anonimo}));
  EXPECT_TRUE(vigiaCorriendo());
}

TEST_F(MonitoresFisicosPrueba, UnaVerificacionCanceladaNoEscribeNadaNiReintenta) {
  // Display 1 was switched off; display 2 came later and is on.
  const auto otro = agregarMonitor("0E7A3C52-0000-4000-8000-000000000002");
  enPrincipal([] { M::apagarMonitores({1}); });
  reloj.avanzar(3s);
  ASSERT_EQ(M::apagadosAnotados(), Ids{1});

  // A restore chain begins; 0.2 s later, before display 1 is back, a new
  // session switches off what is online.
  restaurar();
  reloj.avanzar(200ms);
  apagarOEspejar();
  EXPECT_EQ(M::apagadosAnotados(), (Ids{1, otro}));
  reloj.avanzar(60s);
  // The cancelled check neither dropped the new display nor stopped the
  // watcher, and nothing retried.
  EXPECT_EQ(M::apagadosAnotados(), (Ids{1, otro}));
  EXPECT_TRUE(preferencias().diccionarioDeTextos(M::claveDeDescripciones)->contains(std::to_string(otro)));
  EXPECT_TRUE(vigiaCorriendo());
  EXPECT_EQ(lineas("Monitores restaurados ("), 1);
  EXPECT_EQ(lineas("Después de prender: "), 1);
  EXPECT_EQ(lineas("Vigía de los monitores quitado"), 0);
}

TEST_F(MonitoresFisicosPrueba, UnIntentoFallidoConservaLosRegistrosYReintenta) {
  // Completing fails: the mirrors stay recorded and the watcher on; the
  // retry comes after the check (3 s at most) and 2 s.
  preferencias().fijar(M::claveDelModo, std::string("espejo"));
  apagarOEspejar();
  Sim::fallar(pl::PasoDePantallas::completarConfiguracion);
  restaurar();
  EXPECT_TRUE(registro.contiene("Monitores restaurados (0 apagados, 1 en espejo): 1000"));
  EXPECT_EQ(preferencias().listaDeEnteros(M::claveDeEspejos), (pl::ListaDeEnteros{1}));
  EXPECT_EQ(pl::Pantallas::espejoDe(1), virtual_);
  reloj.avanzar(1999ms);
  EXPECT_TRUE(vigiaCorriendo());
  EXPECT_EQ(lineas("Monitores restaurados ("), 1);
  reloj.avanzar(1ms);
  EXPECT_TRUE(registro.contiene("Monitores restaurados (0 apagados, 1 en espejo): 0"));
  EXPECT_EQ(pl::Pantallas::espejoDe(1), pl::ningunaPantalla);
  EXPECT_FALSE(hay(M::claveDeEspejos));
  EXPECT_FALSE(vigiaCorriendo());

  // The configuration cannot begin: nothing is touched, and the next
  // attempt comes 2 s later.
  reiniciarPrueba();
  apagarOEspejar();
  reloj.avanzar(3s);
  Sim::fallar(pl::PasoDePantallas::comenzarConfiguracion);
  restaurar();
  EXPECT_EQ(lineas("Monitores restaurados ("), 0);
  EXPECT_EQ(M::apagadosAnotados(), Ids{1});
  EXPECT_TRUE(vigiaCorriendo());
  reloj.avanzar(2s);
  EXPECT_TRUE(registro.contiene("Monitores restaurados (1 apagados, 0 en espejo): 0"));
  reloj.avanzar(500ms);
  EXPECT_FALSE(hay(M::claveDeApagados));
  EXPECT_FALSE(vigiaCorriendo());

  // It never can: five attempts, then the give-up line; the record stays.
  reiniciarPrueba();
  apagarOEspejar();
  reloj.avanzar(3s);
  Sim::fallar(pl::PasoDePantallas::comenzarConfiguracion, -1);
  restaurar();
  reloj.avanzar(51s);
  EXPECT_EQ(lineas("Los monitores "), 0);
  reloj.avanzar(1s);
  EXPECT_TRUE(registro.contiene("Los monitores [1] no volvieron en 5 intentos; se reintenta al cambiar las pantallas"));
  EXPECT_EQ(M::apagadosAnotados(), Ids{1});
  EXPECT_TRUE(vigiaCorriendo());
}

TEST_F(MonitoresFisicosPrueba, CambiosDePantallas) {
  apagarOEspejar();
  reloj.avanzar(3s);
  pl::AvisosDePantallas::registrar(M::alReconfigurarPantallas, nullptr);
  registro.vaciar();

  // A notice with the begin flag starts nothing.
  enPrincipal([] { M::pantallasCambiaron(pl::cambioDePantalla::comienzo | pl::cambioDePantalla::quitada); });
  reloj.asentar();
  EXPECT_FALSE(M::revisionPendiente);

  // While a virtual display of ours is online, nothing is restored.
  enPrincipal([] { M::pantallasCambiaron(pl::cambioDePantalla::modo); });
  reloj.avanzar(2s);
  EXPECT_EQ(lineas("Ya no hay pantallas virtuales"), 0);

  // The virtual display goes: the system's notices lead to one check, 1 s
  // later, which restores.
  Sim::quitar(virtual_);
  reloj.avanzar(999ms);
  EXPECT_EQ(lineas("Ya no hay pantallas virtuales"), 0);
  reloj.avanzar(1ms);
  EXPECT_TRUE(registro.contiene("Ya no hay pantallas virtuales: se prenden 1 monitores anotados"));
  EXPECT_EQ(lineas("Monitores restaurados ("), 1);
  reloj.avanzar(500ms);
  EXPECT_FALSE(hay(M::claveDeApagados));

  // Within 10 s of the last restore, changes restore nothing.
  M::anotarApagados({1});
  enPrincipal([] { M::pantallasCambiaron(pl::cambioDePantalla::modo); });
  reloj.avanzar(1s);
  EXPECT_EQ(lineas("Ya no hay pantallas virtuales"), 1);

  // Later, a burst of notices gives one check, 1 s after the last.
  reloj.avanzar(10s);
  for (int i = 0; i < 3; ++i) {
    enPrincipal([] { M::pantallasCambiaron(pl::cambioDePantalla::movida); });
    reloj.avanzar(300ms);
  }
  reloj.avanzar(699ms);
  EXPECT_EQ(lineas("Ya no hay pantallas virtuales"), 1);
  reloj.avanzar(1ms);
  EXPECT_EQ(lineas("Ya no hay pantallas virtuales"), 2);
  reloj.avanzar(5s);
  EXPECT_EQ(lineas("Ya no hay pantallas virtuales"), 2);
}

TEST_F(MonitoresFisicosPrueba, TamanoDelPrincipal) {
  // Before anything was read and with no physical display: nothing.
  Sim::quitar(1);
  EXPECT_EQ(enPrincipal([] { return M::tamanoDelPrincipal(true); }), std::nullopt);

  struct Caso {
    pl::ModoDePantalla modo;
    M::Tamano pixeles, puntos;
  };
  const Caso casos[] = {
      {{1440, 900, 2880, 1800, 60}, {2880, 1800, 2}, {1440, 900, 1}},
      {{1920, 1200, 2880, 1800, 60}, {2880, 1800, 1}, {2880, 1800, 1}},  // 1.5 counts as 1
      {{1512, 982, 3024, 1964, 60}, {3024, 1964, 2}, {1512, 982, 1}},
      {{1001, 601, 3003, 1803, 60}, {3003, 1803, 3}, {1001, 601, 1}},
  };
  for (const auto& c : casos) {
    pl::DescripcionDePantalla d;
    d.modo = c.modo;
    const auto id = Sim::agregar(d);
    EXPECT_EQ(enPrincipal([] { return M::tamanoDelPrincipal(true); }), c.pixeles);
    EXPECT_EQ(enPrincipal([] { return M::tamanoDelPrincipal(false); }), c.puntos);
    Sim::quitar(id);
  }

  // The main one is chosen over a mirror or a virtual display of ours, and
  // its size is kept while the monitors are off.
  reiniciarPrueba();
  const auto otro = agregarMonitor(std::nullopt);
  EXPECT_EQ(enPrincipal([] { return M::tamanoDelPrincipal(true); }), (M::Tamano{3024, 1964, 2}));
  apagarOEspejar();
  reloj.avanzar(3s);
  ASSERT_FALSE(pl::Pantallas::estaActiva(otro));
  EXPECT_EQ(enPrincipal([] { return M::tamanoDelPrincipal(false); }), (M::Tamano{1512, 982, 1}));
}

}  // namespace
}  // namespace zv
