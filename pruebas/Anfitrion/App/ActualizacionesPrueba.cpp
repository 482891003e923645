/*
 * Exercises the app's updater against a test bundle and a framework controller whose published and
 * installed versions are static, so they outlive a single updater object. The bundle has to exist
 * before the updater is constructed, since its version decides whether there is a controller at
 * all. From there an update goes from being published, through a check, to being held in
 * `instalar` or installed, depending on `hayUnaSesion`. Log lines and the list of installed
 * versions are the evidence for each step.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Anfitrion/App/Actualizaciones.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/PaqueteDePrueba.h"

namespace pl = zv::plataforma;
using zv::Actualizaciones;
using Controlador = pl::ControladorDeActualizaciones;

namespace {

const std::string apagadas = "Actualizaciones apagadas: compilación de prueba";
const std::string seInstala = "Se instala la actualización del Enlazor y vuelve a abrirse";

// The app's own log lines, in order.
std::vector<std::string> lineasDeLaApp(const pl::SumideroDeRegistro& sumidero) {
  std::vector<std::string> r;
  // Lines of other categories are dropped, so the exact comparisons below don't depend on what
  // else gets logged.
  for (const auto& l : sumidero.lineas())
    if (l.categoria == "nucleo") r.push_back(l.texto);
  return r;
}

TEST(Actualizaciones, UnaCompilacionDePruebaNoTieneControlador) {
  // Version "1" and a missing version must both count as a test build.
  for (std::optional<std::string> version : {std::optional<std::string>("1"), std::optional<std::string>()}) {
    zv::pruebas::PaqueteDePrueba paquete(version);
    // The sink comes before the updater because the line expected below is logged during
    // construction.
    pl::SumideroDeRegistro sumidero;
    Actualizaciones a;
    EXPECT_FALSE(a.activas);
    EXPECT_FALSE(a.controlador);
    EXPECT_EQ(lineasDeLaApp(sumidero), std::vector<std::string>{apagadas}) << version.value_or("sin versión");
    a.buscarActualizaciones();  // nothing to ask
  }
  zv::pruebas::PaqueteDePrueba paquete("2");
  pl::SumideroDeRegistro sumidero;
  Actualizaciones a;
  EXPECT_TRUE(a.activas);
  ASSERT_TRUE(a.controlador);
  EXPECT_TRUE(a.controlador->iniciado());
  EXPECT_EQ(a.controlador->delegado(), &a);
  EXPECT_EQ(a.controlador->delegadoDeUsuario(), &a);
  EXPECT_TRUE(a.admiteRecordatoriosSuaves());
  EXPECT_TRUE(lineasDeLaApp(sumidero).empty());
}

// An update found by the framework is installed at once without a viewer,
// after the viewer has gone otherwise; a newer one replaces one held.
TEST(Actualizaciones, LaInstalacionEsperaAQueNoHayaVisor) {
  Controlador::reiniciar();
  zv::pruebas::PaqueteDePrueba paquete("2");
  Actualizaciones a;
  {
    pl::SumideroDeRegistro sumidero;
    Controlador::publicar({"3", "1.3"});
    a.buscarActualizaciones();
    EXPECT_EQ(lineasDeLaApp(sumidero),
              (std::vector<std::string>{"Actualización del Enlazor lista: 1.3 (3)", seInstala}));
    EXPECT_EQ(Controlador::instaladas(), std::vector<std::string>{"3"});
    EXPECT_FALSE(a.instalar);
  }
  {
    // A fresh sink starts empty, so the lines for version 3 don't count here.
    pl::SumideroDeRegistro sumidero;
    a.hayUnaSesion = true;
    Controlador::publicar({"4", "1.4"});
    Controlador::revisarSegunElCalendario();
    Controlador::publicar({"5", "1.5"});
    Controlador::revisarSegunElCalendario();
    EXPECT_EQ(lineasDeLaApp(sumidero), (std::vector<std::string>{"Actualización del Enlazor lista: 1.4 (4)",
                                                                 "Actualización del Enlazor lista: 1.5 (5)"}));
    EXPECT_TRUE(a.instalar);
    // With the session still on, this call must leave 5 held and the installed list at 3.
    a.instalarSiSePuede();
    EXPECT_EQ(Controlador::instaladas(), std::vector<std::string>{"3"});

    a.hayUnaSesion = false;
    a.instalarSiSePuede();
    // The repeated call must do nothing: two "lista" lines plus one install line make the 3
    // expected below.
    a.instalarSiSePuede();
    EXPECT_EQ(lineasDeLaApp(sumidero).back(), seInstala);
    EXPECT_EQ(lineasDeLaApp(sumidero).size(), 3u);
    // Only the newest ran.
    EXPECT_EQ(Controlador::instaladas(), (std::vector<std::string>{"3", "5"}));
    EXPECT_FALSE(a.instalar);
  }
  // Clears the static state so later tests don't inherit versions 3 and 5.
  Controlador::reiniciar();
}

}  // namespace
