#pragma once
// AVAudioConverter between two PCM formats (sample type, channels, rate),
// on libswresample. Rate conversion keeps its filter state from one call to
// the next, as one stream; it is not thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Plataforma/Sonido/BuferPCMDeSonido.h"
#include "Plataforma/Sonido/TiposDeSonido.h"

struct SwrContext;

namespace zv::plataforma {

// AVAudioConverterInputStatus.
enum class EstadoDeEntradaDeConversion { hayDatos = 0, sinDatosAhora = 1, finDelFlujo = 2 };
// AVAudioConverterOutputStatus.
enum class EstadoDeConversion { hayDatos = 0, entradaAgotada = 1, finDelFlujo = 2, error = 3 };

// Asked for input as often as the output has room: answers a buffer with
// hayDatos, or no buffer with another status.
using BloqueDeEntradaDeConversion =
    std::function<const BuferPCMDeSonido*(std::uint32_t paquetes, EstadoDeEntradaDeConversion& estado)>;

class ConvertidorDeSonido {
 public:
  // AVAudioConverter(from:to:): null when no conversion between them exists.
  static std::shared_ptr<ConvertidorDeSonido> crear(const FormatoDeSonido& desde, const FormatoDeSonido& hacia);
  ~ConvertidorDeSonido();
  ConvertidorDeSonido(const ConvertidorDeSonido&) = delete;
  ConvertidorDeSonido& operator=(const ConvertidorDeSonido&) = delete;

  const FormatoDeSonido& formatoDeEntrada() const noexcept { return desde_; }
  const FormatoDeSonido& formatoDeSalida() const noexcept { return hacia_; }

  // convert(to:error:withInputFrom:): fills `salida` from its start up to its
  // capacity and sets its frame length.
  EstadoDeConversion convertir(BuferPCMDeSonido& salida, std::optional<ErrorDeSonido>& error,
                               const BloqueDeEntradaDeConversion& entrada);

 private:
  ConvertidorDeSonido(const FormatoDeSonido& desde, const FormatoDeSonido& hacia, SwrContext* contexto);

  FormatoDeSonido desde_;
  FormatoDeSonido hacia_;
  SwrContext* contexto_;
};

}  // namespace zv::plataforma
