/*
 * Tests one sound device class from two sides. The first fixture hands capture samples straight to
 * entregar and inspects what a delegate receives: clamped 16-bit stereo, or nothing when the
 * sample is malformed or recording is off. The second drives the class through WebRTC's
 * AudioDeviceModule interface, where captured sound must leave in 480-frame blocks and playout is
 * pulled by simulated hardware. Permission must be written before playout starts. Log lines are
 * counted too, so an extra or missing line fails a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ApoyoDeSonido.h"
#include "Nucleo/Medios/SonidoDeLaMac.h"
#include "Plataforma/Sonido/MotorDeSonido.h"

namespace zv {
namespace {

namespace pl = plataforma;
using pl::HardwareDeSonido;
using pl::MotorDeSonido;
using pl::MuestraDeSonido;
using pruebas::DelegadoDePrueba;
using pruebas::rampaEsperada;
using pruebas::TransporteDePrueba;

// 2 s at 48000 ticks per second; the planar stereo test expects it back as sample time 96000.0.
constexpr pl::TiempoDeMedios pts{96000, 48000};

std::vector<float> constante(std::size_t n, float v) { return std::vector<float>(n, v); }

// The Mac's sound as the capture hands it to the device directly, with a
// delegate that records each delivery.
class SonidoDeLaMacPrueba : public pruebas::PruebaDeSonido {
 protected:
  // Recording is already on when a test body begins, so tests of the stopped state must call
  // detenerGrabacion themselves.
  void SetUp() override {
    PruebaDeSonido::SetUp();
    sonido->inicializar(delegado);
    sonido->iniciarGrabacion();
  }

  rtc::scoped_refptr<SonidoDeLaMac> sonido = SonidoDeLaMac::crear();
  std::shared_ptr<DelegadoDePrueba> delegado = std::make_shared<DelegadoDePrueba>();
};

// A float is clamped to -1..1, multiplied by 32767 and cut to an integer: 0.5 gives 16383.5 and so
// 16383, while -1.5 becomes -1 and gives -32767. The 1920 bytes are 480 frames x 2 channels x 2
// bytes.
TEST_F(SonidoDeLaMacPrueba, EstereoPlanarDe480Cuadros) {
  sonido->entregar(*MuestraDeSonido::flotante(48000, {constante(480, 0.5f), constante(480, -1.5f)}, false, pts));
  const auto entregas = delegado->entregas();
  ASSERT_EQ(entregas.size(), 1u);
  const auto& e = entregas[0];
  EXPECT_EQ(e.bus, 1);
  EXPECT_EQ(e.cuadros, 480u);
  EXPECT_EQ(e.canales, 2u);
  EXPECT_EQ(e.bytes, 1920u);
  EXPECT_EQ(e.banderas, 0u);
  EXPECT_EQ(e.marca, (pl::MarcaDeTiempoDeSonido{.tiempoDeMuestra = 96000.0, .banderas = 1}));
  std::vector<std::int16_t> esperado;
  for (int i = 0; i < 480; ++i) esperado.insert(esperado.end(), {16383, -32767});
  EXPECT_EQ(e.muestras, esperado);
}

// Pins the edges of the conversion. The cut goes towards zero for both signs: 0.99999 gives
// 32766.67, then 32766. The lowest result is -32767, not -32768. NaN lands on 32767 like +inf,
// which depends on how the clamp orders its comparisons.
TEST_F(SonidoDeLaMacPrueba, De32BitsFlotantesA16BitsEnteros) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::pair<float, std::int16_t>> tabla = {
      {0.0f, 0},         {0.5f, 16383},       {-0.5f, -16383},     {1.0f, 32767},    {-1.0f, -32767},
      {1.5f, 32767},     {-1.5f, -32767},     {nan, 32767},        {inf, 32767},     {-inf, -32767},
      {0.99999f, 32766}, {-0.99999f, -32766}, {1e-9f, 0},          {-1e-9f, 0},      {0.25f, 8191},
  };
  std::vector<float> valores;
  std::vector<std::int16_t> esperado;
  for (auto [x, v] : tabla) {
    valores.push_back(x);
    esperado.insert(esperado.end(), {v, v});  // mono goes to both sides
  }
  sonido->entregar(*MuestraDeSonido::flotante(48000, {valores}, true, pts));
  ASSERT_EQ(delegado->entregas().size(), 1u);
  EXPECT_EQ(delegado->entregas()[0].muestras, esperado);
}

// Output takes the first two channels; a single one is copied to both sides and a third or fourth
// is ignored. Frame 0 holds 0.1 and 0.2, giving 3276 and 6553; frame 1 holds 0.11 and 0.21, giving
// 3604 and 6881.
TEST_F(SonidoDeLaMacPrueba, LosDosCanalesSegunLaDisposicion) {
  struct Caso {
    const char* nombre;
    std::size_t canales;
    bool intercalado;
    std::vector<std::int16_t> esperado;  // two frames, left and right
  };
  // Channel c of frame i holds (c + 1) / 10 + i / 100.
  const std::vector<Caso> casos = {
      {"planar estéreo", 2, false, {3276, 6553, 3604, 6881}},
      {"planar mono", 1, false, {3276, 3276, 3604, 3604}},
      {"planar de tres", 3, false, {3276, 6553, 3604, 6881}},
      {"intercalado estéreo", 2, true, {3276, 6553, 3604, 6881}},
      {"intercalado mono", 1, true, {3276, 3276, 3604, 3604}},
      {"intercalado de cuatro", 4, true, {3276, 6553, 3604, 6881}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // A new delegate per row keeps the deliveries apart. Swapping it leaves recording on, so
    // iniciarGrabacion isn't repeated.
    auto d = std::make_shared<DelegadoDePrueba>();
    sonido->inicializar(d);
    std::vector<std::vector<float>> canales;
    for (std::size_t c = 0; c < caso.canales; ++c)
      canales.push_back({float(c + 1) / 10, float(c + 1) / 10 + 0.01f});
    sonido->entregar(*MuestraDeSonido::flotante(44100, canales, caso.intercalado, pts));
    ASSERT_EQ(d->entregas().size(), 1u);
    EXPECT_EQ(d->entregas()[0].cuadros, 2u);
    EXPECT_EQ(d->entregas()[0].muestras, caso.esperado);
  }
}

// Each row holds a sample with one defect, which must be dropped without a delivery and without a
// log line.
TEST_F(SonidoDeLaMacPrueba, LoQueNoEsFlotanteOEstaIncompletoSeDescarta) {
  using D = pl::DescripcionDeFlujoDeSonido;
  // Planar sound has one buffer per channel, so bytesPorCuadro counts a single 4-byte float, and
  // 480 frames need 1920 bytes in each buffer.
  const D estereoPlanar{.frecuencia = 48000,
                        .formato = D::pcmLineal,
                        .banderas = D::esFlotante | D::esEmpaquetado | D::noEsIntercalado,
                        .bytesPorPaquete = 4,
                        .cuadrosPorPaquete = 1,
                        .bytesPorCuadro = 4,
                        .canalesPorCuadro = 2,
                        .bitsPorCanal = 32};
  // n counts floats, not bytes: bytes(479) is 1916 bytes, one float short of 480 frames.
  auto bytes = [](std::size_t n) { return std::optional(std::vector<std::byte>(n * 4)); };
  auto con = [](D d, auto cambio) {
    cambio(d);
    return std::make_shared<const pl::DescripcionDeFormatoDeSonido>(d);
  };
  const auto bueno = std::make_shared<const pl::DescripcionDeFormatoDeSonido>(estereoPlanar);
  struct Caso {
    const char* nombre;
    std::shared_ptr<const MuestraDeSonido> muestra;
  };
  const std::vector<Caso> casos = {
      {"16 bits enteros", MuestraDeSonido::entera16(48000, {std::vector<std::int16_t>(480, 1000)}, pts)},
      {"sin descripción de formato", MuestraDeSonido::crear(nullptr, 480, pts, {{1, bytes(480)}, {1, bytes(480)}})},
      {"descripción sin flujo",
       MuestraDeSonido::crear(std::make_shared<const pl::DescripcionDeFormatoDeSonido>(std::nullopt), 480, pts,
                              {{1, bytes(480)}, {1, bytes(480)}})},
      {"no es PCM lineal", MuestraDeSonido::crear(con(estereoPlanar, [](D& d) { d.formato = pl::cuatroCaracteres("aac "); }),
                                                  480, pts, {{1, bytes(480)}, {1, bytes(480)}})},
      {"sin muestras", MuestraDeSonido::crear(bueno, 0, pts, {{1, bytes(0)}, {1, bytes(0)}})},
      {"cuenta negativa", MuestraDeSonido::crear(bueno, -5, pts, {{1, bytes(480)}, {1, bytes(480)}})},
      {"lista de búferes fallida",
       MuestraDeSonido::crear(bueno, 480, pts, {{1, bytes(480)}, {1, bytes(480)}}, pl::estados::parametroIncorrecto)},
      {"sin búferes", MuestraDeSonido::crear(bueno, 480, pts, {})},
      {"canal derecho sin datos", MuestraDeSonido::crear(bueno, 480, pts, {{1, bytes(480)}, {1, std::nullopt}})},
      {"canal derecho corto", MuestraDeSonido::crear(bueno, 480, pts, {{1, bytes(480)}, {1, bytes(479)}})},
      {"intercalado sin canales",
       MuestraDeSonido::crear(con(estereoPlanar,
                                  [](D& d) {
                                    // Clearing this flag puts both channels in one buffer, which
                                    // then needs 480 x 2 = 960 floats. Here the size is right but
                                    // the channel count is zero; the next row has 959 floats.
                                    d.banderas &= ~D::noEsIntercalado;
                                    d.canalesPorCuadro = 0;
                                  }),
                              480, pts, {{0, bytes(960)}})},
      {"intercalado corto",
       MuestraDeSonido::crear(con(estereoPlanar, [](D& d) { d.banderas &= ~D::noEsIntercalado; }), 480, pts,
                              {{2, bytes(959)}})},
      {"intercalado sin datos",
       MuestraDeSonido::crear(con(estereoPlanar, [](D& d) { d.banderas &= ~D::noEsIntercalado; }), 480, pts,
                              {{2, std::nullopt}})},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    sonido->entregar(*caso.muestra);
    EXPECT_TRUE(delegado->entregas().empty());
  }
  EXPECT_TRUE(registro.lineas().empty());
}

// The log line belongs to the first sample delivered, not the first offered: the one sent while
// stopped writes nothing, and the later 44100 Hz sample adds no second line. Restarting the
// recording is enough for delivery to resume.
TEST_F(SonidoDeLaMacPrueba, SoloGrabandoSeEntregaYElPrimerSonidoSeAnotaUnaVez) {
  auto muestra = MuestraDeSonido::flotante(48000, {constante(480, 0.1f), constante(480, 0.2f)}, false, pts);
  sonido->detenerGrabacion();
  sonido->entregar(*muestra);
  EXPECT_TRUE(delegado->entregas().empty());
  EXPECT_TRUE(registro.lineas().empty());

  sonido->iniciarGrabacion();
  sonido->entregar(*muestra);
  sonido->entregar(*MuestraDeSonido::flotante(44100, {constante(100, 0.1f)}, true, pts));
  EXPECT_EQ(delegado->entregas().size(), 2u);
  EXPECT_EQ(registro.textos(), std::vector<std::string>{"Primer sonido de la Mac: 480 cuadros a 48000.0 Hz, 2 canales"});

  sonido->terminar();
  sonido->entregar(*muestra);
  EXPECT_EQ(delegado->entregas().size(), 2u);
}

// --- Through WebRTC's interface -------------------------------------------------

class SonidoDeLaMacComoADM : public pruebas::PruebaDeSonido {
 protected:
  // If an ASSERT fails here, GoogleTest skips the test body, so tests can count on a registered
  // transport and an initialised device.
  void SetUp() override {
    PruebaDeSonido::SetUp();
    ASSERT_EQ(adm->RegisterAudioCallback(&transporte), 0);
    ASSERT_EQ(adm->Init(), 0);
  }
  // Permission and device are written first because InitPlayout returns -1 without permission.
  // With no dispositivo, sound goes to the default output.
  void permitirYArrancar(std::optional<std::string> dispositivo = std::nullopt) {
    sonido->reproduccionPermitida.escribir(true);
    sonido->dispositivoDeReproduccion.escribir(std::move(dispositivo));
    ASSERT_EQ(adm->InitPlayout(), 0);
    ASSERT_EQ(adm->StartPlayout(), 0);
  }

  TransporteDePrueba transporte;  // outlives the device
  // Both pointers hold the same object: adm is WebRTC's view of it, while sonido reaches members
  // outside that interface, such as entregar.
  rtc::scoped_refptr<SonidoDeLaMac> sonido = SonidoDeLaMac::crear();
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = sonido;
};

// Calls bring 1024 frames and blocks hold 480, so the rest must be carried over: the first call
// fills two blocks and leaves 64 frames. After 100 calls, 102400 frames have made 213 blocks, with
// 160 frames still waiting.
TEST_F(SonidoDeLaMacComoADM, ElSonidoDeLaCapturaLlegaAWebRTCEnBloquesDe10ms) {
  bool estereo = false;
  adm->StereoRecordingIsAvailable(&estereo);
  EXPECT_TRUE(estereo);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  EXPECT_TRUE(adm->Recording());

  // Left sample k is (k + 0.5) / 32767, so that it turns into exactly k.
  std::int64_t dados = 0;
  for (int llamada = 0; llamada < 100; ++llamada) {
    std::vector<float> izquierda, derecha;
    for (std::int64_t i = dados; i < dados + 1024; ++i) {
      // Without the half step, float rounding could bring the product just below k, and the cut
      // would give k - 1. The right channel mirrors the left and is cut towards zero, to -k.
      const float k = float(pruebas::rampa(i));
      izquierda.push_back((k + 0.5f) / 32767);
      derecha.push_back(-(k + 0.5f) / 32767);
    }
    sonido->entregar(*MuestraDeSonido::flotante(48000, {izquierda, derecha}, false, {dados, 48000}));
    dados += 1024;
  }
  const auto bloques = transporte.grabados();
  ASSERT_EQ(bloques.size(), std::size_t(100 * 1024 / 480));
  for (auto& b : bloques) {
    EXPECT_EQ(b.cuadros, 480u);
    EXPECT_EQ(b.canales, 2u);
  }
  EXPECT_EQ(transporte.todoLoGrabado(), rampaEsperada(0, std::int64_t(bloques.size()) * 480, 2));

  ASSERT_EQ(adm->StopRecording(), 0);
  // These 960 frames would fill two more blocks, so an unchanged count proves that nothing passed
  // after the stop.
  sonido->entregar(*MuestraDeSonido::flotante(48000, {constante(960, 0.1f)}, true, pts));
  EXPECT_EQ(transporte.grabados().size(), bloques.size());
}

// The refusal must show everywhere: both calls return -1, the simulated hardware finds nothing to
// play, and the transport is never asked for sound.
TEST_F(SonidoDeLaMacComoADM, SinPermisoNoSeReproduce) {
  EXPECT_EQ(adm->InitPlayout(), -1);
  EXPECT_FALSE(adm->PlayoutIsInitialized());
  EXPECT_EQ(adm->StartPlayout(), -1);
  EXPECT_FALSE(adm->Playing());
  EXPECT_EQ(MotorDeSonido::simularSalida(HardwareDeSonido::altavocesIntegrados, 512), std::nullopt);
  EXPECT_TRUE(transporte.pedidos().empty());
}

// The hardware asks for 512, 1024 and 480 frames in turn, 20160 in all over 30 calls. The ramp
// must continue unbroken from one request to the next, whatever their sizes.
TEST_F(SonidoDeLaMacComoADM, ElMicrofonoDelVisorSuenaSinPerderMuestras) {
  permitirYArrancar();
  EXPECT_TRUE(adm->Playing());
  EXPECT_TRUE(registro.contiene("Micrófono del visor: salida encendida"));

  std::vector<std::int16_t> oido;
  std::int64_t cuadros = 0;
  for (int i = 0; i < 30; ++i) {
    const std::uint32_t n = std::array{512u, 1024u, 480u}[i % 3];
    auto s = MotorDeSonido::simularSalida(HardwareDeSonido::altavocesIntegrados, n);
    ASSERT_TRUE(s);
    oido.insert(oido.end(), s->begin(), s->end());
    cuadros += n;
  }
  EXPECT_EQ(oido, rampaEsperada(0, cuadros, 2));
}

// Rows run in order on one device object, so they also test switching. A failed choice after the
// headphones must fall back to the built-in speakers, and a later good choice must work again. An
// unknown UID falls back without an error line.
TEST_F(SonidoDeLaMacComoADM, ElDispositivoDeReproduccionElegido) {
  const auto auriculares =
      HardwareDeSonido::agregar({.uid = "auriculares", .nombre = "Auriculares", .flujosDeSalida = 1});
  const pl::ErrorDeSonido error{-10851, "No se ha podido completar la operación."};
  struct Caso {
    const char* nombre;
    std::optional<std::string> uid;
    bool fallaLaEleccion;
    pl::IdDeObjetoDeSonido suenaEn;
  };
  for (const auto& caso : {Caso{"auriculares", "auriculares", false, auriculares},
                           Caso{"UID de nadie", "nadie", false, HardwareDeSonido::altavocesIntegrados},
                           Caso{"sin UID", std::nullopt, false, HardwareDeSonido::altavocesIntegrados},
                           Caso{"la elección falla", "auriculares", true, HardwareDeSonido::altavocesIntegrados},
                           Caso{"otra vez auriculares", "auriculares", false, auriculares},
                           Caso{"la elección falla tras los auriculares", "auriculares", true,
                                HardwareDeSonido::altavocesIntegrados},
                           Caso{"y otra vez auriculares", "auriculares", false, auriculares},
                           Caso{"y de vuelta a la predeterminada", std::nullopt, false,
                                HardwareDeSonido::altavocesIntegrados}}) {
    SCOPED_TRACE(caso.nombre);
    registro.vaciar();
    // The simulated failure isn't tied to a row, so rows without one must clear it with nullopt.
    HardwareDeSonido::fijarFalloDeEleccionDeDispositivo(caso.fallaLaEleccion ? std::optional(error) : std::nullopt);
    permitirYArrancar(caso.uid);
    const auto otro =
        caso.suenaEn == auriculares ? HardwareDeSonido::altavocesIntegrados : pl::IdDeObjetoDeSonido(auriculares);
    EXPECT_TRUE(MotorDeSonido::simularSalida(caso.suenaEn, 480).has_value());
    EXPECT_FALSE(MotorDeSonido::simularSalida(otro, 480).has_value());
    EXPECT_EQ(registro.contiene("No se pudo escoger el dispositivo del micrófono del visor: " + error.textoLocalizado),
              caso.fallaLaEleccion);
    // One line tells that the output was switched on, and a failed choice adds another. The count
    // relies on emptying registro for each row.
    EXPECT_EQ(registro.lineas().size(), caso.fallaLaEleccion ? 2u : 1u);
    ASSERT_EQ(adm->StopPlayout(), 0);
  }
}

// StartPlayout is called without InitPlayout, yet the logged error shows that it got as far as
// starting the engine. A failed start writes this one line and leaves Playing false.
TEST_F(SonidoDeLaMacComoADM, UnMotorQueNoArrancaSeAnota) {
  HardwareDeSonido::fijarFalloDeArranque(pl::ErrorDeSonido{560557684, "El dispositivo no responde."});
  sonido->reproduccionPermitida.escribir(true);
  EXPECT_EQ(adm->StartPlayout(), -1);
  EXPECT_FALSE(adm->Playing());
  EXPECT_EQ(registro.textos(),
            std::vector<std::string>{"No arrancó la salida del micrófono del visor: El dispositivo no responde."});
}

// Registering a null transport during playout must work like a stop: playout ends and loses its
// initialised state too.
TEST_F(SonidoDeLaMacComoADM, ParadoOTerminadoNingunRenderLlegaAlTransporte) {
  struct Caso {
    const char* nombre;
    std::function<void(webrtc::AudioDeviceModule&)> parar;
  };
  const std::vector<Caso> casos = {
      {"StopPlayout", [](auto& a) { EXPECT_EQ(a.StopPlayout(), 0); }},
      {"Terminate",
       [](auto& a) {
         EXPECT_EQ(a.Terminate(), 0);
         EXPECT_FALSE(a.Initialized());
       }},
      {"otro transporte", [](auto& a) { EXPECT_EQ(a.RegisterAudioCallback(nullptr), 0); }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Terminate and the null transport undo the setup, so each row repeats it. On the first row
    // both calls repeat SetUp and must still return 0.
    ASSERT_EQ(adm->RegisterAudioCallback(&transporte), 0);
    ASSERT_EQ(adm->Init(), 0);
    permitirYArrancar();
    ASSERT_TRUE(MotorDeSonido::simularSalida(HardwareDeSonido::altavocesIntegrados, 480).has_value());
    // The rows share transporte and its requests pile up, so only a change from this count reveals
    // a render after the stop.
    const auto pedidos = transporte.pedidos().size();

    caso.parar(*adm);
    EXPECT_FALSE(adm->Playing());
    EXPECT_FALSE(adm->PlayoutIsInitialized());
    EXPECT_EQ(MotorDeSonido::simularSalida(HardwareDeSonido::altavocesIntegrados, 480), std::nullopt);
    EXPECT_EQ(transporte.pedidos().size(), pedidos);
  }
}

}  // namespace
}  // namespace zv
