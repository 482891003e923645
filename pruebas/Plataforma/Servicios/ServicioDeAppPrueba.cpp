/*
 * Follows the registration state of the login item and of a daemon through ServicioDeApp. The
 * objects are light handles: registrations, injected failures, required approvals and the settings
 * counter are set through static calls and seen by separate objects, so the fixture resets them
 * around each test. A daemon also depends on a property list inside the test package, which the
 * tests write step by step.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Servicios/ServicioDeApp.h"
#include "comun/PaqueteDePrueba.h"

namespace pl = zv::plataforma;
namespace fs = std::filesystem;
using E = pl::EstadoDelServicio;

namespace {

constexpr const char* listaDeLaTapa = "dev.quillomar.veltan.mac.tapa.plist";

class ServicioDeApp : public ::testing::Test {
 protected:
  // The package member is built before this body runs and destroyed after the destructor's body,
  // so it exists during both resets.
  ServicioDeApp() { pl::ServicioDeApp::reiniciar(); }
  ~ServicioDeApp() override { pl::ServicioDeApp::reiniciar(); }
  fs::path paquete() const { return paqueteDePrueba.ruta(); }
  // A failed ASSERT here leaves just this helper; the calling test goes on.
  void ponerLista(const std::string& nombre, const std::string& contenido) {
    const auto carpetaDeListas = paquete() / "Contents/Library/LaunchDaemons";
    fs::create_directories(carpetaDeListas);
    ASSERT_TRUE(pl::escribirAtomicamente(carpetaDeListas / nombre, contenido));
  }

  zv::pruebas::PaqueteDePrueba paqueteDePrueba;
};

std::string lista(const std::string& etiqueta) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Label</key><string>" +
         etiqueta + "</string></dict></plist>";
}

// Returns 0 when f throws nothing, so an expected code must be nonzero to prove a failure.
// Exceptions of other types pass through to the test.
int codigoDe(const std::function<void()>& f) {
  try {
    f();
  } catch (const pl::ErrorDeServicio& e) {
    EXPECT_FALSE(e.descripcion().empty());
    return e.codigo();
  }
  return 0;
}

TEST_F(ServicioDeApp, ElementoDeInicioSeRegistraSeQuitaYSeRecuerda) {
  const auto app = pl::ServicioDeApp::appPrincipal();
  EXPECT_EQ(app.estado(), E::noRegistrado);
  app.registrar();
  EXPECT_EQ(app.estado(), E::habilitado);
  app.registrar();  // again: no complaint
  // The system keeps it: a new object (as a relaunched app makes) sees it.
  EXPECT_EQ(pl::ServicioDeApp::appPrincipal().estado(), E::habilitado);
  ASSERT_TRUE(pl::ServicioDeApp::archivo());
  EXPECT_TRUE(fs::exists(*pl::ServicioDeApp::archivo()));
  app.quitarRegistro();
  EXPECT_EQ(app.estado(), E::noRegistrado);
  // Registering twice is accepted, but removing twice is an error.
  EXPECT_EQ(codigoDe([&] { app.quitarRegistro(); }), pl::ErrorDeServicio::trabajoNoEncontrado);

  // An injected failure changes nothing.
  pl::ServicioDeApp::fijarFallo("mainApp", pl::ErrorDeServicio(1, "Operación no permitida"));
  EXPECT_EQ(codigoDe([&] { app.registrar(); }), 1);
  EXPECT_EQ(app.estado(), E::noRegistrado);
  pl::ServicioDeApp::fijarFallo("mainApp", std::nullopt);
  app.registrar();
  EXPECT_EQ(app.estado(), E::habilitado);
}

TEST_F(ServicioDeApp, UnDemonioNecesitaSuListaEnElPaqueteYLaAprobacionDelUsuario) {
  // This one handle is kept for the whole test, so each change of state below shows that estado
  // looks again at the package and the registration.
  const auto tapa = pl::ServicioDeApp::demonio(listaDeLaTapa);
  EXPECT_EQ(tapa.estado(), E::noEncontrado);
  EXPECT_EQ(codigoDe([&] { tapa.registrar(); }), pl::ErrorDeServicio::listaNoEncontrada);

  // A list that exists but has an empty label, or is not a property list, counts the same as a
  // missing one.
  ponerLista(listaDeLaTapa, lista(""));  // no label
  EXPECT_EQ(tapa.estado(), E::noEncontrado);
  ponerLista(listaDeLaTapa, "no es una lista");
  EXPECT_EQ(tapa.estado(), E::noEncontrado);
  EXPECT_EQ(pl::ServicioDeApp::demonio("../" + std::string(listaDeLaTapa)).estado(), E::noEncontrado);

  ponerLista(listaDeLaTapa, lista("dev.quillomar.veltan.mac.tapa"));
  EXPECT_EQ(tapa.estado(), E::noRegistrado);
  // Set before registrar, which then succeeds without throwing but stops at requiereAprobacion
  // until aprobar is called.
  pl::ServicioDeApp::fijarAprobacionPedida(listaDeLaTapa, true);
  tapa.registrar();
  EXPECT_EQ(tapa.estado(), E::requiereAprobacion);
  // The login item is a service of its own.
  EXPECT_EQ(pl::ServicioDeApp::appPrincipal().estado(), E::noRegistrado);
  pl::ServicioDeApp::aprobar(listaDeLaTapa);
  EXPECT_EQ(tapa.estado(), E::habilitado);
  tapa.quitarRegistro();
  EXPECT_EQ(tapa.estado(), E::noRegistrado);

  // Zero is certain here because the fixture's constructor has just reset the shared state.
  EXPECT_EQ(pl::ServicioDeApp::vecesAbiertosLosAjustes(), 0);
  pl::ServicioDeApp::abrirAjustesDeElementosDeInicio();
  EXPECT_EQ(pl::ServicioDeApp::vecesAbiertosLosAjustes(), 1);
}

}  // namespace
