#pragma once
// VTDecompressionSession on libavcodec's H.264 and HEVC decoders (4:2:0 and
// 4:4:4, 8 and 10 bits). Decoding is synchronous: the output handler has run
// when the decode call returns, on the calling thread. Decoded pictures come
// as pixel buffers of the destination format ('420v', 'BGRA' or 'l10r').

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "Plataforma/Video/BuferDePixeles.h"
#include "Plataforma/Video/DescripcionDeFormato.h"
#include "Plataforma/Video/MuestraComprimida.h"
#include "Plataforma/Video/TiposDeVideo.h"

namespace zv::plataforma {

namespace claveDeDescompresion {
inline constexpr std::string_view tiempoReal = "RealTime";
}

struct RequisitosDelDecodificador {
  bool requiereHardware = false;  // kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder
};

// Destination image-buffer attributes.
struct AtributosDeImagen {
  std::uint32_t formatoDePixel = formatoDePixel::v420;  // kCVPixelBufferPixelFormatTypeKey
  bool compatibleConMetal = false;                      // kCVPixelBufferMetalCompatibilityKey
};

// Status, info flags, the picture (none when nothing came out), and the
// presentation time and duration (not tracked: invalid).
using ManejadorDeDescompresion = std::function<void(EstadoDeVideo estado, std::uint32_t banderas,
                                                    std::shared_ptr<BuferDePixeles> imagen, TiempoCM presentacion,
                                                    TiempoCM duracion)>;

class SesionDeDescompresion {
 public:
  static std::expected<std::shared_ptr<SesionDeDescompresion>, EstadoDeVideo> crear(
      std::shared_ptr<const DescripcionDeFormato> formato, RequisitosDelDecodificador requisitos,
      AtributosDeImagen atributos);
  ~SesionDeDescompresion();
  SesionDeDescompresion(const SesionDeDescompresion&) = delete;
  SesionDeDescompresion& operator=(const SesionDeDescompresion&) = delete;

  EstadoDeVideo fijarPropiedad(std::string_view clave, ValorDePropiedadDeVideo valor);

  // VTDecompressionSessionDecodeFrameWithOutputHandler without flags: a
  // refused frame returns an error and never reaches the handler.
  EstadoDeVideo decodificarCuadro(const std::shared_ptr<MuestraComprimida>& muestra, std::uint32_t banderas,
                                  const ManejadorDeDescompresion& manejador);

  void invalidar();

  const std::shared_ptr<const DescripcionDeFormato>& formato() const noexcept;
  const AtributosDeImagen& atributos() const noexcept;

  struct Interno;

 private:
  explicit SesionDeDescompresion(std::unique_ptr<Interno> interno);
  std::unique_ptr<Interno> interno_;
};

}  // namespace zv::plataforma
