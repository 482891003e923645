/*
 * Drives simulated sound hardware by hand: a test starts an engine, asks a device for one output
 * cycle or pushes one input buffer, and compares what comes back. Output runs from a source node's
 * callback through the engine's main mixer to the device its output unit is set to, and input runs
 * from the microphone to a tap on the input node. The device list is static state shared by the
 * tests, so it is reset around them.
 */
#include <gtest/gtest.h>

#include "Plataforma/Sonido/MotorDeSonido.h"

namespace zv::plataforma {
namespace {

class MotorDeSonidoPrueba : public ::testing::Test {
 protected:
  // Devices added by one test would change the lists and defaults the next one sees, so the reset
  // runs on both sides.
  void SetUp() override { HardwareDeSonido::reiniciar(); }
  void TearDown() override { HardwareDeSonido::reiniciar(); }
};

const FormatoDeSonido estereo16(FormatoComunDeSonido::entero16, 48000, 2, true);

// A node that plays `valor` on both sides and notes the sample times it saw.
std::shared_ptr<NodoFuenteDeSonido> nodoConstante(std::int16_t valor, std::vector<double>& marcas) {
  // The callback keeps a reference to `marcas`, so the vector must outlive the node and the
  // engines that hold it.
  return NodoFuenteDeSonido::crear(
      estereo16, [valor, &marcas](bool&, const MarcaDeTiempoDeSonido& marca, std::uint32_t cuadros,
                                  ListaDeBuferesDeSonido& salida) {
        marcas.push_back(marca.tiempoDeMuestra);
        auto* m = static_cast<std::int16_t*>(salida.buferes[0].datos);
        // The format is interleaved stereo, so four frames are eight samples in the one buffer.
        std::fill(m, m + cuadros * 2, valor);
        return estados::correcto;
      });
}

TEST_F(MotorDeSonidoPrueba, SoloSuenaEnMarchaConectadoYEnSuDispositivo) {
  const auto auriculares = HardwareDeSonido::agregar({.uid = "a", .nombre = "A", .flujosDeSalida = 1});
  // Declared before the engines, so it is destroyed after them.
  std::vector<double> marcas, otras;
  MotorDeSonido motor, otro;
  auto nodo = nodoConstante(100, marcas);
  motor.adjuntar(nodo);
  ASSERT_TRUE(motor.arrancar());
  EXPECT_EQ(MotorDeSonido::simularSalida(HardwareDeSonido::altavocesIntegrados, 4), std::vector<std::int16_t>(8, 0))
      << "attached but not connected";
  motor.conectarAlMezcladorPrincipal(nodo, estereo16);
  EXPECT_EQ(MotorDeSonido::simularSalida(HardwareDeSonido::altavocesIntegrados, 4),
            std::vector<std::int16_t>(8, 100));

  // A second engine on the same device is mixed in.
  auto suyo = nodoConstante(-30, otras);
  otro.adjuntar(suyo);
  otro.conectarAlMezcladorPrincipal(suyo, estereo16);
  ASSERT_TRUE(otro.arrancar());
  // The mixer adds the two engines sample by sample: 100 + (-30) = 70.
  EXPECT_EQ(MotorDeSonido::simularSalida(HardwareDeSonido::altavocesIntegrados, 4), std::vector<std::int16_t>(8, 70));

  otro.detener();
  ASSERT_TRUE(motor.unidadDeSalida().fijarDispositivo(auriculares));
  // With `otro` stopped and `motor` moved to the headphones, nothing drives the speakers, and the
  // result is empty rather than silence. This call does not advance the clock: the marks go from 8
  // to 12 on the next real cycle.
  EXPECT_FALSE(MotorDeSonido::simularSalida(HardwareDeSonido::altavocesIntegrados, 4).has_value());
  EXPECT_EQ(MotorDeSonido::simularSalida(auriculares, 4), std::vector<std::int16_t>(8, 100));
  // A device without output is refused, while the unknown id is accepted and puts the engine back
  // on the speakers.
  EXPECT_FALSE(motor.unidadDeSalida().fijarDispositivo(HardwareDeSonido::microfonoIntegrado));
  ASSERT_TRUE(motor.unidadDeSalida().fijarDispositivo(HardwareDeSonido::desconocido));
  EXPECT_TRUE(MotorDeSonido::simularSalida(HardwareDeSonido::altavocesIntegrados, 4).has_value());

  motor.detener();
  EXPECT_FALSE(MotorDeSonido::simularSalida(HardwareDeSonido::altavocesIntegrados, 4).has_value());
  // The engine's clock ran from its start, also through the silent cycle.
  EXPECT_EQ(marcas, (std::vector<double>{4, 8, 12, 16}));
}

TEST_F(MotorDeSonidoPrueba, ElTapRecibeLoDelMicrofonoMientrasElMotorAnda) {
  MotorDeSonido motor;
  auto& entrada = motor.nodoDeEntrada();
  const auto formato = entrada.formatoDeSalida(0);
  EXPECT_EQ(formato, FormatoDeSonido(FormatoComunDeSonido::flotante32, 48000, 1, false));
  int recibidos = 0;
  entrada.instalarTap(0, 1024, formato, [&](const BuferPCMDeSonido& b) { recibidos += int(b.longitud()); });
  auto bufer = BuferPCMDeSonido::crear(formato, 1024);
  bufer->fijarLongitud(1024);

  EXPECT_EQ(MotorDeSonido::simularEntrada(*bufer), 0u);
  ASSERT_TRUE(motor.arrancar());
  EXPECT_EQ(MotorDeSonido::simularEntrada(*bufer), 1u);
  entrada.quitarTap(0);
  EXPECT_EQ(MotorDeSonido::simularEntrada(*bufer), 0u);
  EXPECT_EQ(recibidos, 1024);

  // The node looks up its format on each call, so losing the default input shows at once as an
  // invalid format.
  HardwareDeSonido::fijarEntradaPredeterminada(HardwareDeSonido::desconocido);
  EXPECT_FALSE(entrada.formatoDeSalida(0).valido());
}

TEST(HardwareDeSonidoPrueba, LasListasSeCortanAlEspacioDado) {
  HardwareDeSonido::reiniciar();
  const DireccionDePropiedadDeSonido lista{selectoresDeSonido::dispositivos, ambitosDeSonido::global, 0};
  std::uint32_t tamano = 0;
  ASSERT_EQ(HardwareDeSonido::tamanoDePropiedad(HardwareDeSonido::objetoDelSistema, lista, tamano), 0);
  EXPECT_EQ(tamano, 8u);
  std::uint32_t ids[2] = {0, 0};
  // The size goes in as the room in bytes and comes back as the bytes written. Two 4-byte ids
  // exist, one fits, and the second slot keeps its 0.
  tamano = 4;  // room for one
  ASSERT_EQ(HardwareDeSonido::leerPropiedad(HardwareDeSonido::objetoDelSistema, lista, tamano, ids), 0);
  EXPECT_EQ(tamano, 4u);
  EXPECT_EQ(ids[0], HardwareDeSonido::microfonoIntegrado);
  EXPECT_EQ(ids[1], 0u);
  EXPECT_EQ(HardwareDeSonido::tamanoDePropiedad(7, {selectoresDeSonido::flujos, ambitosDeSonido::salida, 0}, tamano),
            estados::objetoDesconocido);
}

}  // namespace
}  // namespace zv::plataforma
