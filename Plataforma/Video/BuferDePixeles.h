#pragma once
// CVPixelBuffer: an image in one of the system's pixel formats ('BGRA',
// 'l10r', '420v'), shared by reference. Rows are 64-byte aligned.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zv::plataforma {

class PiscinaDeBuferes;

class BuferDePixeles {
 public:
  // None for an unknown format or a size outside 1...16384.
  static std::shared_ptr<BuferDePixeles> crear(std::int32_t ancho, std::int32_t alto, std::uint32_t formato);
  static bool formatoAdmitido(std::uint32_t formato);

  ~BuferDePixeles();
  BuferDePixeles(const BuferDePixeles&) = delete;
  BuferDePixeles& operator=(const BuferDePixeles&) = delete;

  std::int32_t ancho() const noexcept { return ancho_; }
  std::int32_t alto() const noexcept { return alto_; }
  std::uint32_t formato() const noexcept { return formato_; }

  // 0 for packed formats, as CoreVideo counts them; plane 0 is then the image.
  std::size_t cantidadDePlanos() const noexcept;
  std::uint8_t* direccion(std::size_t plano = 0) noexcept;
  const std::uint8_t* direccion(std::size_t plano = 0) const noexcept;
  std::size_t bytesPorFila(std::size_t plano = 0) const noexcept;
  std::int32_t anchoDelPlano(std::size_t plano = 0) const noexcept;
  std::int32_t altoDelPlano(std::size_t plano = 0) const noexcept;

  // kCVPixelBufferMetalCompatibilityKey as asked when made; nothing else.
  bool compatibleConMetal() const noexcept { return compatibleConMetal_; }
  void fijarCompatibleConMetal(bool valor) noexcept { compatibleConMetal_ = valor; }

  // The picture as 8-bit I420 (BT.709, video range) in caller-owned planes.
  bool copiarAI420(std::uint8_t* y, int bytesY, std::uint8_t* u, int bytesU, std::uint8_t* v, int bytesV) const;

 private:
  friend class PiscinaDeBuferes;
  struct Memoria;
  BuferDePixeles(std::int32_t ancho, std::int32_t alto, std::uint32_t formato, std::unique_ptr<Memoria> memoria,
                 std::weak_ptr<void> piscina);
  static std::size_t tamanoNecesario(std::int32_t ancho, std::int32_t alto, std::uint32_t formato);

  std::int32_t ancho_;
  std::int32_t alto_;
  std::uint32_t formato_;
  bool compatibleConMetal_ = false;
  std::unique_ptr<Memoria> memoria_;
  std::weak_ptr<void> piscina_;  // where the memory goes back to, if still there
  std::size_t desplazamientos_[2] = {0, 0};
  std::size_t bytesPorFila_[2] = {0, 0};
};

// CVPixelBufferPool: buffers of one size and format whose memory is reused
// once the last reference to a buffer goes.
class PiscinaDeBuferes {
 public:
  // None for an unknown format or size.
  static std::shared_ptr<PiscinaDeBuferes> crear(std::int32_t ancho, std::int32_t alto, std::uint32_t formato,
                                                 bool compatibleConMetal = false);
  std::shared_ptr<BuferDePixeles> crearBufer();

  std::int32_t ancho() const noexcept { return ancho_; }
  std::int32_t alto() const noexcept { return alto_; }
  std::uint32_t formato() const noexcept { return formato_; }
  // Memory blocks waiting for reuse (tests).
  std::size_t libres() const;

  struct Interno;

 private:
  PiscinaDeBuferes(std::int32_t ancho, std::int32_t alto, std::uint32_t formato, bool metal);
  std::int32_t ancho_;
  std::int32_t alto_;
  std::uint32_t formato_;
  bool metal_;
  std::shared_ptr<Interno> interno_;
};

}  // namespace zv::plataforma
