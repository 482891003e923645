/*
 * Converts between 4-byte pixels and PNG data with libpng's simplified API, where a zeroed
 * png_image carries the version, size and format through the calls. Encoding runs in two passes,
 * one for the size and one for the bytes. Decoding reads the header, checks the sides, and only
 * then allocates and reads the pixels.
 */
#include "Plataforma/Imagenes/PNG.h"

#include <png.h>

#include <cstring>

namespace zv::plataforma {

std::optional<std::vector<std::uint8_t>> codificarPNG(const std::uint8_t* pixeles, std::uint32_t ancho,
                                                       std::uint32_t alto, std::size_t bytesPorFila,
                                                       OrdenDeCanales orden) {
  if (!pixeles || ancho == 0 || alto == 0 || bytesPorFila < std::size_t{ancho} * 4) return std::nullopt;
  png_image imagen;
  std::memset(&imagen, 0, sizeof imagen);
  imagen.version = PNG_IMAGE_VERSION;
  imagen.width = ancho;
  imagen.height = alto;
  imagen.format = orden == OrdenDeCanales::rgba ? PNG_FORMAT_RGBA : PNG_FORMAT_BGRA;
  png_alloc_size_t tamano = 0;
  // libpng counts the stride in components: bytes, for 8-bit channels.
  const auto paso = static_cast<png_int_32>(bytesPorFila);
  // With no buffer, libpng only reports the size needed in `tamano`; the second call must get the
  // same picture and options for that size to hold.
  if (!png_image_write_to_memory(&imagen, nullptr, &tamano, 0, pixeles, paso, nullptr)) return std::nullopt;
  std::vector<std::uint8_t> salida(tamano);
  if (!png_image_write_to_memory(&imagen, salida.data(), &tamano, 0, pixeles, paso, nullptr)) {
    png_image_free(&imagen);
    return std::nullopt;
  }
  // The second call sets `tamano` to the bytes really written, so the vector is trimmed to match.
  salida.resize(tamano);
  return salida;
}

std::optional<std::vector<std::uint8_t>> codificarPNG(const ImagenRGBA& imagen) {
  // The overload below trusts its pointer, so the length is checked here: 2 by 3 pixels must be
  // exactly 24 bytes.
  if (imagen.pixeles.size() != std::size_t{imagen.ancho} * imagen.alto * 4) return std::nullopt;
  return codificarPNG(imagen.pixeles.data(), imagen.ancho, imagen.alto, std::size_t{imagen.ancho} * 4);
}

std::optional<ImagenRGBA> decodificarPNG(std::span<const std::uint8_t> bytes, std::uint32_t ladoMaximo) {
  if (bytes.empty()) return std::nullopt;
  png_image imagen;
  std::memset(&imagen, 0, sizeof imagen);
  imagen.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&imagen, bytes.data(), bytes.size())) return std::nullopt;
  if (imagen.width == 0 || imagen.height == 0 || imagen.width > ladoMaximo || imagen.height > ladoMaximo) {
    // A successful begin leaves read state allocated, which must be freed when stopping before the
    // finish call.
    png_image_free(&imagen);
    return std::nullopt;
  }
  // Set before PNG_IMAGE_SIZE, which works out the buffer size from the format; libpng then
  // converts to it.
  imagen.format = PNG_FORMAT_RGBA;
  ImagenRGBA salida;
  salida.ancho = imagen.width;
  salida.alto = imagen.height;
  salida.pixeles.resize(PNG_IMAGE_SIZE(imagen));
  // A stride of 0 means tightly packed rows, as ImagenRGBA requires.
  if (!png_image_finish_read(&imagen, nullptr, salida.pixeles.data(), 0, nullptr)) {
    png_image_free(&imagen);
    return std::nullopt;
  }
  return salida;
}

}  // namespace zv::plataforma
