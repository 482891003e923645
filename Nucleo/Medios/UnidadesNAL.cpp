/*
 * Splits byte buffers into owned units and joins lists of units back into one buffer, for both
 * layouts. Changing layout takes one split and then one join, with the vector of units as all that
 * passes between them. The splitters return what they could read and signal no error, so a damaged
 * input shows up as fewer units.
 */
#include "Nucleo/Medios/UnidadesNAL.h"

namespace zv {

const std::array<std::uint8_t, 4>& UnidadesNAL::codigoDeInicio() {
  static const std::array<std::uint8_t, 4> codigo = {0, 0, 0, 1};
  return codigo;
}

std::vector<UnidadesNAL::Unidad> UnidadesNAL::desdeAVCC(std::span<const std::uint8_t> datos) {
  std::vector<Unidad> unidades;
  std::size_t pos = 0;
  const std::size_t n = datos.size();
  // pos stays at or below n, so the unsigned n - pos cannot wrap; one to three leftover bytes end
  // the loop.
  while (n - pos >= 4) {
    const std::size_t len = (std::size_t{datos[pos]} << 24) | (std::size_t{datos[pos + 1]} << 16) |
                            (std::size_t{datos[pos + 2]} << 8) | std::size_t{datos[pos + 3]};
    // Comparing with what is left avoids adding an untested length to pos. With n = 10 and pos =
    // 0, a length of 6 is taken and 7 ends the split.
    if (len == 0 || len > n - pos - 4) break;
    const auto inicio = datos.begin() + static_cast<std::ptrdiff_t>(pos + 4);
    unidades.emplace_back(inicio, inicio + static_cast<std::ptrdiff_t>(len));
    pos += 4 + len;
  }
  return unidades;
}

std::vector<std::uint8_t> UnidadesNAL::aAnnexB(const std::vector<Unidad>& unidades) {
  std::size_t total = 0;
  for (const auto& u : unidades) total += u.size() + 4;
  std::vector<std::uint8_t> r;
  r.reserve(total);
  for (const auto& u : unidades) {
    r.insert(r.end(), codigoDeInicio().begin(), codigoDeInicio().end());
    r.insert(r.end(), u.begin(), u.end());
  }
  return r;
}

std::vector<UnidadesNAL::Unidad> UnidadesNAL::desdeAnnexB(std::span<const std::uint8_t> datos) {
  std::vector<Unidad> unidades;
  const std::size_t n = datos.size();
  if (n < 3) return unidades;
  struct Codigo {
    std::size_t codigo, carga;
  };
  std::vector<Codigo> codigos;
  std::size_t i = 0;
  while (i + 3 <= n) {
    if (datos[i] == 0 && datos[i + 1] == 0 && datos[i + 2] == 1) {
      // A zero just before 00 00 01 is counted as part of the start code, so the previous unit
      // ends before it. For 00 00 00 01 65 the match is at i = 1, giving codigo 0 and carga 4.
      codigos.push_back({(i > 0 && datos[i - 1] == 0) ? i - 1 : i, i + 3});
      i += 3;
    } else {
      ++i;
    }
  }
  for (std::size_t k = 0; k < codigos.size(); ++k) {
    const std::size_t inicio = codigos[k].carga;
    const std::size_t fin = k + 1 < codigos.size() ? codigos[k + 1].codigo : n;
    // Two codes in a row leave nothing between them: 00 00 01 00 00 01 gives inicio 3 and fin 3.
    if (fin <= inicio) continue;
    unidades.emplace_back(datos.begin() + static_cast<std::ptrdiff_t>(inicio),
                          datos.begin() + static_cast<std::ptrdiff_t>(fin));
  }
  return unidades;
}

std::vector<std::uint8_t> UnidadesNAL::aAVCC(const std::vector<Unidad>& unidades) {
  std::size_t total = 0;
  for (const auto& u : unidades) total += u.size() + 4;
  std::vector<std::uint8_t> r;
  r.reserve(total);
  for (const auto& u : unidades) {
    const auto len = static_cast<std::uint32_t>(u.size());
    // Most significant byte first, the order desdeAVCC reassembles: a 258-byte unit gets 00 00 01
    // 02.
    r.push_back(static_cast<std::uint8_t>(len >> 24));
    r.push_back(static_cast<std::uint8_t>(len >> 16));
    r.push_back(static_cast<std::uint8_t>(len >> 8));
    r.push_back(static_cast<std::uint8_t>(len));
    r.insert(r.end(), u.begin(), u.end());
  }
  return r;
}

}  // namespace zv
