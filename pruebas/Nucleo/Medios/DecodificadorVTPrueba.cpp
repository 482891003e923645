/*
 * Feeds DecodificadorVT with frames made on the spot by CodificadorVT and checks its return codes,
 * its log lines, its session and the images that reach a callback. cuadros() encodes a key frame
 * followed by deltas, and nuevo() builds a configured decoder wired to the fixture's image
 * receiver. The tests then choose which frame goes in and which step of the simulated platform
 * fails. Order matters: a key frame has to come before a delta, and after a Release the decoder
 * needs Configure before it accepts frames again.
 */
#include <gtest/gtest.h>

#include "Nucleo/Medios/CodificadorVT.h"
#include "Nucleo/Medios/DecodificadorVT.h"
#include "Nucleo/Medios/UnidadesNAL.h"
#include "Nucleo/Medios/ApoyoDeCodecs.h"

namespace pl = zv::plataforma;
using zv::CodecDeVideo;
using zv::DecodificadorVT;
using zv::pruebas::CuadroRecibido;

namespace {

using zv::pruebas::clave;
using zv::pruebas::delta;

class DecodificadorVTPrueba : public zv::pruebas::PruebaDeCodecs {
 protected:
  // Frames of our encoder: key, delta, delta.
  static std::vector<CuadroRecibido> cuadros(CodecDeVideo codec, int ancho, int alto, std::uint32_t formato,
                                             int cantidad = 3) {
    // Declared before the encoder, which keeps a raw pointer to it, so that it is destroyed after
    // the encoder.
    zv::pruebas::ReceptorDeCuadros r;
    auto e = zv::CodificadorVT::crear(codec);
    e->RegisterEncodeCompleteCallback(&r);
    auto a = zv::pruebas::ajustesDeWebRTC(ancho, alto, 1500, 30);
    e->InitEncode(&a, zv::pruebas::ajustesDeNucleos);
    for (int i = 0; i < cantidad; ++i) {
      // Index 0 of the result is therefore the key frame and the rest are deltas; the tests rely
      // on those positions.
      std::vector<webrtc::VideoFrameType> t{i == 0 ? clave : delta};
      // Frame 0 carries 100 and 1'234'000, which the first test reads back from the decoded image
      // as timestamp() and timestamp_us().
      e->Encode(zv::pruebas::cuadroNativo(zv::pruebas::pantalla(ancho, alto, formato, i), 100 + i, 1'234'000 + i * 1000), &t);
    }
    // The frames are collected before the encoder is ended, so the result does not depend on what
    // terminar() does with pending work.
    auto v = r.esperar(static_cast<std::size_t>(cantidad));
    e->terminar();
    return v;
  }
  std::unique_ptr<DecodificadorVT> nuevo(CodecDeVideo c) {
    auto d = std::make_unique<DecodificadorVT>(c);
    d->RegisterDecodeCompleteCallback(&imagenes);
    EXPECT_TRUE(d->Configure({}));
    return d;
  }
  // Collects the images of the decoder made by nuevo(), which holds a pointer to it. A test's
  // decoder is a local and goes away before this member does.
  zv::pruebas::ReceptorDeImagenes imagenes;
};

// The first key frame creates the session, which must survive both a delta and a repeat of that
// key frame. Four calls give three images, because the delta sent at the start is refused.
TEST_F(DecodificadorVTPrueba, ClaveYDeltasConUnaSolaSesion) {
  const auto v = cuadros(CodecDeVideo::hevc, 96, 64, pl::formatoDePixel::bgra);
  auto d = nuevo(CodecDeVideo::hevc);
  EXPECT_EQ(d->Decode(v[1].imagen, false, 0), -1);  // a delta before any key frame
  ASSERT_EQ(d->Decode(v[0].imagen, false, 0), 0);
  EXPECT_TRUE(registro.contiene("Decodificador hevc listo"));
  // A static value, read from the class and not from this decoder; the next test sees it move from
  // 10 to 8 when the stream changes.
  EXPECT_EQ(DecodificadorVT::bitsPorComponente(), 8);
  const auto sesion = d->sesionActual();
  ASSERT_EQ(d->Decode(v[1].imagen, false, 0), 0);
  ASSERT_EQ(d->Decode(v[0].imagen, false, 0), 0);  // the same key frame: same session
  EXPECT_EQ(d->sesionActual(), sesion);
  EXPECT_EQ(cuantas("Decodificador hevc listo"), 1u);
  ASSERT_EQ(imagenes.cuadros.size(), 3u);
  const auto& primero = imagenes.cuadros[0];
  EXPECT_EQ(primero.timestamp_us(), 1'234'000'000 / 1000);
  EXPECT_EQ(primero.timestamp(), 100u);
  EXPECT_EQ(primero.width(), 96);
  auto pixeles = zv::BuferDePixelesNativo::pixelesDe(primero.video_frame_buffer().get());
  ASSERT_TRUE(pixeles);
  EXPECT_EQ(pixeles->formato(), pl::formatoDePixel::v420);
  // The log prints the pixel format in decimal: 875704438 is 0x34323076, the four characters
  // '420v', which is the format checked just above.
  EXPECT_EQ(cuantas("Primer cuadro decodificado: formato 875704438, 96×64"), 1u);
  EXPECT_EQ(cuantasEmpiezan("Primer cuadro decodificado"), 1u);
}

// One decoder gets 96×64 at 10 bits and then 64×64 at 8 bits. The second key frame brings another
// format, so a second session is made and a second "listo" line is logged.
TEST_F(DecodificadorVTPrueba, OtroTamanoEsOtraSesionYOtraProfundidad) {
  auto d = nuevo(CodecDeVideo::hevcCompleto);
  const auto diez = cuadros(CodecDeVideo::hevcCompleto, 96, 64, pl::formatoDePixel::l10r, 1);
  ASSERT_EQ(d->Decode(diez[0].imagen, false, 0), 0);
  EXPECT_EQ(DecodificadorVT::bitsPorComponente(), 10);
  const auto ocho = cuadros(CodecDeVideo::hevcCompleto, 64, 64, pl::formatoDePixel::bgra, 1);
  ASSERT_EQ(d->Decode(ocho[0].imagen, false, 0), 0);
  EXPECT_EQ(cuantas("Decodificador hevcCompleto listo"), 2u);
  EXPECT_EQ(DecodificadorVT::bitsPorComponente(), 8);
  // Full colour is asked as 'l10r', whatever the stream's depth.
  ASSERT_EQ(imagenes.cuadros.size(), 2u);
  for (const auto& c : imagenes.cuadros)
    EXPECT_EQ(zv::BuferDePixelesNativo::pixelesDe(c.video_frame_buffer().get())->formato(), pl::formatoDePixel::l10r);
}

// Units of types 7 and 8 make the format; an SEI (6) goes with the slice.
TEST_F(DecodificadorVTPrueba, H264ConUnSEIDelanteDelCorte) {
  const auto v = cuadros(CodecDeVideo::h264, 64, 64, pl::formatoDePixel::bgra, 1);
  const auto tipos = zv::pruebas::tiposDeUnidades(v[0].datos, true);
  ASSERT_EQ((std::vector<int>(tipos.begin(), tipos.begin() + 2)), (std::vector<int>{7, 8}));
  // A recovery-point SEI just before the slice.
  auto unidades = zv::UnidadesNAL::desdeAnnexB(v[0].datos);
  // The insertion at index 2 needs something after the two parameter sets, and that is where the
  // slice data starts.
  ASSERT_GT(unidades.size(), 2u);
  // The first 0x06 is the H.264 unit header: 0x06 & 0x1F = 6, an SEI. It has no start code here
  // because aAnnexB() adds them.
  unidades.insert(unidades.begin() + 2, zv::UnidadesNAL::Unidad{0x06, 0x06, 0x01, 0xC4, 0x80});
  const auto datos = zv::UnidadesNAL::aAnnexB(unidades);
  // A copy keeps the rest of the encoder's metadata, and only its data buffer is replaced.
  webrtc::EncodedImage imagen = v[0].imagen;
  imagen.SetEncodedData(webrtc::EncodedImageBuffer::Create(datos.data(), datos.size()));
  auto d = nuevo(CodecDeVideo::h264);
  ASSERT_EQ(d->Decode(imagen, false, 0), 0);
  // Still two sets: the added SEI did not become part of the format.
  EXPECT_EQ(d->formatoActual()->conjuntos().size(), 2u);
  EXPECT_EQ(imagenes.cuadros.size(), 1u);
}

// The format and session are made from the parameter sets before the lack of a slice is reported,
// so a -1 here does not mean that nothing changed.
TEST_F(DecodificadorVTPrueba, SoloConjuntosNoEsUnCuadro) {
  const auto v = cuadros(CodecDeVideo::hevc, 64, 64, pl::formatoDePixel::bgra, 1);
  auto d = nuevo(CodecDeVideo::hevc);
  auto unidades = zv::UnidadesNAL::desdeAnnexB(v[0].datos);
  unidades.resize(3);  // VPS, SPS, PPS
  const auto conjuntos = zv::UnidadesNAL::aAnnexB(unidades);
  webrtc::EncodedImage imagen;
  imagen.SetEncodedData(webrtc::EncodedImageBuffer::Create(conjuntos.data(), conjuntos.size()));
  EXPECT_EQ(d->Decode(imagen, false, 0), -1);
  EXPECT_TRUE(d->sesionActual());  // the format and session were made all the same
}

// After a release the same key frame is refused (format unchanged); a new
// configuration brings the session back.
TEST_F(DecodificadorVTPrueba, TrasSoltarSoloUnaNuevaConfiguracionRehaceLaSesion) {
  const auto v = cuadros(CodecDeVideo::h264, 64, 64, pl::formatoDePixel::bgra, 2);
  auto d = nuevo(CodecDeVideo::h264);
  ASSERT_EQ(d->Decode(v[0].imagen, false, 0), 0);
  EXPECT_EQ(d->Release(), 0);
  EXPECT_EQ(d->Decode(v[0].imagen, false, 0), -1);
  EXPECT_TRUE(d->Configure({}));
  EXPECT_EQ(d->Decode(v[0].imagen, false, 0), 0);
  EXPECT_EQ(d->Decode(v[1].imagen, false, 0), 0);
  // One session before the release and one after Configure; the refused decode in between made
  // none.
  EXPECT_EQ(cuantas("Decodificador h264 listo"), 2u);
}

// Takes one decoder through failures of the session, the sample, the submission, the decoding and
// the format. A failure set with fallar() hits one attempt, since later decodes get past the step
// that failed before.
TEST_F(DecodificadorVTPrueba, FallosDeLaSesionDeLaMuestraYDelDecodificador) {
  const auto v = cuadros(CodecDeVideo::hevc, 64, 64, pl::formatoDePixel::bgra, 2);
  auto d = nuevo(CodecDeVideo::hevc);
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::crearDescompresion);
  EXPECT_EQ(d->Decode(v[0].imagen, false, 0), -1);
  EXPECT_TRUE(registro.contiene("No se pudo crear el decodificador hevc"));
  EXPECT_EQ(d->Decode(v[0].imagen, false, 0), -1);  // same format: no new attempt
  // Forgets the format whose session failed. Without this the next -1 would come from the missing
  // session and the sample step would not be reached.
  d->Configure({});
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::crearMuestra);
  EXPECT_EQ(d->Decode(v[0].imagen, false, 0), -1);
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::decodificarCuadro);
  EXPECT_EQ(d->Decode(v[0].imagen, false, 0), -1);
  EXPECT_TRUE(registro.contiene("El decodificador rechazó un cuadro: -12909"));
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::decodificar);
  // The frame was accepted, so Decode returns 0; the failure arrives with the result and shows as
  // a log line and a missing image.
  EXPECT_EQ(d->Decode(v[0].imagen, false, 0), 0);
  EXPECT_TRUE(registro.contiene("El decodificador falló: -12911"));
  EXPECT_TRUE(imagenes.cuadros.empty());
  // Parameter sets that make no format keep the current format and session.
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::crearFormato);
  EXPECT_EQ(d->Decode(v[0].imagen, false, 0), 0);
  // The first image of the test, made with the format and session kept from before.
  EXPECT_EQ(imagenes.cuadros.size(), 1u);
}

}  // namespace
