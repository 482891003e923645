/*
 * Reads, draws and encodes JPEG pictures through TurboJPEG handles kept per thread. Drawing first
 * reads the header through tamanoDeJPEG, then either decodes straight into the caller's rows or
 * decodes into a buffer of its own and lets libyuv scale that into them. Encoding is a single call
 * whose output is copied into a vector. Failures come back as false or an absent value.
 */
#include "Plataforma/Imagenes/JPEG.h"

#include <libyuv/scale_argb.h>
#include <turbojpeg.h>

#include <limits>
#include <memory>
#include <new>

namespace zv::plataforma {

namespace {

struct Destructor {
  void operator()(void* h) const noexcept { tjDestroy(h); }
};
using Manejador = std::unique_ptr<void, Destructor>;

tjhandle descompresor() {
  // Made on the thread's first call and destroyed when the thread ends. If TurboJPEG returns null,
  // later calls on that thread get null too, so callers must test for it.
  thread_local Manejador h(tjInitDecompress());
  return h.get();
}

tjhandle compresor() {
  thread_local Manejador h(tjInitCompress());
  return h.get();
}

// TurboJPEG takes lengths as unsigned long, which is 32 bits on some 64-bit platforms; a longer
// input would be cut short by the cast.
bool cabe(std::size_t n) { return n <= static_cast<std::size_t>(std::numeric_limits<unsigned long>::max()); }

}  // namespace

std::optional<TamanoDeImagen> tamanoDeJPEG(std::span<const std::uint8_t> bytes) {
  auto* h = descompresor();
  if (!h || bytes.empty() || !cabe(bytes.size())) return std::nullopt;
  int ancho = 0, alto = 0, submuestreo = 0, espacio = 0;
  if (tjDecompressHeader3(h, bytes.data(), static_cast<unsigned long>(bytes.size()), &ancho, &alto, &submuestreo,
                          &espacio) != 0 ||
      ancho <= 0 || alto <= 0) {
    return std::nullopt;
  }
  return TamanoDeImagen{static_cast<std::uint32_t>(ancho), static_cast<std::uint32_t>(alto)};
}

bool dibujarJPEG(std::span<const std::uint8_t> bytes, std::uint8_t* destino, std::uint32_t ancho, std::uint32_t alto,
                 std::size_t bytesPorFila, std::uint64_t maximoDePixeles) {
  // A row must hold its pixels, so a width of 100 needs a stride of at least 400 bytes. The other
  // limits keep the casts to int below from overflowing.
  if (!destino || ancho == 0 || alto == 0 || bytesPorFila < std::size_t{ancho} * 4 ||
      bytesPorFila > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      ancho > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      alto > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return false;
  }
  // The size comes from the header and is checked before any pixel is
  // decoded, so a picture can never be larger than its place or the bound.
  const auto tamano = tamanoDeJPEG(bytes);
  if (!tamano) return false;
  // Not tested for null: tamanoDeJPEG has just succeeded with this same thread's handle.
  auto* h = descompresor();
  const auto decodificar = [&](std::uint8_t* en, std::uint32_t w, std::uint32_t hh, std::size_t paso) {
    const int r = tjDecompress2(h, bytes.data(), static_cast<unsigned long>(bytes.size()), en, static_cast<int>(w),
                                static_cast<int>(paso), static_cast<int>(hh), TJPF_BGRX, 0);
    // A nonzero result covers warnings as well as fatal errors, so the error code decides.
    return r == 0 || tjGetErrorCode(h) != TJERR_FATAL;
  };
  if (*tamano == TamanoDeImagen{ancho, alto}) return decodificar(destino, ancho, alto, bytesPorFila);

  // Multiplied in 64 bits, since two 32-bit sides can overflow 32. A 4000 by 3000 picture gives
  // 12,000,000 pixels and a 48,000,000-byte buffer.
  const auto pixeles = std::uint64_t{tamano->ancho} * tamano->alto;
  if (pixeles > maximoDePixeles) return false;
  std::vector<std::uint8_t> propia;
  try {
    propia.resize(static_cast<std::size_t>(pixeles) * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::size_t pasoPropio = std::size_t{tamano->ancho} * 4;
  if (!decodificar(propia.data(), tamano->ancho, tamano->alto, pasoPropio)) return false;
  // The fourth byte is carried along with the others.
  return libyuv::ARGBScale(propia.data(), static_cast<int>(pasoPropio), static_cast<int>(tamano->ancho),
                           static_cast<int>(tamano->alto), destino, static_cast<int>(bytesPorFila),
                           static_cast<int>(ancho), static_cast<int>(alto), libyuv::kFilterBox) == 0;
}

std::optional<std::vector<std::uint8_t>> codificarJPEG(const std::uint8_t* pixeles, std::uint32_t ancho,
                                                       std::uint32_t alto, std::size_t bytesPorFila, int calidad) {
  auto* h = compresor();
  // 65535 is the largest side a JPEG header can store.
  if (!h || !pixeles || ancho == 0 || alto == 0 || ancho > 65535 || alto > 65535 ||
      bytesPorFila < std::size_t{ancho} * 4 ||
      bytesPorFila > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  // Starting from null makes TurboJPEG allocate the output itself, so it has to go back through
  // tjFree, after the copy is taken.
  unsigned char* salida = nullptr;
  unsigned long tamano = 0;
  const int r = tjCompress2(h, pixeles, static_cast<int>(ancho), static_cast<int>(bytesPorFila), static_cast<int>(alto),
                            TJPF_BGRX, &salida, &tamano, TJSAMP_420, calidad, 0);
  std::optional<std::vector<std::uint8_t>> resultado;
  if (r == 0) resultado.emplace(salida, salida + tamano);
  tjFree(salida);
  return resultado;
}

}  // namespace zv::plataforma
