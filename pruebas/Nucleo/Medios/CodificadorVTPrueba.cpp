/*
 * Drives CodificadorVT through the interface WebRTC uses, on simulated video hardware, and checks
 * both what reaches the callback and what is logged. A typical test creates an encoder, registers
 * a receiver, calls InitEncode and sends synthetic frames. Encode answers 0 or -1 at once while
 * the compressed frame arrives later, so tests wait on the receiver or call terminar before
 * counting. Failures are provoked step by step through SimulacionDeVideo, which the base fixture
 * resets. Log texts are compared literally, so rewording one in the encoder breaks tests here.
 */
#include <gtest/gtest.h>

#include "Nucleo/Medios/CodificadorVT.h"
#include "Nucleo/Medios/FabricaDeCodificadores.h"
#include "Nucleo/Medios/UnidadesNAL.h"
#include "Nucleo/Medios/ApoyoDeCodecs.h"
#include "api/video/i420_buffer.h"

namespace pl = zv::plataforma;
namespace k = pl::claveDeCompresion;
using zv::CodecDeVideo;
using zv::CodificadorVT;
using zv::pruebas::ajustesDeNucleos;
using zv::pruebas::ajustesDeWebRTC;
using zv::pruebas::cuadroNativo;
using zv::pruebas::pantalla;

namespace {

using zv::pruebas::clave;
using zv::pruebas::delta;

class CodificadorVTPrueba : public zv::pruebas::PruebaDeCodecs {
 protected:
  // Registers receptor by address: as a fixture member it outlives an encoder held in a test's
  // local variable. The start is 2000 kbps and 30 frames per second.
  std::shared_ptr<CodificadorVT> nuevo(CodecDeVideo c, int ancho = 64, int alto = 64) {
    auto e = CodificadorVT::crear(c);
    e->RegisterEncodeCompleteCallback(&receptor);
    auto a = ajustesDeWebRTC(ancho, alto, 2000, 30);
    EXPECT_EQ(e->InitEncode(&a, ajustesDeNucleos), 0);
    return e;
  }
  int32_t codificar(CodificadorVT& e, int i, std::vector<webrtc::VideoFrameType> tipos = {delta},
                    std::uint32_t formato = pl::formatoDePixel::bgra, int ancho = 64, int alto = 64) {
    // i picks the picture and both clocks: frame 2 has RTP time 9002 and capture time 1,066,666
    // µs, a pace of about 30 frames per second.
    return e.Encode(cuadroNativo(pantalla(ancho, alto, formato, i), 9000 + i, 1'000'000 + i * 33'333), &tipos);
  }
  zv::pruebas::ReceptorDeCuadros receptor;
};

TEST_F(CodificadorVTPrueba, TasasIniciales) {
  auto e = CodificadorVT::crear(CodecDeVideo::hevc);
  EXPECT_EQ(e->estado().kbps, 8000u);
  EXPECT_EQ(e->estado().cuadrosPorSegundo, 60u);
  // Zeros set no rate: the defaults of 8000 kbps and 60 frames per second stay, though the log
  // shows the zeros as received.
  auto ceros = ajustesDeWebRTC(64, 64, 0, 0);
  EXPECT_EQ(e->InitEncode(&ceros, ajustesDeNucleos), 0);
  EXPECT_EQ(e->estado().kbps, 8000u);
  EXPECT_TRUE(registro.contiene("WebRTC configura el codificador: 64×64, 0 cps, 0 kbps"));
  EXPECT_TRUE(registro.contiene("Codificador hevc de 64×64, entrada 0"));
  // 8000 kbps: 8,000,000 b/s on average, at most 1,500,000 bytes in one second.
  EXPECT_EQ(e->estado().sesion->propiedad(k::tasaMedia), pl::ValorDePropiedadDeVideo(std::int64_t{8'000'000}));
  // 8,000,000 / 8 is 1,000,000 bytes a second, and the cap is one and a half times that. The pair
  // is bytes, then seconds.
  EXPECT_EQ(e->estado().sesion->propiedad(k::limitesDeTasa), pl::ValorDePropiedadDeVideo(std::vector<double>{1'500'000.0, 1.0}));
  EXPECT_EQ(e->estado().sesion->propiedad(k::cuadrosEsperados), pl::ValorDePropiedadDeVideo(std::int64_t{60}));

  auto otros = ajustesDeWebRTC(64, 64, 2500, 30);
  e->InitEncode(&otros, ajustesDeNucleos);
  EXPECT_EQ(e->estado().kbps, 2500u);
  EXPECT_EQ(e->estado().cuadrosPorSegundo, 30u);

  webrtc::VideoBitrateAllocation asignacion;
  // Here the rate comes in bits per second, so 1,200,000 becomes 1200 kbps, and the session's
  // properties must follow.
  asignacion.SetBitrate(0, 0, 1'200'000);
  e->SetRates(webrtc::VideoEncoder::RateControlParameters(asignacion, 24.0));
  EXPECT_EQ(e->estado().kbps, 1200u);
  EXPECT_EQ(e->estado().sesion->propiedad(k::tasaMedia), pl::ValorDePropiedadDeVideo(std::int64_t{1'200'000}));
  EXPECT_EQ(e->estado().sesion->propiedad(k::cuadrosEsperados), pl::ValorDePropiedadDeVideo(std::int64_t{24}));
}

TEST_F(CodificadorVTPrueba, SinTamanoNoHaySesionNiIntento) {
  auto e = CodificadorVT::crear(CodecDeVideo::h264);
  // A zero width is refused before a session is tried, which is why neither the failure line nor
  // the success line may appear.
  auto a = ajustesDeWebRTC(0, 480, 1000, 30);
  EXPECT_EQ(e->InitEncode(&a, ajustesDeNucleos), -1);
  EXPECT_EQ(cuantasEmpiezan("No se pudo crear"), 0u);
  EXPECT_EQ(cuantasEmpiezan("Codificador "), 0u);
}

// The hardware refusal is logged once per run of failures, not per frame.
TEST_F(CodificadorVTPrueba, SinHardwareUnAvisoPorRachaDeFallos) {
  pl::SimulacionDeVideo::fijarHardwareDisponible(false);
  auto e = CodificadorVT::crear(CodecDeVideo::hevc);
  e->RegisterEncodeCompleteCallback(&receptor);
  auto a = ajustesDeWebRTC(64, 64, 1000, 30);
  EXPECT_EQ(e->InitEncode(&a, ajustesDeNucleos), -1);
  EXPECT_EQ(codificar(*e, 0), -1);
  EXPECT_EQ(codificar(*e, 1), -1);
  // Three failures, InitEncode and two frames, leave one line.
  EXPECT_EQ(cuantas("No se pudo crear el codificador hevc de 64×64"), 1u);

  pl::SimulacionDeVideo::fijarHardwareDisponible(true);
  // A success ends the run of failures, so the next one is logged again.
  EXPECT_EQ(codificar(*e, 2), 0);
  pl::SimulacionDeVideo::fijarHardwareDisponible(false);
  // The new size calls for a new session; at 64×64 the working one would be kept and the missing
  // hardware never met.
  EXPECT_EQ(codificar(*e, 3, {delta}, pl::formatoDePixel::bgra, 96, 64), -1);
  EXPECT_EQ(cuantas("No se pudo crear el codificador hevc de 96×64"), 1u);
}

// InitEncode knows no pixel format yet and opens a session with entrada 0; the first frame brings
// bgra, logged as 1111970369, and the session is made again for it.
TEST_F(CodificadorVTPrueba, ElPrimerCuadroRehaceLaSesionConSuFormato) {
  auto e = nuevo(CodecDeVideo::h264);
  ASSERT_EQ(codificar(*e, 0), 0);
  EXPECT_TRUE(registro.contiene("Primer cuadro al codificador: formato 1111970369, 64×64"));
  EXPECT_TRUE(registro.contiene("Codificador h264 de 64×64, entrada 0"));
  EXPECT_TRUE(registro.contiene("Codificador h264 de 64×64, entrada 1111970369"));
  const auto sesion = e->estado().sesion;
  ASSERT_EQ(codificar(*e, 1), 0);
  EXPECT_EQ(e->estado().sesion, sesion);  // same size and format: same session
  EXPECT_EQ(cuantasEmpiezan("Primer cuadro al codificador"), 1u);
}

// The profile follows the frame's pixel format, even when that changes midway: l10r gets the
// 10-bit 4:4:4 profile, bgra the 8-bit one.
TEST_F(CodificadorVTPrueba, PerfilDelHevcCompletoSegunLaEntrada) {
  auto e = nuevo(CodecDeVideo::hevcCompleto);
  ASSERT_EQ(codificar(*e, 0, {delta}, pl::formatoDePixel::l10r), 0);
  EXPECT_EQ(e->estado().sesion->propiedad(k::perfilYNivel), pl::ValorDePropiedadDeVideo(std::string("HEVC_Main44410_AutoLevel")));
  ASSERT_EQ(codificar(*e, 1, {delta}, pl::formatoDePixel::bgra), 0);
  EXPECT_EQ(e->estado().sesion->propiedad(k::perfilYNivel), pl::ValorDePropiedadDeVideo(std::string("HEVC_Main444_AutoLevel")));
}

// What WebRTC receives: Annex B, parameter sets only before key frames, key
// frames exactly when asked, and the image's fixed properties.
TEST_F(CodificadorVTPrueba, ClavesPedidasForzadasYLaFormaDeCadaCuadro) {
  for (auto codec : zv::todosLosCodecs) {
    // Declared before e and so destroyed after it; the encoder is given only its address.
    zv::pruebas::ReceptorDeCuadros r;
    auto e = CodificadorVT::crear(codec);
    e->RegisterEncodeCompleteCallback(&r);
    auto a = ajustesDeWebRTC(64, 64, 1000, 30);
    e->InitEncode(&a, ajustesDeNucleos);
    auto enviar = [&](int i, std::vector<webrtc::VideoFrameType> t) {
      // A failed ASSERT leaves only the lambda, not the test; the size check on v then catches the
      // missing frame.
      ASSERT_EQ(e->Encode(cuadroNativo(pantalla(64, 64, pl::formatoDePixel::bgra, i), 9000 + i, 1'234'567 + i), &t), 0);
    };
    enviar(0, {clave});
    enviar(1, {delta});
    CodificadorVT::forzarClaveEnTodos();
    enviar(2, {clave});  // WebRTC's own request leaves the pending one...
    enviar(3, {delta});  // ...for the next frame
    enviar(4, {delta});
    // A loss whose dependencies can still be decoded asks for nothing, so frame 5 stays a delta.
    // The second notice, with false, turns frame 6 into a key.
    webrtc::VideoEncoder::LossNotification decodificable{};
    decodificable.dependencies_of_last_received_decodable = true;
    e->OnLossNotification(decodificable);
    enviar(5, {delta});
    webrtc::VideoEncoder::LossNotification perdida{};
    perdida.dependencies_of_last_received_decodable = false;
    e->OnLossNotification(perdida);
    enviar(6, {delta});
    const auto v = r.esperar(7);
    ASSERT_EQ(v.size(), 7u) << zv::texto(codec);
    const bool h264 = codec == CodecDeVideo::h264;
    // Keys 0 and 2 were requested, 3 is the pending forced one and 6 answers the loss.
    const std::vector<bool> claves = {true, false, true, true, false, false, true};
    for (int i = 0; i < 7; ++i) {
      SCOPED_TRACE(std::string(zv::texto(codec)) + " cuadro " + std::to_string(i));
      EXPECT_EQ(v[i].tipo, claves[i] ? clave : delta);
      const auto tipos = zv::pruebas::tiposDeUnidades(v[i].datos, h264);
      ASSERT_FALSE(tipos.empty());
      // SPS and PPS in H.264; VPS, SPS and PPS in HEVC.
      const std::vector<int> conjuntos = h264 ? std::vector<int>{7, 8} : std::vector<int>{32, 33, 34};
      // The strict size comparison demands a further unit after the parameter sets and keeps
      // std::equal from reading past the end of tipos.
      const bool empiezaConConjuntos =
          tipos.size() > conjuntos.size() && std::equal(conjuntos.begin(), conjuntos.end(), tipos.begin());
      EXPECT_EQ(empiezaConConjuntos, claves[i]);
      EXPECT_EQ(v[i].ancho, 64u);
      EXPECT_EQ(v[i].rtp, 9000u + i);
      // 1,234,567 to 1,234,573 µs all fall in millisecond 1234.
      EXPECT_EQ(v[i].capturaMs, 1234);
      EXPECT_EQ(v[i].contenido, webrtc::VideoContentType::SCREENSHARE);
      // -1 tells WebRTC that the quantizer is unknown.
      EXPECT_EQ(v[i].qp, -1);
      EXPECT_EQ(v[i].codec, h264 ? webrtc::kVideoCodecH264 : webrtc::kVideoCodecH265);
      if (h264) { EXPECT_EQ(v[i].empaquetado, webrtc::H264PacketizationMode::NonInterleaved); }
    }
    e->terminar();
  }
  // One line per codec: neither the decodable notice nor forzarClaveEnTodos may write it.
  EXPECT_EQ(cuantas("El visor perdió un cuadro: el siguiente va completo"), 3u);
}

// 0.01 is silent and 0.05 is logged; 0.06 is one point from the last logged value and is not;
// 0.025 is 2.5 points away and appears rounded to 3. The whole log is compared, so the round-trip
// update must write nothing.
TEST_F(CodificadorVTPrueba, PerdidaDePaquetesSoloAlCambiarDosPuntos) {
  auto e = CodificadorVT::crear(CodecDeVideo::hevc);
  e->OnPacketLossRateUpdate(0.01f);
  e->OnPacketLossRateUpdate(0.05f);
  e->OnPacketLossRateUpdate(0.06f);
  e->OnPacketLossRateUpdate(0.025f);
  e->OnRttUpdate(42);
  EXPECT_EQ(registro.textos(), (std::vector<std::string>{"Pérdida de paquetes: 5 %", "Pérdida de paquetes: 3 %"}));
  EXPECT_EQ(e->estado().idaYVueltaMs, 42);
}

TEST_F(CodificadorVTPrueba, SeRegistraLaPrimeraEntregaYLasRechazadas) {
  auto e = nuevo(CodecDeVideo::h264);
  codificar(*e, 0, {clave});
  codificar(*e, 1);
  receptor.esperar(2);
  // Changed only after two frames have been answered, so the refusal hits the third alone.
  receptor.aceptar = false;
  codificar(*e, 2);
  receptor.esperar(3);
  // The receiver can wake the test before the encoder has logged the answer; terminar comes first
  // so that the last line is there to read.
  e->terminar();
  // The first frame and the refused one; the second, accepted, adds no line.
  EXPECT_EQ(cuantasEmpiezan("Cuadro entregado a WebRTC: "), 2u);
  const auto t = registro.textos();
  auto primera = std::find_if(t.begin(), t.end(), [](auto& s) { return s.starts_with("Cuadro entregado"); });
  EXPECT_TRUE(primera->ends_with(" unidades, clave true, aceptado true")) << *primera;
  EXPECT_TRUE(t.back().ends_with("clave false, aceptado false")) << t.back();
  // The refused frame counts too.
  EXPECT_EQ(e->entregados(), 3);
}

TEST_F(CodificadorVTPrueba, UnBuferQueNoEsDePixelesSeRechazaConUnAviso) {
  auto e = nuevo(CodecDeVideo::hevc);
  auto i420 = webrtc::I420Buffer::Create(64, 64);
  std::vector<webrtc::VideoFrameType> t{delta};
  auto cuadro = webrtc::VideoFrame::Builder().set_video_frame_buffer(i420).set_timestamp_us(1).build();
  EXPECT_EQ(e->Encode(cuadro, &t), -1);
  EXPECT_EQ(e->Encode(cuadro, &t), -1);
  EXPECT_EQ(cuantas("Al codificador llegó un búfer rtc::RefCountedObject<webrtc::I420Buffer>, no un CVPixelBuffer"), 1u);
}

TEST_F(CodificadorVTPrueba, FallosDelCodificadorYDeLaMuestra) {
  auto e = nuevo(CodecDeVideo::hevc);
  // Fails the next two submissions, one for each frame below: both return -1 and share one line.
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::codificarCuadro, 2);
  EXPECT_EQ(codificar(*e, 0, {clave}), -1);
  EXPECT_EQ(codificar(*e, 1, {clave}), -1);
  EXPECT_EQ(cuantas("El codificador rechazó un cuadro 1111970369: -12912"), 1u);

  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::comprimir, 2);
  // These fail in the compression step, so the test ignores what Encode returns and judges by the
  // log and the missing callbacks.
  codificar(*e, 2, {clave});
  codificar(*e, 3, {clave});
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::datosDeMuestra, 1);
  codificar(*e, 4, {clave});
  // The VPS is read, then reading the SPS fails: the frame goes with the VPS alone.
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::leerConjuntoDeParametros, 1, 1);
  codificar(*e, 5, {clave});
  // Of the six frames sent, only the last gets through.
  const auto v = receptor.esperar(1);
  e->terminar();
  EXPECT_EQ(cuantas("El codificador falló al comprimir: -12912"), 1u);
  EXPECT_EQ(cuantas("Cuadro comprimido sin datos"), 1u);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(e->entregados(), 1);
  const auto tipos = zv::pruebas::tiposDeUnidades(v[0].datos, false);
  ASSERT_GE(tipos.size(), 2u);
  EXPECT_EQ(tipos[0], 32);
  EXPECT_NE(tipos[1], 33);
}

TEST_F(CodificadorVTPrueba, ElRegistroDeVivosOlvidaALosQueSeFueron) {
  for (const auto& d : CodificadorVT::vivos()) ASSERT_TRUE(d.valor.expired());  // nothing left over
  auto a = CodificadorVT::crear(CodecDeVideo::hevc);
  auto b = CodificadorVT::crear(CodecDeVideo::h264);
  CodificadorVT::crear(CodecDeVideo::hevcCompleto);  // gone at once
  CodificadorVT::forzarClaveEnTodos();
  EXPECT_TRUE(a->estado().forzarClave);
  EXPECT_TRUE(b->estado().forzarClave);
  // The list holds weak references in order of creation; the dropped encoder must have no entry,
  // not even an expired one.
  const auto vivos = CodificadorVT::vivos();
  ASSERT_EQ(vivos.size(), 2u);
  EXPECT_EQ(vivos[0].valor.lock(), a);
  EXPECT_EQ(vivos[1].valor.lock(), b);
}

// WebRTC lets go of its encoder while frames are still being compressed:
// none of them may reach the callback afterwards.
TEST_F(CodificadorVTPrueba, NadaLlegaAWebRTCDespuesDeSoltarElCodificador) {
  // A receiver apart from the fixture's, so that it can be deleted while the test still runs.
  auto receptorPropio = std::make_unique<zv::pruebas::ReceptorDeCuadros>();
  std::weak_ptr<CodificadorVT> debil;
  {
    auto compartido = CodificadorVT::crear(CodecDeVideo::hevc);
    debil = compartido;
    // The move hands over the test's only strong reference, so the closing brace lets go of the
    // encoder without waiting for the four frames.
    auto e = CodificadorVT::paraWebRTC(std::move(compartido));
    e->RegisterEncodeCompleteCallback(receptorPropio.get());
    auto a = ajustesDeWebRTC(96, 64, 1000, 30);
    e->InitEncode(&a, ajustesDeNucleos);
    std::vector<webrtc::VideoFrameType> t{clave};
    for (int i = 0; i < 4; ++i) e->Encode(cuadroNativo(pantalla(96, 64, pl::formatoDePixel::bgra, i), i, i), &t);
  }
  // No frame in flight may keep the encoder alive past this point.
  EXPECT_TRUE(debil.expired());
  receptorPropio.reset();  // ASan reports any later use
}

TEST_F(CodificadorVTPrueba, InformacionDelEncoder) {
  auto e = CodificadorVT::crear(CodecDeVideo::hevc);
  const auto i = e->GetEncoderInfo();
  EXPECT_EQ(i.implementation_name, "VideoToolbox (Escritorio)");
  // Without thresholds WebRTC does not scale the picture by quality. The alignment of 2 below asks
  // for even dimensions, and the native handle lets pixel buffers arrive without a conversion to
  // I420.
  EXPECT_FALSE(i.scaling_settings.thresholds.has_value());
  EXPECT_EQ(i.requested_resolution_alignment, 2);
  EXPECT_FALSE(i.apply_alignment_to_all_simulcast_layers);
  EXPECT_TRUE(i.supports_native_handle);
}

}  // namespace
