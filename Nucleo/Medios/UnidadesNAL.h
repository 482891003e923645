#pragma once
// Conversions between the two layouts of H.264/HEVC NAL units: length-
// prefixed (a 4-byte big-endian length before each unit, as VideoToolbox
// uses) and Annex B (a start code before each unit, as WebRTC carries).
// Stateless; any thread. Split units are copies, never views of the input.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zv {

struct UnidadesNAL {
  using Unidad = std::vector<std::uint8_t>;

  UnidadesNAL() = delete;

  static const std::array<std::uint8_t, 4>& codigoDeInicio();

  // Stops at a short length field, a zero length or a length beyond the
  // data; what follows is ignored.
  static std::vector<Unidad> desdeAVCC(std::span<const std::uint8_t> datos);
  // 00 00 00 01 before each unit.
  static std::vector<std::uint8_t> aAnnexB(const std::vector<Unidad>& unidades);
  // Takes 3- and 4-byte start codes; bytes before the first are dropped and
  // empty units skipped.
  static std::vector<Unidad> desdeAnnexB(std::span<const std::uint8_t> datos);
  // Each unit after its length; units must be shorter than 2^32 bytes.
  static std::vector<std::uint8_t> aAVCC(const std::vector<Unidad>& unidades);
};

}  // namespace zv
