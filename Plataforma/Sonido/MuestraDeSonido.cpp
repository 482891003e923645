/*
 * Builds PCM audio samples and hands out their buffers as a retained list. The two PCM factories
 * derive a stream description and byte buffers from per-channel vectors, using the same layout
 * choice for both, and pass them to crear, which moves the buffers into a shared block. A list
 * request copies no audio: it points into that block and shares its ownership, so the list can
 * outlive the sample.
 */
#include "Plataforma/Sonido/MuestraDeSonido.h"

#include <cstring>

namespace zv::plataforma {
namespace {

template <class T>
std::vector<std::byte> bytesDe(const T* datos, std::size_t cuantos) {
  std::vector<std::byte> r(cuantos * sizeof(T));
  // An empty vector may give a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (cuantos) std::memcpy(r.data(), datos, r.size());
  return r;
}

template <class T>
std::vector<MuestraDeSonido::Bufer> buferesDe(const std::vector<std::vector<T>>& canales, bool intercalado) {
  std::vector<MuestraDeSonido::Bufer> r;
  // The first channel alone sets the frame count, and the interleaving loop reads that many values
  // from every channel, so none may be shorter.
  const std::size_t cuadros = canales.empty() ? 0 : canales[0].size();
  if (intercalado) {
    std::vector<T> todo;
    todo.reserve(cuadros * canales.size());
    // Frames outside, channels inside: channels {1, 2} and {3, 4} come out as 1, 3, 2, 4.
    for (std::size_t i = 0; i < cuadros; ++i)
      for (auto& c : canales) todo.push_back(c[i]);
    r.push_back({std::uint32_t(canales.size()), bytesDe(todo.data(), todo.size())});
  } else {
    for (auto& c : canales) r.push_back({1, bytesDe(c.data(), c.size())});
  }
  return r;
}

DescripcionDeFlujoDeSonido descripcionPCM(double frecuencia, std::uint32_t canales, bool flotante, bool intercalado) {
  using D = DescripcionDeFlujoDeSonido;
  const std::uint32_t bytes = flotante ? 4 : 2;
  // An interleaved frame spans all channels, a planar one only its buffer's single channel: stereo
  // float gives 4 * 2 = 8 bytes interleaved and 4 planar. A packet is one frame, so both sizes are
  // equal.
  const std::uint32_t porCuadro = intercalado ? bytes * canales : bytes;
  return {.frecuencia = frecuencia,
          .formato = D::pcmLineal,
          .banderas = (flotante ? D::esFlotante : D::esEnteroConSigno) | D::esEmpaquetado |
                      (intercalado ? 0u : D::noEsIntercalado),
          .bytesPorPaquete = porCuadro,
          .cuadrosPorPaquete = 1,
          .bytesPorCuadro = porCuadro,
          .canalesPorCuadro = canales,
          .bitsPorCanal = bytes * 8};
}

}  // namespace

std::shared_ptr<const MuestraDeSonido> MuestraDeSonido::crear(
    std::shared_ptr<const DescripcionDeFormatoDeSonido> formato, std::int64_t muestras, TiempoDeMedios presentacion,
    std::vector<Bufer> buferes, EstadoDeSonido falloDeLista) {
  auto bloque = std::make_shared<Bloque>(Bloque{std::move(buferes)});
  return std::shared_ptr<const MuestraDeSonido>(
      new MuestraDeSonido(std::move(formato), muestras, presentacion, std::move(bloque), falloDeLista));
}

std::shared_ptr<const MuestraDeSonido> MuestraDeSonido::flotante(double frecuencia,
                                                                 const std::vector<std::vector<float>>& canales,
                                                                 bool intercalado, TiempoDeMedios presentacion) {
  const auto n = std::int64_t(canales.empty() ? 0 : canales[0].size());
  auto formato = std::make_shared<const DescripcionDeFormatoDeSonido>(
      descripcionPCM(frecuencia, std::uint32_t(canales.size()), true, intercalado));
  return crear(std::move(formato), n, presentacion, buferesDe(canales, intercalado));
}

std::shared_ptr<const MuestraDeSonido> MuestraDeSonido::entera16(
    double frecuencia, const std::vector<std::vector<std::int16_t>>& canales, TiempoDeMedios presentacion) {
  const auto n = std::int64_t(canales.empty() ? 0 : canales[0].size());
  auto formato = std::make_shared<const DescripcionDeFormatoDeSonido>(
      descripcionPCM(frecuencia, std::uint32_t(canales.size()), false, true));
  return crear(std::move(formato), n, presentacion, buferesDe(canales, true));
}

MuestraDeSonido::MuestraDeSonido(std::shared_ptr<const DescripcionDeFormatoDeSonido> formato, std::int64_t muestras,
                                 TiempoDeMedios presentacion, std::shared_ptr<Bloque> bloque,
                                 EstadoDeSonido falloDeLista)
    : formato_(std::move(formato)),
      muestras_(muestras),
      presentacion_(presentacion),
      bloque_(std::move(bloque)),
      falloDeLista_(falloDeLista) {}

EstadoDeSonido MuestraDeSonido::listaDeBuferesConBloqueRetenido(ListaDeBuferesRetenida& salida,
                                                                std::uint32_t banderas) const {
  // A failure set at creation returns before salida is touched, so the caller's list keeps its
  // earlier contents.
  if (falloDeLista_ != estados::correcto) return falloDeLista_;
  salida.buferes.clear();
  for (auto& b : bloque_->buferes) {
    BuferDeSonido a;
    a.canales = b.canales;
    if (b.datos) {
      a.bytes = std::uint32_t(b.datos->size());
      // Missing and empty data both end as a null pointer with zero bytes. The cast is needed
      // because the field is a plain void*; a write through it would change the bytes shared by
      // every list of this sample.
      a.datos = b.datos->empty() ? nullptr : const_cast<std::byte*>(b.datos->data());
    }
    salida.buferes.push_back(a);
  }
  salida.bloque = bloque_;
  return estados::correcto;
}

}  // namespace zv::plataforma
