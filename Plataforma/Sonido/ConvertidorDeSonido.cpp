/*
 * Converts sample type, layout, channel count and rate with libswresample, pulling input from a
 * callback until the output buffer is full or the callback has no more to give. One resampler
 * context lives as long as the converter, so frames it holds back from one call come out in a
 * later one. Calls on one converter must therefore follow the stream's order and not overlap.
 */
#include "Plataforma/Sonido/ConvertidorDeSonido.h"

#include <array>
#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace zv::plataforma {
namespace {

AVSampleFormat formatoDeMuestra(const FormatoDeSonido& f) {
  if (f.comun() == FormatoComunDeSonido::entero16) return f.intercalado() ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
  return f.intercalado() ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
}

// The planes of a buffer moved on by `cuadros` frames.
std::vector<std::uint8_t*> avanzados(BuferPCMDeSonido& b, std::uint32_t cuadros) {
  auto planos = b.planos();
  const auto& f = b.formato();
  // 100 frames of 2-channel, 2-byte sound move the single interleaved plane by 400 bytes, or each
  // separate plane by 200.
  const std::size_t paso = std::size_t(cuadros) * f.bytesPorMuestra() * (f.intercalado() ? f.canales() : 1);
  for (auto& p : planos) p += paso;
  return planos;
}

ErrorDeSonido errorDeConversion() {
  return {estados::parametroIncorrecto, "La operación no se pudo completar. (Error de conversión de sonido.)"};
}

}  // namespace

std::shared_ptr<ConvertidorDeSonido> ConvertidorDeSonido::crear(const FormatoDeSonido& desde,
                                                                const FormatoDeSonido& hacia) {
  // Eight is also the size of the plane array that `vaciar` passes in convertir(); raise both
  // together.
  if (!desde.valido() || !hacia.valido() || desde.canales() > 8 || hacia.canales() > 8) return nullptr;
  AVChannelLayout entrada{}, salida{};
  av_channel_layout_default(&entrada, int(desde.canales()));
  av_channel_layout_default(&salida, int(hacia.canales()));
  SwrContext* contexto = nullptr;
  const int r = swr_alloc_set_opts2(&contexto, &salida, formatoDeMuestra(hacia), int(std::lround(hacia.frecuencia())),
                                    &entrada, formatoDeMuestra(desde), int(std::lround(desde.frecuencia())), 0,
                                    nullptr);
  // The context keeps its own copies of the layouts, so these can go whether or not the call
  // succeeded.
  av_channel_layout_uninit(&entrada);
  av_channel_layout_uninit(&salida);
  if (r < 0 || !contexto || swr_init(contexto) < 0) {
    swr_free(&contexto);
    return nullptr;
  }
  // From here the converter owns the context and frees it in its destructor.
  return std::shared_ptr<ConvertidorDeSonido>(new ConvertidorDeSonido(desde, hacia, contexto));
}

ConvertidorDeSonido::ConvertidorDeSonido(const FormatoDeSonido& desde, const FormatoDeSonido& hacia,
                                         SwrContext* contexto)
    : desde_(desde), hacia_(hacia), contexto_(contexto) {}

ConvertidorDeSonido::~ConvertidorDeSonido() { swr_free(&contexto_); }

EstadoDeConversion ConvertidorDeSonido::convertir(BuferPCMDeSonido& salida, std::optional<ErrorDeSonido>& error,
                                                  const BloqueDeEntradaDeConversion& entrada) {
  error.reset();
  salida.fijarLongitud(0);
  if (!(salida.formato() == hacia_)) {
    error = errorDeConversion();
    return EstadoDeConversion::error;
  }
  const std::uint32_t capacidad = salida.capacidad();
  std::uint32_t hechos = 0;
  // Frames converted before the failure stay in the output, and its length counts them.
  auto fallo = [&] {
    error = errorDeConversion();
    salida.fijarLongitud(hechos);
    return EstadoDeConversion::error;
  };
  // What the resampler holds already goes out without flushing its filter.
  auto vaciar = [&](bool alFinal) {
    // swr_convert takes a null input as the order to flush, so asking only for what is ready needs
    // real pointers with a count of 0; these bytes are not read.
    static const std::array<std::uint8_t, 64> vacio{};
    std::array<const std::uint8_t*, 8> nada;
    nada.fill(vacio.data());
    auto planos = avanzados(salida, hechos);
    const int r = swr_convert(contexto_, planos.data(), int(capacidad - hechos), alFinal ? nullptr : nada.data(), 0);
    if (r > 0) hechos += std::uint32_t(r);
    return r >= 0;
  };

  while (hechos < capacidad) {
    // A callback that leaves the state alone thus ends the call as entradaAgotada instead of
    // looping.
    auto estado = EstadoDeEntradaDeConversion::sinDatosAhora;
    // The output room left, in input frames, rounded up: 480 frames at 48000 Hz from 44100 Hz ask
    // for 441. It is a hint; a longer buffer is taken whole and the surplus waits in the
    // resampler.
    const auto pedidos =
        std::uint32_t(std::ceil(double(capacidad - hechos) * desde_.frecuencia() / hacia_.frecuencia()));
    const BuferPCMDeSonido* b = entrada(pedidos, estado);
    if (estado == EstadoDeEntradaDeConversion::hayDatos) {
      if (!b || !(b->formato() == desde_)) return fallo();
      auto in = b->planos();
      auto planos = avanzados(salida, hechos);
      const int r = swr_convert(contexto_, planos.data(), int(capacidad - hechos), in.data(), int(b->longitud()));
      if (r < 0) return fallo();
      // This can add 0 while the filter fills, and the loop then asks again, so a callback that
      // reports hayDatos must sooner or later supply frames.
      hechos += std::uint32_t(r);
      continue;
    }
    const bool alFinal = estado == EstadoDeEntradaDeConversion::finDelFlujo;
    if (!vaciar(alFinal)) return fallo();
    salida.fijarLongitud(hechos);
    return alFinal ? EstadoDeConversion::finDelFlujo : EstadoDeConversion::entradaAgotada;
  }
  // Reached with a full output; a capacity of 0 comes straight here without calling the input
  // block.
  salida.fijarLongitud(hechos);
  return EstadoDeConversion::hayDatos;
}

}  // namespace zv::plataforma
