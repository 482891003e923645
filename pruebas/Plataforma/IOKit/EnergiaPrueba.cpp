/*
 * Checks the reading of power supplies against a made-up supply folder, and the stored sleep
 * setting against a temporary home. Each test points process-wide state at its own
 * CarpetaTemporal, through fijarRaiz or fijarHogar, before it calls the code under test. It puts
 * that state back with reiniciar or restablecerHogar, so that later tests in the same process do
 * not inherit it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/IOKit/AjustesDeEnergia.h"
#include "Plataforma/IOKit/FuentesDeEnergia.h"
#include "comun/CarpetaTemporal.h"

namespace pl = zv::plataforma;

namespace {

TEST(FuentesDeEnergia, LeeCadaSuministroDelNucleoEnOrden) {
  zv::pruebas::CarpetaTemporal carpeta;
  const auto raiz = carpeta.ruta();
  // BAT0 is made before AC, yet AC is expected at index 0: the list follows the names, not the
  // order of creation.
  std::filesystem::create_directories(raiz / "BAT0");
  std::filesystem::create_directories(raiz / "AC");
  std::filesystem::create_directories(raiz / "sin-tipo");
  std::ofstream(raiz / "BAT0" / "type") << "Battery\n";
  std::ofstream(raiz / "BAT0" / "present") << "1\n";
  std::ofstream(raiz / "BAT0" / "scope") << "System\n";
  std::ofstream(raiz / "AC" / "type") << "Mains\n";
  std::ofstream(raiz / "AC" / "online") << "0\n";
  // A runaway attribute is cut, not read whole.
  std::ofstream(raiz / "AC" / "scope") << std::string(1 << 20, 'x');
  pl::FuentesDeEnergia::fijarRaiz(raiz);

  auto info = pl::FuentesDeEnergia::copiarInformacion();
  // Reset before the first ASSERT, because a failed ASSERT leaves the test at once and would leave
  // the root set.
  pl::FuentesDeEnergia::reiniciar();
  ASSERT_TRUE(info);
  ASSERT_EQ(info->suministros.size(), 2u);  // an entry without a type is no supply
  const auto& ac = info->suministros[0];
  const auto& bateria = info->suministros[1];
  EXPECT_EQ(ac.nombre, "AC");
  EXPECT_EQ(ac.tipo, "Mains");
  EXPECT_EQ(ac.enLinea, false);
  EXPECT_EQ(ac.presente, std::nullopt);
  // 1 << 20 is 1,048,576 bytes on disk, of which 256 are kept.
  EXPECT_EQ(ac.alcance.size(), 256u);
  EXPECT_EQ(bateria.tipo, "Battery");
  EXPECT_EQ(bateria.presente, true);
  EXPECT_EQ(bateria.alcance, "System");
  EXPECT_EQ(pl::FuentesDeEnergia::tipoQueAlimenta(*info), std::string(pl::energiaDeBateria));
  // With no supplies at all the answer is mains power, not battery.
  EXPECT_EQ(pl::FuentesDeEnergia::tipoQueAlimenta({}), std::string(pl::energiaDeCorriente));
}

TEST(AjustesDeEnergia, GuardaElSuenoDesactivadoSinTocarLoDemas) {
  zv::pruebas::CarpetaTemporal carpeta;
  pl::Carpetas::fijarHogar(carpeta.ruta());
  const auto archivo = pl::AjustesDeEnergia::archivo();
  ASSERT_TRUE(archivo);
  EXPECT_EQ(*archivo, carpeta.ruta() / "Library/Preferences/SystemConfiguration/AjustesDeEnergia.json");
  EXPECT_EQ(pl::AjustesDeEnergia::suenoDesactivado(), std::nullopt);

  EXPECT_TRUE(pl::AjustesDeEnergia::fijarSuenoDesactivado(true));
  EXPECT_EQ(pl::AjustesDeEnergia::suenoDesactivado(), true);
  // Written by hand with the number 1 instead of a boolean and with a foreign key, which the next
  // change must carry over.
  ASSERT_TRUE(pl::escribirAtomicamente(*archivo, R"({"disablesleep": 1, "hibernatemode": 3})"));
  EXPECT_TRUE(pl::AjustesDeEnergia::fijarSuenoDesactivado(false));
  EXPECT_EQ(pl::AjustesDeEnergia::suenoDesactivado(), false);
  EXPECT_NE(pl::leerArchivo(*archivo)->find("\"hibernatemode\": 3"), std::string::npos);

  // A damaged file reads as unset and is replaced whole by the next value.
  ASSERT_TRUE(pl::escribirAtomicamente(*archivo, "{roto"));
  EXPECT_EQ(pl::AjustesDeEnergia::suenoDesactivado(), std::nullopt);
  EXPECT_TRUE(pl::AjustesDeEnergia::fijarSuenoDesactivado(true));
  EXPECT_EQ(pl::AjustesDeEnergia::suenoDesactivado(), true);

  pl::Carpetas::fijarHogar(std::nullopt);
  EXPECT_FALSE(pl::AjustesDeEnergia::fijarSuenoDesactivado(true));
  pl::Carpetas::restablecerHogar();
}

}  // namespace
