#pragma once
// CMVideoFormatDescription of H.264 or HEVC video: the codec, the picture
// size and bit depth read from the sequence parameter set, and the parameter
// sets themselves, readable back by index. Immutable once made.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "Plataforma/Video/TiposDeVideo.h"

namespace zv::plataforma {

using Bytes = std::vector<std::uint8_t>;

class DescripcionDeFormato {
 public:
  // CMVideoFormatDescriptionCreateFromH264ParameterSets: at least one SPS
  // and one PPS; the first SPS gives size and depth.
  static std::expected<std::shared_ptr<const DescripcionDeFormato>, EstadoDeVideo> crearDesdeConjuntosH264(
      const std::vector<Bytes>& conjuntos, int longitudDeCabeceraNAL);
  // ...FromHEVCParameterSets: at least one VPS, SPS and PPS.
  static std::expected<std::shared_ptr<const DescripcionDeFormato>, EstadoDeVideo> crearDesdeConjuntosHEVC(
      const std::vector<Bytes>& conjuntos, int longitudDeCabeceraNAL);

  TipoDeCodec tipo() const noexcept { return tipo_; }
  std::int32_t ancho() const noexcept { return ancho_; }
  std::int32_t alto() const noexcept { return alto_; }
  int longitudDeCabeceraNAL() const noexcept { return longitudDeCabecera_; }
  // profile_idc, level_idc and chroma_format_idc (1 4:2:0, 2 4:2:2, 3 4:4:4).
  int perfil() const noexcept { return perfil_; }
  int nivel() const noexcept { return nivel_; }
  int formatoDeCroma() const noexcept { return croma_; }
  int bitsDeLuma() const noexcept { return bitsLuma_; }
  int bitsDeCroma() const noexcept { return bitsCroma_; }

  // kCMFormatDescriptionExtension_BitsPerComponent.
  std::optional<std::int64_t> extensionBitsPorComponente() const noexcept { return bitsLuma_; }

  // CMVideoFormatDescriptionGet{H264,HEVC}ParameterSetAtIndex: the set at
  // `indice` and the total count; an error for a wrong codec or index.
  struct ConjuntoLeido {
    const std::uint8_t* datos;
    std::size_t tamano;
    std::size_t cantidad;
  };
  std::expected<ConjuntoLeido, EstadoDeVideo> conjuntoH264(std::size_t indice) const;
  std::expected<ConjuntoLeido, EstadoDeVideo> conjuntoHEVC(std::size_t indice) const;
  const std::vector<Bytes>& conjuntos() const noexcept { return conjuntos_; }

  // CMFormatDescriptionEqual.
  bool operator==(const DescripcionDeFormato& otra) const;

  // What a sequence parameter set says (read in the .cpp).
  struct Secuencia;

 private:
  static std::shared_ptr<const DescripcionDeFormato> armar(TipoDeCodec tipo, const Secuencia& s,
                                                           int longitudDeCabeceraNAL, const std::vector<Bytes>& conjuntos);
  DescripcionDeFormato() = default;
  std::expected<ConjuntoLeido, EstadoDeVideo> conjunto(TipoDeCodec tipo, std::size_t indice) const;

  TipoDeCodec tipo_ = TipoDeCodec::h264;
  std::int32_t ancho_ = 0;
  std::int32_t alto_ = 0;
  int longitudDeCabecera_ = 4;
  int perfil_ = 0;
  int nivel_ = 0;
  int croma_ = 1;
  int bitsLuma_ = 8;
  int bitsCroma_ = 8;
  std::vector<Bytes> conjuntos_;
};

}  // namespace zv::plataforma
