/*
 * Drives the keyboard-layout watcher through changes of the input source and checks what it sends,
 * what it logs and whether it leaves observers registered. Each test starts the watcher on the
 * main thread, selects a source or posts the change notification, waits with asentar, and then
 * reads the messages gathered by the recorder. The list of sources and the distributed
 * notification centre are reached through static calls and outlive a test, so the fixture resets
 * the sources before and after each one.
 */
#include <gtest/gtest.h>

#include "Anfitrion/Vigias/Grabadora.h"
#include "Anfitrion/Vigias/VigiaDelTeclado.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "Plataforma/Teclado/FuentesDeEntrada.h"
#include "comun/EnHiloPrincipal.h"
#include "comun/HiloPrincipalDePrueba.h"

namespace pl = zv::plataforma;
using zv::Mensaje;
using zv::VigiaDelTeclado;
using zv::pruebas::enHiloPrincipal;

namespace {

class VigiaDelTecladoPrueba : public ::testing::Test {
 protected:
  void SetUp() override {
    // After a reset the current source is "U.S.": the tests expect that name first without
    // selecting anything.
    pl::FuentesDeEntrada::reiniciar();
    pl::FuentesDeEntrada::agregar(pl::FuenteDeEntrada::distribucion("de", "Alemán", "de"));
    // Shares the layout "de" with the source above but has its own id and name, so switching
    // between the two is a change of source with no change of layout.
    pl::FuentesDeEntrada::agregar(pl::FuenteDeEntrada::distribucion("de2", "Alemán (otra)", "de"));
    pl::FuentesDeEntrada::agregar(pl::FuenteDeEntrada::metodoDeEntrada("kotoeri", "Kotoeri"));
    vigia_ = enHiloPrincipal([this] { return std::make_shared<VigiaDelTeclado>(grabadora_.enviar()); });
  }
  void TearDown() override {
    // Released on the main thread, where it was created, and before the sources are reset.
    enHiloPrincipal([this] { vigia_.reset(); });
    pl::FuentesDeEntrada::reiniciar();
  }
  // Lets the notifications already posted reach the main thread.
  void asentar() {
    // The empty task runs after the work already queued, and the call comes back only once it has
    // run.
    enHiloPrincipal([] {});
  }
  std::vector<std::string> nombresEnviados() const {
    std::vector<std::string> r;
    for (const auto& m : grabadora_.de<Mensaje::DistribucionDelTeclado>()) r.push_back(m.distribucion.nombre);
    return r;
  }
  static std::size_t observadores() {
    return pl::CentroDeNotificaciones::distribuido().observadores(pl::FuentesDeEntrada::notificacionDeCambio);
  }

  zv::pruebas::Grabadora grabadora_;
  zv::pruebas::HiloPrincipalDePrueba principal_;
  pl::SumideroDeRegistro registro_;
  std::shared_ptr<VigiaDelTeclado> vigia_;
};

TEST_F(VigiaDelTecladoPrueba, AlEmpezarMandaLaDistribucionActual) {
  enHiloPrincipal([this] { vigia_->iniciar(); });
  auto enviadas = grabadora_.de<Mensaje::DistribucionDelTeclado>();
  ASSERT_EQ(enviadas.size(), 1u);
  EXPECT_EQ(enviadas[0].distribucion.nombre, "U.S.");
  EXPECT_EQ(enviadas[0].distribucion.teclas.size(), 48u);
  EXPECT_EQ(enviadas[0].distribucion.teclas[0].conOpcion, "å");
  EXPECT_TRUE(registro_.contiene("Distribución del teclado: U.S., 48 teclas"));
}

TEST_F(VigiaDelTecladoPrueba, CadaAvisoDeCambioMandaOtraVez) {
  enHiloPrincipal([this] {
    vigia_->iniciar();
    // A second start sends the current layout again but adds no observer.
    vigia_->iniciar();  // still one registration
  });
  EXPECT_EQ(observadores(), 1u);
  pl::FuentesDeEntrada::seleccionar("de");
  asentar();
  pl::FuentesDeEntrada::seleccionar("de2");  // the same layout under another source
  asentar();
  // A notice with nothing changed still sends.
  pl::CentroDeNotificaciones::distribuido().publicar({pl::FuentesDeEntrada::notificacionDeCambio, {}});
  asentar();
  // Two starts give "U.S." twice; selecting "de", selecting "de2" and the bare notice add one
  // each, so 2 + 3 = 5 messages.
  EXPECT_EQ(nombresEnviados(), (std::vector<std::string>{"U.S.", "U.S.", "Alemán", "Alemán (otra)", "Alemán (otra)"}));
  // Index 2 is the first message after the two from the starts.
  const auto de = grabadora_.de<Mensaje::DistribucionDelTeclado>()[2].distribucion;
  EXPECT_EQ(de.teclas[16].sinModificador, "z");
  EXPECT_TRUE(registro_.contiene("Distribución del teclado: Alemán, 48 teclas"));

  enHiloPrincipal([this] { vigia_->detener(); });
  EXPECT_EQ(observadores(), 0u);
  pl::FuentesDeEntrada::seleccionar("de");
  asentar();
  // Still the five from before: the change made after detener sent nothing.
  EXPECT_EQ(nombresEnviados().size(), 5u);
}

TEST_F(VigiaDelTecladoPrueba, UnMetodoDeEntradaSinDatosNoMandaNada) {
  enHiloPrincipal([this] { vigia_->iniciar(); });
  // Drops the "U.S." sent by the start, so the counts below begin at zero.
  grabadora_.vaciar();
  pl::FuentesDeEntrada::seleccionar("kotoeri");
  asentar();
  EXPECT_EQ(grabadora_.cantidad(), 0u);
  EXPECT_TRUE(registro_.contiene("Distribución del teclado: la fuente actual no da datos uchr"));
  // The greeting's re-send finds the same.
  enHiloPrincipal([this] { vigia_->enviarDistribucion(); });
  EXPECT_EQ(grabadora_.cantidad(), 0u);
}

TEST_F(VigiaDelTecladoPrueba, UnVigiaDestruidoNoDejaObservador) {
  enHiloPrincipal([this] { vigia_->iniciar(); });
  // Released without calling detener, so destruction alone has to remove the observer.
  enHiloPrincipal([this] { vigia_.reset(); });
  EXPECT_EQ(observadores(), 0u);
  pl::FuentesDeEntrada::seleccionar("de");
  asentar();
  EXPECT_EQ(nombresEnviados(), std::vector<std::string>{"U.S."});
}

}  // namespace
