#pragma once
// CMBlockBuffer and CMSampleBuffer for compressed video: the frame's
// length-prefixed NAL units, its format description, and per-sample
// attachments (kCMSampleAttachmentKey_NotSync on frames that are not sync
// points).

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Plataforma/Video/DescripcionDeFormato.h"
#include "Plataforma/Video/TiposDeVideo.h"

namespace zv::plataforma {

class BloqueDeDatos {
 public:
  // CMBlockBufferCreateWithMemoryBlock with its own memory of `longitud`
  // bytes; a zero length is an error.
  static std::expected<std::shared_ptr<BloqueDeDatos>, EstadoDeVideo> crear(std::size_t longitud);
  // The same, holding `datos` already.
  static std::shared_ptr<BloqueDeDatos> conDatos(Bytes datos);

  std::size_t longitud() const noexcept { return datos_.size(); }
  // CMBlockBufferReplaceDataBytes.
  EstadoDeVideo reemplazarDatos(const std::uint8_t* origen, std::size_t desplazamiento, std::size_t cantidad);
  // CMBlockBufferCopyDataBytes.
  EstadoDeVideo copiarDatos(std::size_t desplazamiento, std::size_t cantidad, std::uint8_t* destino) const;
  const Bytes& datos() const noexcept { return datos_; }

 private:
  explicit BloqueDeDatos(Bytes datos) : datos_(std::move(datos)) {}
  Bytes datos_;
};

inline constexpr const char* claveNoSincronizado = "NotSync";
inline constexpr const char* claveDependeDeOtros = "DependsOnOthers";
using AdjuntosDeMuestra = std::map<std::string, ValorDePropiedadDeVideo>;

class MuestraComprimida {
 public:
  // CMSampleBufferCreateReady with no timing entries.
  static std::expected<std::shared_ptr<MuestraComprimida>, EstadoDeVideo> crear(
      std::shared_ptr<BloqueDeDatos> datos, std::shared_ptr<const DescripcionDeFormato> formato,
      std::size_t cantidadDeMuestras, std::vector<std::size_t> tamanos);

  // What a compression session hands out: made without the failure steps
  // that tests inject into sample creation.
  static std::shared_ptr<MuestraComprimida> deCodificador(std::shared_ptr<BloqueDeDatos> datos,
                                                          std::shared_ptr<const DescripcionDeFormato> formato,
                                                          std::vector<AdjuntosDeMuestra> adjuntos,
                                                          TiempoCM presentacion);

  // CMSampleBufferGetDataBuffer: may be none.
  const std::shared_ptr<BloqueDeDatos>& datos() const noexcept { return datos_; }
  // CMSampleBufferGetFormatDescription: may be none.
  const std::shared_ptr<const DescripcionDeFormato>& formato() const noexcept { return formato_; }
  std::size_t cantidadDeMuestras() const noexcept { return cantidad_; }
  const std::vector<std::size_t>& tamanos() const noexcept { return tamanos_; }

  // CMSampleBufferGetSampleAttachmentsArray(muestra, false): none unless
  // made, one dictionary per sample.
  const std::optional<std::vector<AdjuntosDeMuestra>>& adjuntos() const noexcept { return adjuntos_; }
  void fijarAdjuntos(std::vector<AdjuntosDeMuestra> adjuntos) { adjuntos_ = std::move(adjuntos); }

  TiempoCM tiempoDePresentacion() const noexcept { return presentacion_; }
  void fijarTiempoDePresentacion(TiempoCM t) noexcept { presentacion_ = t; }

 private:
  MuestraComprimida() = default;
  std::shared_ptr<BloqueDeDatos> datos_;
  std::shared_ptr<const DescripcionDeFormato> formato_;
  std::size_t cantidad_ = 0;
  std::vector<std::size_t> tamanos_;
  std::optional<std::vector<AdjuntosDeMuestra>> adjuntos_;
  TiempoCM presentacion_;
};

}  // namespace zv::plataforma
