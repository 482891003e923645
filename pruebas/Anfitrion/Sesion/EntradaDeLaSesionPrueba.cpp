// The viewer's input on its way through the session, on the simulated Mac
// and the virtual clock: what it holds when it turns to watching only, and
// what still comes after the close.

#include <gtest/gtest.h>

#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "Plataforma/Eventos/HistorialDeEventos.h"
#include "Plataforma/Eventos/SistemaDeEventos.h"
#include "Plataforma/IOKit/SistemaHID.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/CanalFalso.h"
#include "comun/MaquinaDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;

constexpr std::uint16_t usoShiftIzquierdo = 0xE1;
constexpr std::uint16_t usoA = 0x04;
constexpr pl::CodigoDeTecla teclaShiftIzquierdo = 56;

class EntradaDeLaSesionPrueba : public pruebas::PruebaDeMaquina {
 protected:
  EntradaDeLaSesionPrueba() {
    pl::SistemaDeEventos::reiniciar();
    pl::SistemaHID::reiniciar();
    canal->fijarEstado(webrtc::DataChannelInterface::kOpen);
    sesion->control = std::make_shared<CanalDeControl>(canal);
    {
      std::lock_guard bloqueo(sesion->candado);
      sesion->terminar = [](const std::string&) {};
      sesion->pedirCaptura();
    }
    reloj.avanzar(1s);
  }
  ~EntradaDeLaSesionPrueba() override {
    sesion->cerrar();
    reloj.avanzar(3s);
    reloj.asentar();
    pl::SistemaDeEventos::reiniciar();
    pl::SistemaHID::reiniciar();
  }

  void preferencias(bool observar) {
    Preferencias p;
    p.observar = observar;
    sesion->recibir(Mensaje::Preferencias{p});
    reloj.asentar();
  }
  void tecla(std::uint16_t uso, bool abajo, Modificadores m = {}) {
    sesion->recibir(Mensaje::Tecla{EventoDeTecla{uso, abajo, m}});
  }
  void botonIzquierdo(bool abajo) {
    sesion->recibir(Mensaje::Raton{EventoDeRaton::Boton{BotonDeRaton::izquierdo, abajo, 0.5f, 0.5f, 0}});
  }

  pl::SumideroDeRegistro registro;
  rtc::scoped_refptr<pruebas::CanalFalso> canal = pruebas::CanalFalso::crear();
  std::shared_ptr<SesionDelAnfitrion> sesion = SesionDelAnfitrion::crear("visor de prueba");
};

TEST_F(EntradaDeLaSesionPrueba, AlPasarASoloMirarSeSueltaLoQueElVisorTeniaApretado) {
  ASSERT_TRUE(sesion->inyector);
  tecla(usoShiftIzquierdo, true, Modificadores::mayusculas);
  botonIzquierdo(true);
  ASSERT_EQ(pl::HistorialDeEventos::teclasAbajo(), std::vector<pl::CodigoDeTecla>{teclaShiftIzquierdo});
  ASSERT_FALSE(pl::HistorialDeEventos::botonesAbajo().empty());

  // Watching only: the releases the viewer sends now are dropped like every
  // other input, so the host lets go by itself.
  preferencias(true);
  EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());
  tecla(usoShiftIzquierdo, false);
  botonIzquierdo(false);
  const auto marca = pl::HistorialDeEventos::ultimaSecuencia();
  tecla(usoA, true);
  EXPECT_TRUE(pl::HistorialDeEventos::desde(marca).empty());
  EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());

  // Acting again: the viewer's keys reach the Mac as before.
  preferencias(false);
  tecla(usoA, true);
  EXPECT_EQ(pl::HistorialDeEventos::teclasAbajo(), std::vector<pl::CodigoDeTecla>{0});
  tecla(usoA, false);
  EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());
}

TEST_F(EntradaDeLaSesionPrueba, TrasElCierreNadaDelVisorLlegaALaMac) {
  ASSERT_TRUE(sesion->inyector);
  pl::SistemaHID::pulsarBloqMayus(false);
  sesion->cerrar();
  reloj.asentar();
  const auto marca = pl::HistorialDeEventos::ultimaSecuencia();
  sesion->recibir(Mensaje::Bloqueos{Bloqueo::mayusculas});
  tecla(usoA, true);
  botonIzquierdo(true);
  sesion->recibir(Mensaje::Texto{"hola"});
  reloj.asentar();
  EXPECT_FALSE(pl::SistemaHID::bloqMayus());
  EXPECT_FALSE(registro.contiene("Bloq Mayús encendido: 0"));
  EXPECT_TRUE(pl::HistorialDeEventos::desde(marca).empty());
}

}  // namespace
}  // namespace zv
