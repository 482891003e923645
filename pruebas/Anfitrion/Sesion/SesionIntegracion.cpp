#include <gtest/gtest.h>

#include "comun/AnfitrionDePrueba.h"
#include "Plataforma/IOKit/AsercionesDeEnergia.h"
#include "comun/VisorDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using pruebas::AnfitrionDePrueba;
using pruebas::VisorDePrueba;
using Aviso = Servidor::Aviso;
using namespace std::chrono_literals;

TEST(SesionIntegracion, UnSaludoValidoConectaYElVisorDecodificaLaPantalla) {
  AnfitrionDePrueba anfitrion;
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
  EXPECT_TRUE(visor.cuadros[0].sumidero.esperar(1, 10s));
  auto pantalla = visor.esperarMensaje<Mensaje::Pantalla>();
  ASSERT_TRUE(pantalla);
  EXPECT_EQ(pantalla->ancho, 640u);
  auto llegadas = visor.cuadros[0].sumidero.llegadas();
  ASSERT_FALSE(llegadas.empty());
  EXPECT_EQ(llegadas.back().ancho, 640);
  EXPECT_EQ(llegadas.back().alto, 400);
}

}  // namespace
}  // namespace zv
