#pragma once
// AVAudioFormat for linear PCM: sample type, rate, channels and layout.

#include <cstdint>
#include <optional>

namespace zv::plataforma {

// AVAudioCommonFormat.
enum class FormatoComunDeSonido { flotante32, entero16 };

class FormatoDeSonido {
 public:
  // AVAudioFormat(commonFormat:sampleRate:channels:interleaved:): empty for a
  // rate that is not above 0 or a channel count outside 1...2 (more channels
  // need a layout).
  static std::optional<FormatoDeSonido> crear(FormatoComunDeSonido comun, double frecuencia, std::uint32_t canales,
                                              bool intercalado) {
    if (!(frecuencia > 0) || canales < 1 || canales > 2) return std::nullopt;
    return FormatoDeSonido(comun, frecuencia, canales, intercalado);
  }

  // A format as a node reports it, usable or not (an input node without a
  // device answers 0 Hz and 0 channels).
  constexpr FormatoDeSonido(FormatoComunDeSonido comun, double frecuencia, std::uint32_t canales, bool intercalado)
      : comun_(comun), frecuencia_(frecuencia), canales_(canales), intercalado_(intercalado) {}

  FormatoComunDeSonido comun() const noexcept { return comun_; }
  double frecuencia() const noexcept { return frecuencia_; }
  std::uint32_t canales() const noexcept { return canales_; }
  // One channel counts as interleaved, as AVAudioFormat reports it.
  bool intercalado() const noexcept { return intercalado_ || canales_ == 1; }
  std::uint32_t bytesPorMuestra() const noexcept { return comun_ == FormatoComunDeSonido::entero16 ? 2 : 4; }
  bool valido() const noexcept { return frecuencia_ > 0 && canales_ > 0; }

  bool operator==(const FormatoDeSonido& o) const noexcept {
    return comun_ == o.comun_ && frecuencia_ == o.frecuencia_ && canales_ == o.canales_ &&
           intercalado() == o.intercalado();
  }

 private:
  FormatoComunDeSonido comun_;
  double frecuencia_;
  std::uint32_t canales_;
  bool intercalado_;
};

}  // namespace zv::plataforma
