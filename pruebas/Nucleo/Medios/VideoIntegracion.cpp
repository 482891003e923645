// Round trip of a moving 1080p screen through the WebRTC encoder and
// decoder interfaces, for each codec kind.
#include <gtest/gtest.h>

#include "Nucleo/Medios/CodificadorVT.h"
#include "Nucleo/Medios/DecodificadorVT.h"
#include "Nucleo/Medios/FabricaDeCodificadores.h"
#include "Nucleo/Medios/FabricaDeDecodificadores.h"
#include "Nucleo/Medios/ApoyoDeCodecs.h"

namespace pl = zv::plataforma;
using zv::CodecDeVideo;

namespace {

constexpr int ancho = 1920, alto = 1080, cantidad = 24;
// Both are away from frame 0, which is a key frame anyway, so each request can be seen on its own.
constexpr int forzadoPorLaSesion = 8, pedidoPorWebRTC = 16;

struct Caso {
  CodecDeVideo codec;
  std::uint32_t entrada;
  double psnrMinimo;  // dB, whole picture, 8-bit RGB
};

struct Resultado {
  // Starts high because the loop takes minima. It stays at 99 if nothing is decoded, which would
  // pass any floor used here, so decodificados must be checked with it.
  double psnrTotal = 99;  // the worst frame
  double psnrTexto = 0;   // the text of the last frame
  std::vector<bool> claves;
  std::size_t decodificados = 0;
};

// Submits all the frames, then decodes the results and compares each image with its source. It
// uses EXPECT because GoogleTest's ASSERT needs a function returning void. psnrMinimo isn't read
// here; the caller checks it.
Resultado idaYVuelta(const Caso& c) {
  zv::FabricaDeCodificadores fabricaC;
  zv::FabricaDeDecodificadores fabricaD;
  auto descripcion = zv::descripcionDe(c.codec);
  auto codificador = fabricaC.CreateVideoEncoder(descripcion);
  auto decodificador = fabricaD.CreateVideoDecoder(descripcion);
  zv::pruebas::ReceptorDeCuadros receptor;
  zv::pruebas::ReceptorDeImagenes imagenes;
  codificador->RegisterEncodeCompleteCallback(&receptor);
  decodificador->RegisterDecodeCompleteCallback(&imagenes);
  auto a = zv::pruebas::ajustesDeWebRTC(ancho, alto, 8000, 30);
  EXPECT_EQ(codificador->InitEncode(&a, zv::pruebas::ajustesDeNucleos), 0);
  EXPECT_TRUE(decodificador->Configure({}));

  std::vector<std::shared_ptr<pl::BuferDePixeles>> entradas;
  for (int i = 0; i < cantidad; ++i) {
    entradas.push_back(zv::pruebas::pantalla(ancho, alto, c.entrada, i));
    // The request names no encoder and the frame type passed below stays delta, yet frame 8 itself
    // must come out as a key frame. That is why it precedes Encode.
    if (i == forzadoPorLaSesion) zv::FabricaDeCodificadores::pedirCuadroCompleto();
    std::vector<webrtc::VideoFrameType> t{i == pedidoPorWebRTC ? webrtc::VideoFrameType::kVideoFrameKey
                                                                : webrtc::VideoFrameType::kVideoFrameDelta};
    // 3000 ticks are one frame at 30 per second on RTP's 90 kHz video clock. The comparison below
    // recovers the frame number from this value.
    EXPECT_EQ(codificador->Encode(zv::pruebas::cuadroNativo(entradas.back(), 3000u * i, 1'000'000 + i * 33'333), &t), 0);
  }
  const auto cuadros = receptor.esperar(cantidad);
  Resultado r;
  for (const auto& q : cuadros) {
    r.claves.push_back(q.tipo == webrtc::VideoFrameType::kVideoFrameKey);
    EXPECT_EQ(decodificador->Decode(q.imagen, false, 0), 0);
  }
  r.decodificados = imagenes.cuadros.size();
  const auto zona = zv::pruebas::zonaDeTexto(ancho, alto);
  for (std::size_t i = 0; i < imagenes.cuadros.size(); ++i) {
    auto salida = zv::BuferDePixelesNativo::pixelesDe(imagenes.cuadros[i].video_frame_buffer().get());
    // Looks up the source by timestamp, not by position, so a lost frame doesn't shift later
    // comparisons: 24000 / 3000 is source frame 8.
    const auto indice = imagenes.cuadros[i].timestamp() / 3000u;
    r.psnrTotal = std::min(r.psnrTotal, zv::pruebas::psnr(*entradas[indice], *salida));
    if (i + 1 == imagenes.cuadros.size()) r.psnrTexto = zv::pruebas::psnr(*entradas[indice], *salida, zona);
  }
  return r;
}

class Nitidez : public zv::pruebas::PruebaDeCodecs {};

class IdaYVuelta : public zv::pruebas::PruebaDeCodecs, public ::testing::WithParamInterface<Caso> {};

TEST_P(IdaYVuelta, CadaCuadroSeDecodificaYLasClavesLleganCuandoSePiden) {
  const auto c = GetParam();
  const auto r = idaYVuelta(c);
  ASSERT_EQ(r.claves.size(), static_cast<std::size_t>(cantidad));
  EXPECT_EQ(r.decodificados, static_cast<std::size_t>(cantidad));
  // Frame 0 is requested as delta and must still be a key frame. Key frames that nobody asked for
  // fail as well, since both outcomes are compared.
  for (int i = 0; i < cantidad; ++i)
    EXPECT_EQ(r.claves[i], i == 0 || i == forzadoPorLaSesion || i == pedidoPorWebRTC) << i;
  EXPECT_GE(r.psnrTotal, c.psnrMinimo);
  RecordProperty("psnrTotal", std::to_string(r.psnrTotal));
  RecordProperty("psnrTexto", std::to_string(r.psnrTexto));
  std::printf("%s: PSNR mínimo %.1f dB en todo el cuadro, %.1f dB en el texto\n", std::string(zv::texto(c.codec)).c_str(),
              r.psnrTotal, r.psnrTexto);
}

// The hevcCompleto rows differ only in input pixel format and share a floor of 30 dB; the other
// two codecs must reach 23 dB.
INSTANTIATE_TEST_SUITE_P(Codecs, IdaYVuelta,
                         ::testing::Values(Caso{CodecDeVideo::hevcCompleto, pl::formatoDePixel::l10r, 30},
                                           Caso{CodecDeVideo::hevcCompleto, pl::formatoDePixel::bgra, 30},
                                           Caso{CodecDeVideo::hevc, pl::formatoDePixel::bgra, 23},
                                           Caso{CodecDeVideo::h264, pl::formatoDePixel::bgra, 23}));

// Coloured text keeps its colour edges only with full chroma.
TEST_F(Nitidez, ElCuatroCuatroCuatroEsMasNitidoEnElTexto) {
  const auto completo = idaYVuelta({CodecDeVideo::hevcCompleto, pl::formatoDePixel::bgra, 0});
  const auto principal = idaYVuelta({CodecDeVideo::hevc, pl::formatoDePixel::bgra, 0});
  std::printf("texto: 4:4:4 %.1f dB, 4:2:0 %.1f dB\n", completo.psnrTexto, principal.psnrTexto);
  // PSNR is logarithmic: 10 dB more means a tenth of the mean squared error or less in the text
  // area.
  EXPECT_GE(completo.psnrTexto, principal.psnrTexto + 10);
}

}  // namespace
