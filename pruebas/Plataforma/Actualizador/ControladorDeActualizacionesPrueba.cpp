/*
 * Exercises version comparison and the path from a published update to its installation. The tests
 * publish items, and a search or a calendar check hands the newest one to the delegate together
 * with a block that installs it. The delegate keeps that block, so the test decides when it runs.
 * Published items, installed versions and counters are static, so the tests that use them call
 * `reiniciar` at both ends.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Plataforma/Actualizador/ControladorDeActualizaciones.h"
#include "comun/PaqueteDePrueba.h"

namespace pl = zv::plataforma;
using Controlador = pl::ControladorDeActualizaciones;

namespace {

struct Delegado : pl::DelegadoDelActualizador, pl::DelegadoDelUsuario {
  bool tomar = true;
  std::vector<pl::ElementoDeActualizacion> ofrecidas;
  std::function<void()> bloque;
  bool alEsperarSalida(const pl::ElementoDeActualizacion& e, std::function<void()> instalarYa) override {
    // Recorded even when `tomar` is false, so a refused item still shows up here.
    ofrecidas.push_back(e);
    bloque = std::move(instalarYa);
    return tomar;
  }
  bool admiteRecordatoriosSuaves() const override { return true; }
};

TEST(ControladorDeActualizaciones, VersionesComparadasPorPartes) {
  struct Caso {
    const char* a;
    const char* b;
    bool masNueva;
  };
  // Parts compare as numbers: in "1.10" against "1.9", 10 beats 9, though as text it would lose.
  // An extra part counts only if it is above zero, so "1.0" is not newer than "1" but "1.0.1" is.
  for (const auto& c : std::vector<Caso>{{"2", "1", true},
                                        {"10", "9", true},
                                        {"1.10", "1.9", true},
                                        {"1.0", "1", false},
                                        {"1.0.1", "1", true},
                                        {"1", "1", false},
                                        {"0.9", "1", false},
                                        {"b", "a", true}}) {
    EXPECT_EQ(Controlador::esMasNueva(c.a, c.b), c.masNueva) << c.a << " frente a " << c.b;
  }
}

TEST(ControladorDeActualizaciones, OfreceLaMasNuevaYSuBloqueInstalaUnaVez) {
  Controlador::reiniciar();
  zv::pruebas::PaqueteDePrueba paquete("5");
  Delegado d;
  Controlador sinIniciar(false, &d, &d);
  Controlador::publicar({"4", "0.4"});
  Controlador::publicar({"7", "0.7"});
  Controlador::publicar({"6", "0.6"});
  // Built with `false`, this controller neither offers anything nor adds to the search count.
  sinIniciar.buscarActualizaciones();
  EXPECT_TRUE(d.ofrecidas.empty());
  EXPECT_EQ(Controlador::busquedas(), 0);

  Controlador controlador(true, &d, &d);
  EXPECT_EQ(Controlador::controladoresVivos(), 2);
  EXPECT_EQ(controlador.delegado(), &d);
  EXPECT_EQ(controlador.delegadoDeUsuario(), &d);
  Controlador::revisarSegunElCalendario();
  // The 7 was published between 4 and 6, so neither the first nor the last published wins by
  // position.
  ASSERT_EQ(d.ofrecidas, (std::vector<pl::ElementoDeActualizacion>{{"7", "0.7"}}));
  EXPECT_TRUE(Controlador::instaladas().empty());
  d.bloque();
  // Running the block again must not add a second "7" to the installed list.
  d.bloque();
  EXPECT_EQ(Controlador::instaladas(), std::vector<std::string>{"7"});
  // What was installed is not offered again.
  controlador.buscarActualizaciones();
  EXPECT_EQ(d.ofrecidas.size(), 1u);
  EXPECT_FALSE(Controlador::pendienteAlSalir());
  Controlador::reiniciar();
}

TEST(ControladorDeActualizaciones, UnaRechazadaPorElDelegadoEsperaALaSalida) {
  Controlador::reiniciar();
  zv::pruebas::PaqueteDePrueba paquete("1");
  Delegado d;
  d.tomar = false;
  Controlador controlador(true, &d, &d);
  controlador.buscarActualizaciones();
  EXPECT_TRUE(d.ofrecidas.empty());
  Controlador::publicar({"2", "1.1"});
  controlador.buscarActualizaciones();
  // Refusing does not drop the update: it stays pending for the exit, and its block can still
  // install it earlier, which clears the pending item.
  EXPECT_EQ(Controlador::pendienteAlSalir(), (pl::ElementoDeActualizacion{"2", "1.1"}));
  d.bloque();
  EXPECT_FALSE(Controlador::pendienteAlSalir());
  Controlador::reiniciar();
}

}  // namespace
