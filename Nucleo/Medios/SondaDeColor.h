#pragma once
// Whether this Mac's hardware decoder can decode full-colour (4:4:4) HEVC,
// learnt once per process by decoding a tiny embedded picture.

#include <cstdint>
#include <memory>
#include <string_view>

namespace zv {

struct SondaDeColor {
  SondaDeColor() = delete;

  // What the probe's output handler writes.
  struct Resultado {
    bool bien = false;
  };

  // The two embedded pictures: 128×64 HEVC 4:4:4 (format-range-extensions
  // profile, level 1), as Annex B in base64 without padding: VPS, SPS, PPS,
  // a prefix SEI and one IDR slice.
  static const std::string_view muestra8;
  static const std::string_view muestra10;

  // Computed on first read, once per process, on the reading thread.
  static bool decodificaCompleto();    // the 8-bit picture to 'BGRA'
  static bool decodificaCompleto10();  // the 10-bit picture to 'l10r'

  // Decodes one sample with the hardware decoder into `formato`; any
  // failure gives false.
  static bool probarDecodificacion(std::string_view base64, std::uint32_t formato);
};

}  // namespace zv
