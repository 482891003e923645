/*
 * Checks how the list of sound outputs is built from the simulated hardware and how a UID becomes
 * a device number. The hardware is static state: a test adds devices or makes one property
 * unreadable, then calls DispositivosDeSonido, which has to reflect the change at once. Read
 * errors do not reach the caller as such; they show as a missing entry, an empty list or nullopt.
 */
#include <gtest/gtest.h>

#include "ApoyoDeSonido.h"
#include "Nucleo/Medios/DispositivosDeSonido.h"

namespace zv {
namespace {

namespace pl = plataforma;
using pl::HardwareDeSonido;
using Dispositivo = DispositivosDeSonido::Dispositivo;
namespace sel = pl::selectoresDeSonido;

class DispositivosDeSonidoPrueba : public pruebas::PruebaDeSonido {};

const Dispositivo altavoces{"BuiltInSpeakerDevice", "Altavoces de MacBook Pro"};

TEST_F(DispositivosDeSonidoPrueba, SoloLasQueTienenSalidaEnElOrdenDeCoreAudio) {
  EXPECT_EQ(DispositivosDeSonido::salidas(), std::vector{altavoces});

  // Has input streams alone, so it must not appear; the interface added below has both kinds and
  // appears once, despite its two output streams.
  HardwareDeSonido::agregar({.uid = "usb-mic", .nombre = "Micrófono USB", .flujosDeEntrada = 1});
  HardwareDeSonido::agregar({.uid = "auriculares", .nombre = "Auriculares", .flujosDeSalida = 1});
  HardwareDeSonido::agregar(
      {.uid = "interfaz", .nombre = "Interfaz de audio", .flujosDeSalida = 2, .flujosDeEntrada = 2});
  EXPECT_EQ(DispositivosDeSonido::salidas(),
            (std::vector<Dispositivo>{altavoces, {"auriculares", "Auriculares"}, {"interfaz", "Interfaz de audio"}}));
}

TEST_F(DispositivosDeSonidoPrueba, UnDispositivoIlegibleQuedaFueraSinMasRuido) {
  const pl::DispositivoSimulado bueno{.uid = "extra", .nombre = "Extra", .flujosDeSalida = 1};
  // Copies the good device and applies a change to the copy, so a case states just what differs.
  auto con = [&](auto cambio) {
    auto d = bueno;
    cambio(d);
    return d;
  };
  struct Caso {
    const char* nombre;
    pl::DispositivoSimulado extra;
    std::uint32_t selectorQueFalla;  // 0: none
    std::vector<Dispositivo> esperado;
  };
  const std::vector<Caso> casos = {
      {"legible", bueno, 0, {altavoces, {"extra", "Extra"}}},
      {"nombre nulo", con([](auto& d) { d.nombre.reset(); }), 0, {altavoces}},
      {"UID nulo", con([](auto& d) { d.uid.reset(); }), 0, {altavoces}},
      {"sin flujos de salida", con([](auto& d) { d.flujosDeSalida = 0, d.flujosDeEntrada = 1; }), 0, {altavoces}},
      {"nombre ilegible", bueno, sel::nombre, {altavoces}},
      {"UID ilegible", bueno, sel::uid, {altavoces}},
      {"flujos ilegibles", bueno, sel::flujos, {altavoces}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Removes the device and the failure of the previous case, which would otherwise still be
    // there.
    HardwareDeSonido::reiniciar();
    const auto id = HardwareDeSonido::agregar(caso.extra);
    // The failure is tied to the new device's number, so the speakers stay readable and remain in
    // the expected list.
    if (caso.selectorQueFalla) HardwareDeSonido::fallar(id, caso.selectorQueFalla, pl::estados::objetoDesconocido);
    EXPECT_EQ(DispositivosDeSonido::salidas(), caso.esperado);
  }

  // Here the list of devices itself cannot be read, so even the speakers are gone.
  HardwareDeSonido::fallar(HardwareDeSonido::objetoDelSistema, sel::dispositivos, pl::estados::operacionIlegal);
  EXPECT_TRUE(DispositivosDeSonido::salidas().empty());
  EXPECT_TRUE(registro.lineas().empty());
}

TEST_F(DispositivosDeSonidoPrueba, ElNumeroDeUnUID) {
  EXPECT_EQ(DispositivosDeSonido::id("BuiltInSpeakerDevice"), HardwareDeSonido::altavocesIntegrados);
  // Any device, not only outputs.
  EXPECT_EQ(DispositivosDeSonido::id("BuiltInMicrophoneDevice"), HardwareDeSonido::microfonoIntegrado);
  EXPECT_EQ(DispositivosDeSonido::id(""), std::nullopt);
  EXPECT_EQ(DispositivosDeSonido::id("nadie"), std::nullopt);
  // A failed lookup gives the same nullopt as an unknown UID; the caller cannot tell them apart.
  HardwareDeSonido::fallar(HardwareDeSonido::objetoDelSistema, sel::dispositivoParaUID, pl::estados::operacionIlegal);
  EXPECT_EQ(DispositivosDeSonido::id("BuiltInSpeakerDevice"), std::nullopt);
}

}  // namespace
}  // namespace zv
