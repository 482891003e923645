#pragma once
// CoreMedia's audio sample buffer (CMSampleBuffer with a CMAudioFormatDescription),
// as ScreenCaptureKit hands the Mac's sound over: a format description, a
// sample count, a presentation time and the audio buffers in a block buffer.
// Immutable once made; usable from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Plataforma/Sonido/TiposDeSonido.h"

namespace zv::plataforma {

// CMTime (flags and epoch left out).
struct TiempoDeMedios {
  std::int64_t valor = 0;
  std::int32_t escala = 0;
  bool operator==(const TiempoDeMedios&) const = default;
};

// CMAudioFormatDescription.
class DescripcionDeFormatoDeSonido {
 public:
  explicit DescripcionDeFormatoDeSonido(std::optional<DescripcionDeFlujoDeSonido> flujo) : flujo_(flujo) {}
  // CMAudioFormatDescriptionGetStreamBasicDescription: null when it has none.
  const DescripcionDeFlujoDeSonido* descripcionDeFlujo() const noexcept { return flujo_ ? &*flujo_ : nullptr; }

 private:
  std::optional<DescripcionDeFlujoDeSonido> flujo_;
};

// The audio buffer list of a sample buffer with the block buffer that holds
// its data retained: the pointers stay valid while this lives.
struct ListaDeBuferesRetenida {
  std::vector<BuferDeSonido> buferes;
  std::shared_ptr<const void> bloque;
  ListaDeBuferesDeSonido lista() noexcept { return {buferes}; }
};

class MuestraDeSonido {
 public:
  // kCMSampleBufferFlag_AudioBufferList_Assure16ByteAlignment.
  static constexpr std::uint32_t asegurarAlineacionDe16 = 1;

  // One stored audio buffer: its channel count and its bytes, or no data.
  struct Bufer {
    std::uint32_t canales = 0;
    std::optional<std::vector<std::byte>> datos;
  };

  static std::shared_ptr<const MuestraDeSonido> crear(std::shared_ptr<const DescripcionDeFormatoDeSonido> formato,
                                                      std::int64_t muestras, TiempoDeMedios presentacion,
                                                      std::vector<Bufer> buferes,
                                                      EstadoDeSonido falloDeLista = estados::correcto);

  // 32-bit float PCM as the capture delivers it: one vector per channel, all
  // of one length; planar (one buffer per channel) or interleaved.
  static std::shared_ptr<const MuestraDeSonido> flotante(double frecuencia,
                                                         const std::vector<std::vector<float>>& canales,
                                                         bool intercalado, TiempoDeMedios presentacion);
  // 16-bit integer PCM, interleaved.
  static std::shared_ptr<const MuestraDeSonido> entera16(double frecuencia,
                                                         const std::vector<std::vector<std::int16_t>>& canales,
                                                         TiempoDeMedios presentacion);

  // CMSampleBufferGetFormatDescription: null when there is none.
  const DescripcionDeFormatoDeSonido* descripcionDeFormato() const noexcept { return formato_.get(); }
  // CMSampleBufferGetNumSamples.
  std::int64_t numeroDeMuestras() const noexcept { return muestras_; }
  // CMSampleBufferGetPresentationTimeStamp.
  TiempoDeMedios marcaDePresentacion() const noexcept { return presentacion_; }
  // CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer.
  EstadoDeSonido listaDeBuferesConBloqueRetenido(ListaDeBuferesRetenida& salida, std::uint32_t banderas) const;

 private:
  struct Bloque {
    std::vector<Bufer> buferes;
  };
  MuestraDeSonido(std::shared_ptr<const DescripcionDeFormatoDeSonido> formato, std::int64_t muestras,
                  TiempoDeMedios presentacion, std::shared_ptr<Bloque> bloque, EstadoDeSonido falloDeLista);

  std::shared_ptr<const DescripcionDeFormatoDeSonido> formato_;
  std::int64_t muestras_;
  TiempoDeMedios presentacion_;
  std::shared_ptr<Bloque> bloque_;
  EstadoDeSonido falloDeLista_;
};

}  // namespace zv::plataforma
