// The privacy curtain on the simulated Mac: one black shielding window per
// screen, in screen order, following screens that come and go, and gone
// when it is dropped.

#include "Anfitrion/Sesion/CortinaDePrivacidad.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Plataforma/AppKit/PantallasDeAppKit.h"
#include "Plataforma/AppKit/RegistroDeVentanas.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "comun/EnHiloPrincipal.h"
#include "comun/MaquinaDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using pruebas::enHiloPrincipal;

class CortinaDePrivacidadPrueba : public pruebas::PruebaDeMaquina {
 protected:
  // A second monitor to the right of the built-in display.
  pl::IdDePantalla agregarMonitor() {
    pl::DescripcionDePantalla d;
    d.modo = {1280, 1024, 1280, 1024, 60};
    d.serie = ++series_;
    const auto id = pl::SimulacionDePantallas::agregar(d);
    reloj.asentar();
    return id;
  }
  std::vector<pl::Rectangulo> marcosDeLasPantallas() {
    std::vector<pl::Rectangulo> m;
    for (const auto& p : pl::pantallasDeAppKit()) m.push_back(p.marco);
    return m;
  }
  // The window server's view of these windows.
  static std::vector<pl::VentanaEnPantalla> enElServidor(const std::vector<std::uint32_t>& numeros) {
    std::vector<pl::VentanaEnPantalla> v;
    for (auto n : numeros)
      if (auto w = pl::RegistroDeVentanas::ventana(n)) v.push_back(*w);
    return v;
  }
  // Lets the main thread run what was posted to it.
  void asentarPrincipal() {
    enHiloPrincipal([] {});
    reloj.asentar();
  }

 private:
  std::uint32_t series_ = 100;
};

TEST_F(CortinaDePrivacidadPrueba, UnaVentanaNegraDeBlindajePorPantallaEnSuOrden) {
  agregarMonitor();
  const auto marcos = marcosDeLasPantallas();
  ASSERT_EQ(marcos.size(), 2u);
  // A window the user has open stays under the curtain.
  pl::VentanaEnPantalla app;
  app.marco = {0, 0, 400, 300};
  app.nivel = 1000;
  pl::RegistroDeVentanas::agregar(app);

  auto cortina = enHiloPrincipal([] { return std::make_shared<CortinaDePrivacidad>(); });
  const auto numeros = enHiloPrincipal([&] { return cortina->numerosDeVentana(); });
  ASSERT_EQ(numeros.size(), 2u);
  const auto ventanas = enElServidor(numeros);
  ASSERT_EQ(ventanas.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ventanas[i].marco, marcos[i]);
    EXPECT_EQ(ventanas[i].nivel, pl::nivelDeBlindaje());
    EXPECT_EQ(ventanas[i].color, 0xFF000000u);
    EXPECT_FALSE(ventanas[i].pixeles);
    EXPECT_TRUE(ventanas[i].enPantalla);
  }
  // In front of everything else.
  const auto todas = pl::RegistroDeVentanas::ventanas();
  ASSERT_EQ(todas.size(), 3u);
  EXPECT_EQ(todas.back().nivel, 1000);

  enHiloPrincipal([&] { cortina.reset(); });
  asentarPrincipal();
  EXPECT_TRUE(enElServidor(numeros).empty());
  EXPECT_EQ(pl::RegistroDeVentanas::ventanas().size(), 1u);
}

TEST_F(CortinaDePrivacidadPrueba, SinPantallasNoHayVentanas) {
  pl::SimulacionDePantallas::quitar(pl::SimulacionDePantallas::integrada);
  reloj.asentar();
  auto cortina = enHiloPrincipal([] { return std::make_shared<CortinaDePrivacidad>(); });
  EXPECT_TRUE(enHiloPrincipal([&] { return cortina->numerosDeVentana(); }).empty());
  enHiloPrincipal([&] { cortina.reset(); });
}

// Dropped elsewhere than on the main thread, its windows still go there.
TEST_F(CortinaDePrivacidadPrueba, SoltadaFueraDelHiloPrincipalSeRetiraEnEl) {
  auto cortina = enHiloPrincipal([] { return std::make_shared<CortinaDePrivacidad>(); });
  const auto numeros = enHiloPrincipal([&] { return cortina->numerosDeVentana(); });
  ASSERT_EQ(numeros.size(), 1u);
  cortina.reset();
  asentarPrincipal();
  EXPECT_TRUE(enElServidor(numeros).empty());
}

TEST_F(CortinaDePrivacidadPrueba, SigueALasPantallasQueLleganOSeVan) {
  std::vector<std::vector<std::uint32_t>> avisos;
  auto cortina = enHiloPrincipal([&] {
    return std::make_shared<CortinaDePrivacidad>([&](const std::vector<std::uint32_t>& n) { avisos.push_back(n); });
  });
  const auto primera = enHiloPrincipal([&] { return cortina->numerosDeVentana(); });
  ASSERT_EQ(primera.size(), 1u);

  // A monitor plugged in during privacy is covered at once.
  const auto monitor = agregarMonitor();
  asentarPrincipal();
  auto numeros = enHiloPrincipal([&] { return cortina->numerosDeVentana(); });
  ASSERT_EQ(numeros.size(), 2u);
  EXPECT_EQ(numeros[0], primera[0]);
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0], numeros);
  auto ventanas = enElServidor(numeros);
  ASSERT_EQ(ventanas.size(), 2u);
  EXPECT_EQ(ventanas[1].marco, marcosDeLasPantallas()[1]);
  EXPECT_EQ(ventanas[1].nivel, pl::nivelDeBlindaje());

  // It goes: its window goes with it.
  pl::SimulacionDePantallas::quitar(monitor);
  reloj.asentar();
  asentarPrincipal();
  numeros = enHiloPrincipal([&] { return cortina->numerosDeVentana(); });
  EXPECT_EQ(numeros, primera);
  EXPECT_EQ(avisos.size(), 2u);
  EXPECT_TRUE(enElServidor({ventanas[1].id}).empty());

  enHiloPrincipal([&] { cortina.reset(); });
  asentarPrincipal();
}

}  // namespace
}  // namespace zv
