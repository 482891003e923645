/*
 * Turns keyboard usages, characters and modifier sets into the keysyms that key messages carry.
 * Runs of consecutive usages are mapped by adding an offset, and the rest go through a lookup
 * table. The two keysym overloads are told apart only by argument type: 97 as a uint16_t is the
 * keypad 9, as a char32_t the letter a. mensajeDeTecla then packs one keysym and its direction
 * into bytes.
 */
#include "Nucleo/VNC/TeclasVNC.h"

#include <unordered_map>

namespace zv::TeclasVNC {

namespace {

// The keys whose keysyms follow no range of usages.
const std::unordered_map<std::uint16_t, std::uint32_t>& teclasVNCPorUso() {
  // Initialised once, on first use, and only read afterwards. Usages 49 and 50 both give a
  // backslash.
  static const std::unordered_map<std::uint16_t, std::uint32_t> tabla = {
      {40, 0xFF0D},  {41, 0xFF1B},  {42, 0xFF08},  {43, 0xFF09},  {44, 0x20},    {45, 0x2D},    {46, 0x3D},
      {47, 0x5B},    {48, 0x5D},    {49, 0x5C},    {50, 0x5C},    {51, 0x3B},    {52, 0x27},    {53, 0x60},
      {54, 0x2C},    {55, 0x2E},    {56, 0x2F},    {57, 0xFFE5},  {70, 0xFF61},  {71, 0xFF14},  {72, 0xFF13},
      {73, 0xFF63},  {74, 0xFF50},  {75, 0xFF55},  {76, 0xFFFF},  {77, 0xFF57},  {78, 0xFF56},  {79, 0xFF53},
      {80, 0xFF51},  {81, 0xFF54},  {82, 0xFF52},  {83, 0xFF7F},  {84, 0xFFAF},  {85, 0xFFAA},  {86, 0xFFAD},
      {87, 0xFFAB},  {88, 0xFF8D},  {98, 0xFFB0},  {99, 0xFFAE},  {100, 0x3C},   {101, 0xFF67}, {103, 0xFFBD},
      {224, 0xFFE3}, {225, 0xFFE1}, {226, 0xFFE9}, {227, 0xFFEB}, {228, 0xFFE4}, {229, 0xFFE2}, {230, 0xFFEA},
      {231, 0xFFEC},
  };
  return tabla;
}

}  // namespace

std::optional<std::uint32_t> keysym(std::uint16_t hid) {
  // Each offset is the first keysym less the first usage: 4 + 93 = 97, the letter a. Zero needs
  // its own line because its usage follows 9 while its character precedes 1.
  if (hid >= 4 && hid <= 29) return hid + 93u;         // a to z
  if (hid >= 30 && hid <= 38) return hid + 19u;        // 1 to 9
  if (hid == 39) return 0x30;                          // 0
  if (hid >= 58 && hid <= 69) return hid + 0xFF84u;    // F1 to F12
  if (hid >= 104 && hid <= 115) return hid + 0xFF62u;  // F13 to F24
  if (hid >= 89 && hid <= 97) return hid + 0xFF58u;    // KP_1 to KP_9
  const auto& tabla = teclasVNCPorUso();
  const auto it = tabla.find(hid);
  if (it == tabla.end()) return std::nullopt;
  return it->second;
}

std::uint32_t keysym(char32_t de) {
  const auto v = static_cast<std::uint32_t>(de);
  if (v == 8) return 0xFF08;              // BackSpace
  if (v == 9) return 0xFF09;              // Tab
  if (v == 10 || v == 13) return 0xFF0D;  // Return
  if ((v >= 32 && v <= 126) || (v >= 160 && v <= 255)) return v;
  // Outside printable Latin-1 the code point is added to a fixed base: U+20AC gives 0x010020AC.
  return 0x01000000 + v;
}

// Sides are not kept: a set yields at most four keysyms, in ascending order.
std::set<std::uint32_t> keysyms(Modificadores de) {
  std::set<std::uint32_t> r;
  if (de.contiene(Modificadores::mayusculas)) r.insert(mayusculas);
  if (de.contiene(Modificadores::control)) r.insert(control);
  if (de.contiene(Modificadores::opcion)) r.insert(alt);
  if (de.contiene(Modificadores::comando)) r.insert(comando);
  return r;
}

bool esModificador(std::uint16_t hid) { return hid >= 224 && hid <= 231; }

}  // namespace zv::TeclasVNC

namespace zv {

std::vector<std::uint8_t> mensajeDeTecla(std::uint32_t keysym, bool presionada) {
  // Eight bytes, keysym last and big-endian: pressing Return (0xFF0D) gives 4, 1, 0, 0, 0, 0,
  // 0xFF, 0x0D.
  return {4,
          static_cast<std::uint8_t>(presionada ? 1 : 0),
          0,
          0,
          static_cast<std::uint8_t>(keysym >> 24),
          static_cast<std::uint8_t>(keysym >> 16),
          static_cast<std::uint8_t>(keysym >> 8),
          static_cast<std::uint8_t>(keysym)};
}

}  // namespace zv
