/*
 * Tests that a Despierta holds two power assertions, one against display sleep and one declaring
 * user activity, for exactly as long as it lives. The simulated power service lists what is alive
 * and what was released, and can refuse requests. Its state is shared by the whole process, so the
 * fixture resets it before and after each test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Anfitrion/Sesion/Despierta.h"
#include "Plataforma/IOKit/AsercionesDeEnergia.h"
#include "Plataforma/Registro/RegistroDelSistema.h"

namespace pl = zv::plataforma;
using zv::Despierta;

namespace {

class DespiertaPrueba : public ::testing::Test {
 protected:
  void SetUp() override { pl::AsercionesDeEnergia::reiniciar(); }
  void TearDown() override { pl::AsercionesDeEnergia::reiniciar(); }
  pl::SumideroDeRegistro registro_;
};

TEST_F(DespiertaPrueba, MantieneLasDosAsercionesMientrasVive) {
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    {
      Despierta despierta;
      EXPECT_NE(despierta.asercion(), pl::ningunaAsercion);
      EXPECT_NE(despierta.actividad(), pl::ningunaAsercion);
      EXPECT_EQ(pl::AsercionesDeEnergia::vivas(),
                (std::vector<pl::AsercionDeEnergia>{
                    {despierta.asercion(), "PreventUserIdleDisplaySleep", 255,
                     "ZV Vesk Lintrel: un iPhone, iPad u otra Mac está viendo esta pantalla"},
                    {despierta.actividad(), "UserIsActive", 255, "ZV Vesk Lintrel"}}));
    }
    EXPECT_TRUE(pl::AsercionesDeEnergia::vivas().empty());
  }
  // Ids run on across both rounds: the first object holds 1 and 2, the second 3 and 4, and each is
  // released once.
  EXPECT_EQ(pl::AsercionesDeEnergia::liberadas(), (std::vector<pl::IdDeAsercion>{1, 2, 3, 4}));  // display first
}

TEST_F(DespiertaPrueba, ReanudarNoDejaAsercionesDeMas) {
  std::optional<Despierta> despierta{std::in_place};
  const auto actividad = despierta->actividad();
  for (int i = 0; i < 3; ++i) despierta->redeclararActividad();
  // Redeclaring keeps the same id, so three resumes still leave two live assertions rather than
  // five.
  EXPECT_EQ(despierta->actividad(), actividad);
  EXPECT_EQ(pl::AsercionesDeEnergia::vivas().size(), 2u);
  despierta.reset();
  EXPECT_TRUE(pl::AsercionesDeEnergia::vivas().empty());
}

TEST_F(DespiertaPrueba, UnaAsercionRechazadaNoSeLiberaNiSeAnota) {
  pl::AsercionesDeEnergia::fijarRechazo(pl::retornosIO::sinPrivilegios);
  {
    Despierta despierta;
    EXPECT_EQ(despierta.asercion(), pl::ningunaAsercion);
    EXPECT_EQ(despierta.actividad(), pl::ningunaAsercion);
  }
  // A refused assertion keeps the value ningunaAsercion, which the destructor must not pass on for
  // release.
  EXPECT_TRUE(pl::AsercionesDeEnergia::liberadas().empty());
  {
    Despierta despierta;
    EXPECT_EQ(despierta.asercion(), pl::ningunaAsercion);
    EXPECT_EQ(despierta.actividad(), pl::ningunaAsercion);
    // Allowed again meanwhile: a resume then takes the activity assertion.
    pl::AsercionesDeEnergia::fijarRechazo(pl::retornosIO::exito);
    despierta.redeclararActividad();
    // Only the activity assertion is asked for again; the display one stays refused for the life
    // of this object.
    EXPECT_EQ(pl::AsercionesDeEnergia::vivas().size(), 1u);
  }
  EXPECT_EQ(pl::AsercionesDeEnergia::liberadas().size(), 1u);
  EXPECT_TRUE(pl::AsercionesDeEnergia::vivas().empty());
  EXPECT_TRUE(registro_.lineas().empty());
}

}  // namespace
