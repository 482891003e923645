/*
 * Drives SalidaDeSonido, mostly through WebRTC's AudioDeviceModule interface, over simulated
 * hardware and a simulated engine. For playback, simularSalida asks for a number of frames and
 * returns what would be heard; for recording, simularEntrada pushes in a microphone buffer, which
 * is converted to 48 kHz mono 16-bit before it reaches the delegate. A callback has to be
 * registered before either direction can start. Several tests compare the whole log, so an extra
 * line is a failure just like a missing one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ApoyoDeSonido.h"
#include "Nucleo/Medios/SalidaDeSonido.h"
#include "Plataforma/Sonido/MotorDeSonido.h"

namespace zv {
namespace {

namespace pl = plataforma;
using pl::HardwareDeSonido;
using pl::MotorDeSonido;
using pruebas::DelegadoDePrueba;
using pruebas::rampaEsperada;
using pruebas::TransporteDePrueba;

constexpr auto salidaIntegrada = HardwareDeSonido::altavocesIntegrados;

// A microphone buffer in the input node's format (float, non-interleaved).
std::shared_ptr<pl::BuferPCMDeSonido> delMicrofono(double frecuencia, std::uint32_t cuadros,
                                                   const std::function<float(std::int64_t)>& valor,
                                                   std::int64_t desde = 0) {
  auto b = pl::BuferPCMDeSonido::crear(pl::FormatoDeSonido(pl::FormatoComunDeSonido::flotante32, frecuencia, 1, false),
                                       cuadros);
  // valor receives the frame's position in the whole signal, so buffers with consecutive starts
  // continue one another without a jump.
  for (std::uint32_t i = 0; i < cuadros; ++i) b->datosFlotantes()[i] = valor(desde + i);
  b->fijarLongitud(cuadros);
  return b;
}

// Replaces the built-in microphone with one at the given rate and makes it the default input. It
// is called before recording starts, so that the conversion is set up for that rate.
void usarMicrofonoA(double frecuencia) {
  HardwareDeSonido::quitar(HardwareDeSonido::microfonoIntegrado);
  HardwareDeSonido::fijarEntradaPredeterminada(HardwareDeSonido::agregar(
      {.uid = "mic", .nombre = "Micrófono", .flujosDeEntrada = 1, .frecuencia = frecuencia, .canalesDeEntrada = 1}));
}

class SalidaDeSonidoPrueba : public pruebas::PruebaDeSonido {
 protected:
  void TearDown() override {
    // The preference is static; left on, it would give the next test a buffer of 128 frames in
    // place of 512.
    SalidaDeSonido::bajaLatencia.escribir(false);
    PruebaDeSonido::TearDown();
  }
  // Registering the callback is what supplies the delegate; without it InitPlayout and
  // StartRecording return -1, as a test below shows.
  void conWebRTC() {
    ASSERT_EQ(adm->RegisterAudioCallback(&transporte), 0);
    ASSERT_EQ(adm->Init(), 0);
  }

  TransporteDePrueba transporte;  // outlives the device
  rtc::scoped_refptr<SalidaDeSonido> salida = SalidaDeSonido::crear();
  // The same object seen as WebRTC sees it; salida gives access to the methods of the concrete
  // class.
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = salida;
};

TEST_F(SalidaDeSonidoPrueba, ElBuferDeLaSalidaSeFijaAntesDeArrancar) {
  conWebRTC();
  // Both passes use one device, so the second shows that a changed preference is taken up when
  // playback is set up again.
  for (auto [baja, cuadros] : {std::pair{true, 128u}, std::pair{false, 512u}}) {
    SCOPED_TRACE(baja);
    registro.vaciar();
    SalidaDeSonido::bajaLatencia.escribir(baja);
    ASSERT_EQ(adm->InitPlayout(), 0);
    ASSERT_EQ(adm->StartPlayout(), 0);
    EXPECT_EQ(HardwareDeSonido::dispositivo(salidaIntegrada)->tamanoDeBufer, cuadros);
    // The buffer line comes first, which shows that the size is set before the output starts. The
    // number in brackets is the status of that attempt.
    EXPECT_EQ(registro.textos(), (std::vector<std::string>{"Búfer de la salida de sonido: " + std::to_string(cuadros) +
                                                               " cuadros (0)",
                                                           "Salida de sonido encendida"}));
    ASSERT_EQ(adm->StopPlayout(), 0);
  }
}

TEST_F(SalidaDeSonidoPrueba, SiElBuferNoSePuedeFijarLaSalidaArrancaIgual) {
  conWebRTC();
  HardwareDeSonido::fallar(salidaIntegrada, pl::selectoresDeSonido::tamanoDeBufer, -50);
  // There is no InitPlayout call here: StartPlayout is enough by itself.
  ASSERT_EQ(adm->StartPlayout(), 0);
  EXPECT_EQ(registro.textos(),
            (std::vector<std::string>{"Búfer de la salida de sonido: 512 cuadros (-50)", "Salida de sonido encendida"}));
  adm->StopPlayout();

  // Without a readable default output nothing is changed nor said about it.
  registro.vaciar();
  // Status 0 lifts the failure set above, leaving the unreadable default output as the one
  // problem.
  HardwareDeSonido::fallar(salidaIntegrada, pl::selectoresDeSonido::tamanoDeBufer, 0);
  HardwareDeSonido::fallar(HardwareDeSonido::objetoDelSistema, pl::selectoresDeSonido::salidaPredeterminada,
                           pl::estados::propiedadDesconocida);
  // Asks for a size other than the current one: had the buffer been set, the check below would
  // find 128 and not 512.
  SalidaDeSonido::bajaLatencia.escribir(true);
  ASSERT_EQ(adm->StartPlayout(), 0);
  EXPECT_EQ(HardwareDeSonido::dispositivo(salidaIntegrada)->tamanoDeBufer, 512u);
  EXPECT_EQ(registro.textos(), std::vector<std::string>{"Salida de sonido encendida"});
}

TEST_F(SalidaDeSonidoPrueba, SuenaLoQueDaWebRTCSinPerderMuestras) {
  conWebRTC();
  ASSERT_EQ(adm->InitPlayout(), 0);
  ASSERT_EQ(adm->StartPlayout(), 0);
  std::vector<std::int16_t> oido;
  std::int64_t cuadros = 0;
  for (int i = 0; i < 30; ++i) {
    // The request sizes rotate so that they do not line up with the 480-frame blocks. Seven rounds
    // of 2144 frames plus 512 and 1024 make 16544 frames.
    const std::uint32_t n = std::array{512u, 1024u, 480u, 128u}[i % 4];
    auto s = MotorDeSonido::simularSalida(salidaIntegrada, n);
    ASSERT_TRUE(s.has_value());
    oido.insert(oido.end(), s->begin(), s->end());
    cuadros += n;
  }
  EXPECT_EQ(oido, rampaEsperada(0, cuadros, 2));

  ASSERT_EQ(adm->StopPlayout(), 0);
  // Stopping ends playback but keeps it initialised; Terminate, in the last test, clears both.
  EXPECT_TRUE(adm->PlayoutIsInitialized());
  EXPECT_FALSE(adm->Playing());
  EXPECT_FALSE(MotorDeSonido::simularSalida(salidaIntegrada, 480).has_value());
}

// conWebRTC() is not called, so there is no delegate. Both directions refuse with -1 and, unlike a
// missing microphone, leave nothing in the log.
TEST_F(SalidaDeSonidoPrueba, SinDelegadoNiReproduccionNiGrabacion) {
  EXPECT_EQ(adm->InitPlayout(), -1);
  EXPECT_FALSE(adm->PlayoutIsInitialized());
  EXPECT_EQ(adm->StartRecording(), -1);
  EXPECT_FALSE(adm->Recording());
  EXPECT_TRUE(registro.lineas().empty());
}

TEST_F(SalidaDeSonidoPrueba, SinMicrofonoNoSeGraba) {
  conWebRTC();
  HardwareDeSonido::fijarEntradaPredeterminada(HardwareDeSonido::desconocido);
  EXPECT_EQ(adm->StartRecording(), -1);
  EXPECT_FALSE(adm->Recording());
  EXPECT_EQ(registro.textos(), std::vector<std::string>{"Sin micrófono disponible para mandar"});
}

TEST_F(SalidaDeSonidoPrueba, UnMicrofonoQueNoArrancaSeAnotaYNoQuedaEscuchando) {
  conWebRTC();
  ASSERT_EQ(adm->InitRecording(), 0);
  // Stays in force until it is lifted with nullopt further down. The log line takes the error's
  // text and leaves out its code.
  HardwareDeSonido::fijarFalloDeArranque(pl::ErrorDeSonido{-10867, "El micrófono está ocupado."});
  EXPECT_EQ(adm->StartRecording(), -1);
  EXPECT_FALSE(adm->Recording());
  EXPECT_EQ(registro.textos(), std::vector<std::string>{"No arrancó el micrófono: El micrófono está ocupado."});

  // Stopping what never started only clears the flag.
  EXPECT_EQ(adm->StopRecording(), 0);
  EXPECT_TRUE(adm->RecordingIsInitialized());
  // Lifted first, so that the 0 below means nobody is listening and not that the simulated failure
  // is still active.
  HardwareDeSonido::fijarFalloDeArranque(std::nullopt);
  EXPECT_EQ(MotorDeSonido::simularEntrada(*delMicrofono(48000, 1024, [](auto) { return 0.1f; })), 0u);
}

TEST_F(SalidaDeSonidoPrueba, UnMicrofonoA44100SeConvierteA48000Mono) {
  usarMicrofonoA(44100);
  auto delegado = std::make_shared<DelegadoDePrueba>();
  // A test delegate takes the place of WebRTC's, so the deliveries are seen as they leave the
  // converter, before they are cut into blocks.
  salida->inicializar(delegado);
  ASSERT_TRUE(salida->iniciarGrabacion());
  EXPECT_TRUE(registro.contiene("Micrófono encendido para mandarlo a la otra Mac"));

  constexpr int buferes = 20;
  for (int i = 0; i < buferes; ++i)
    ASSERT_EQ(MotorDeSonido::simularEntrada(*delMicrofono(44100, 1024, [](auto) { return 0.5f; })), 1u);
  const auto entregas = delegado->entregas();
  ASSERT_EQ(entregas.size(), std::size_t(buferes));
  std::int64_t total = 0;
  for (auto& e : entregas) {
    EXPECT_EQ(e.bus, 1);
    EXPECT_EQ(e.canales, 1u);
    EXPECT_EQ(e.bytes, e.cuadros * 2);
    EXPECT_EQ(e.marca.banderas, 1u);
    // Room for 1024 * 48000 / 44100 + 16 = 1130 frames.
    EXPECT_LE(e.cuadros, 1130u);
    total += e.cuadros;
  }
  // What the resampler holds back at the start is its filter delay, no more.
  const std::int64_t ideal = buferes * 1024LL * 48000 / 44100;
  // 20 × 1024 × 48000 / 44100 is 22291 in whole frames, so the total must lie between 22227 and
  // 22291.
  EXPECT_LE(total, ideal);
  EXPECT_GE(total, ideal - 64);
  const auto& ultima = entregas.back().muestras;
  // 0.5 × 32768 = 16384, with a margin of 2 for rounding. The last delivery is used because the
  // filter has settled by then.
  EXPECT_TRUE(std::all_of(ultima.begin(), ultima.end(), [](auto v) { return std::abs(v - 16384) <= 2; }));
}

TEST_F(SalidaDeSonidoPrueba, ElMicrofonoLlegaAWebRTCEnBloquesDe10ms) {
  conWebRTC();
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  EXPECT_TRUE(adm->Recording());
  // Starts as true so that a call that wrote nothing would be noticed.
  bool estereo = true;
  adm->StereoRecordingIsAvailable(&estereo);
  EXPECT_FALSE(estereo);

  // At 48 kHz the conversion keeps every sample: k / 32768 becomes k.
  auto valor = [](std::int64_t i) { return float(pruebas::rampa(i)) / 32768; };
  for (int i = 0; i < 50; ++i) MotorDeSonido::simularEntrada(*delMicrofono(48000, 1024, valor, i * 1024LL));
  const auto bloques = transporte.grabados();
  // 51200 frames make 106 blocks; the remaining 320 stay in the delegate and are left out of the
  // comparison below.
  ASSERT_EQ(bloques.size(), std::size_t(50 * 1024 / 480));
  for (auto& b : bloques) {
    EXPECT_EQ(b.cuadros, 480u);
    EXPECT_EQ(b.canales, 1u);
  }
  EXPECT_EQ(transporte.todoLoGrabado(), rampaEsperada(0, std::int64_t(bloques.size()) * 480, 1));
}

TEST_F(SalidaDeSonidoPrueba, TerminarNoDejaNadaEnMarcha) {
  conWebRTC();
  ASSERT_EQ(adm->InitPlayout(), 0);
  ASSERT_EQ(adm->StartPlayout(), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);

  // Neither direction is stopped beforehand, so Terminate has to stop both and clear their
  // initialised state as well.
  ASSERT_EQ(adm->Terminate(), 0);
  EXPECT_FALSE(adm->Initialized());
  EXPECT_FALSE(adm->Playing());
  EXPECT_FALSE(adm->PlayoutIsInitialized());
  EXPECT_FALSE(adm->Recording());
  EXPECT_FALSE(adm->RecordingIsInitialized());
  EXPECT_FALSE(MotorDeSonido::simularSalida(salidaIntegrada, 480).has_value());
  EXPECT_EQ(MotorDeSonido::simularEntrada(*delMicrofono(48000, 1024, [](auto) { return 0.1f; })), 0u);
  // Starting playback pulled nothing by itself, and the request made after Terminate did not reach
  // the transport either.
  EXPECT_TRUE(transporte.pedidos().empty());
}

}  // namespace
}  // namespace zv
