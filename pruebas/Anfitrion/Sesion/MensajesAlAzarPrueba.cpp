// Runs of arbitrary viewer messages, valid on the wire but otherwise any
// values, fed to a session on the simulated Mac and the virtual clock: the
// session never crashes, and once it is closed no key or button stays down,
// no tap is left and no curtain window stays up, also when more messages
// come after the close.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Anfitrion/Pantallas/MonitoresFisicos.h"
#include "Anfitrion/Pantallas/PantallaVirtual.h"
#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "Plataforma/AppKit/RegistroDeVentanas.h"
#include "Plataforma/AppKit/Ventana.h"
#include "Plataforma/Eventos/HistorialDeEventos.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/Eventos/SistemaDeEventos.h"
#include "Plataforma/Eventos/TapDeEventos.h"
#include "Plataforma/IOKit/SistemaHID.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/CanalFalso.h"
#include "comun/MaquinaDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;

// One message with random contents. Input, preferences and capabilities
// come more often than the rest, which a viewer sends rarely.
Mensaje mensajeAlAzar(std::mt19937& azar) {
  static const std::uint8_t frecuentes[] = {1, 1, 1, 2, 2, 2, 3, 8, 9, 9, 7, 4, 43, 38, 41, 11};
  for (;;) {
    const std::uint8_t etiqueta = azar() % 4 == 0 ? static_cast<std::uint8_t>(1 + azar() % 45)
                                                  : frecuentes[azar() % std::size(frecuentes)];
    // A few tries at each kind, so the strict ones come too.
    for (int intento = 0; intento < 32; ++intento) {
      std::vector<std::uint8_t> bytes{etiqueta};
      const std::size_t largo = azar() % 24;
      // Mostly small values, which the strict fields take.
      for (std::size_t i = 0; i < largo; ++i)
        bytes.push_back(static_cast<std::uint8_t>(azar() % 4 ? azar() % 4 : azar()));
      if (auto m = Mensaje::decodificando(bytes)) return *m;
    }
  }
}

class MensajesAlAzarPrueba : public pruebas::PruebaDeMaquina {
 protected:
  MensajesAlAzarPrueba() {
    pl::SistemaDeEventos::reiniciar();
    pl::SistemaHID::reiniciar();
  }
  ~MensajesAlAzarPrueba() override {
    PantallaVirtual::libres().clear();
    for (const char* clave : {MonitoresFisicos::claveDelModo, MonitoresFisicos::claveDeApagados,
                              MonitoresFisicos::claveDeDescripciones, MonitoresFisicos::claveDeEspejos})
      pl::PreferenciasDelUsuario::estandar().quitar(clave);
  }

  pl::SumideroDeRegistro registro;  // keeps the lines out of the system log
};

TEST_F(MensajesAlAzarPrueba, NadaSeRompeYAlCerrarNadaQuedaPulsadoNiTapado) {
  // That the runs went where it matters: keys pressed, privacy switched on.
  bool tecleo = false;
  for (std::uint32_t semilla = 1; semilla <= 10; ++semilla) {
    SCOPED_TRACE(semilla);
    std::mt19937 azar(semilla);
    auto canal = pruebas::CanalFalso::crear();
    canal->fijarEstado(webrtc::DataChannelInterface::kOpen);
    auto sesion = SesionDelAnfitrion::crear("visor al azar");
    sesion->control = std::make_shared<CanalDeControl>(canal);
    {
      std::lock_guard bloqueo(sesion->candado);
      sesion->terminar = [](const std::string&) {};
      sesion->pedirCaptura();
    }
    reloj.avanzar(1s);

    for (int i = 0; i < 150; ++i) {
      sesion->recibir(mensajeAlAzar(azar));
      if (azar() % 8 == 0) reloj.avanzar(std::chrono::milliseconds(azar() % 300));
    }
    reloj.avanzar(2s);
    for (const auto& e : pl::HistorialDeEventos::entradas())
      tecleo |= e.evento.tipo() == pl::TipoDeEvento::teclaAbajo;
    sesion->cerrar();
    // What was already on its way still arrives.
    for (int i = 0; i < 20; ++i) sesion->recibir(mensajeAlAzar(azar));
    reloj.avanzar(5s);
    reloj.asentar();

    EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());
    EXPECT_TRUE(pl::TapDeEventos::vivos().empty());
    for (const auto& w : pl::RegistroDeVentanas::ventanas()) EXPECT_NE(w.nivel, pl::nivelDeBlindaje());
    sesion.reset();
    reloj.asentar();
    pruebas::reiniciarMaquina();
    pl::SistemaDeEventos::reiniciar();
  }
  EXPECT_TRUE(tecleo);
  EXPECT_TRUE(registro.contiene("Modo de privacidad: teclado y ratón de esta Mac bloqueados"));
}

}  // namespace
}  // namespace zv
