/*
 * Turns H.264 or HEVC parameter sets into a format description. Each factory checks the kinds of
 * sets present, parses the first sequence parameter set with the bit reader, checks the values and
 * hands them to armar, which fills the object and stores all the sets. Fields in a parameter set
 * have no fixed position, so the parsers must read or skip each one in syntax order, even those
 * whose value is dropped. Reading past the end only sets a flag, which the parsers test before
 * they trust a size.
 */
#include "Plataforma/Video/DescripcionDeFormato.h"

#include "Plataforma/Video/SimulacionDeVideo.h"

namespace zv::plataforma {
namespace {

// Pictures beyond 8192 on a side are refused: no level of either codec has
// them, and a hostile parameter set must not size the decoder's memory.
constexpr std::uint32_t ladoMaximo = 8192;

// Exp-Golomb reader over a NAL unit's payload with the emulation-prevention
// bytes removed. Reading past the end sets `fallo` and yields zeros.
class LectorDeBits {
 public:
  // `cabecera` is the NAL header length, 1 byte for H.264 and 2 for HEVC. The bytes 00 00 03 01
  // are stored as 00 00 01. The zero count restarts after a dropped byte, so 00 00 03 00 00 03
  // loses both threes.
  LectorDeBits(const Bytes& unidad, std::size_t cabecera) {
    int ceros = 0;
    for (std::size_t i = cabecera; i < unidad.size(); ++i) {
      const std::uint8_t b = unidad[i];
      if (ceros >= 2 && b == 3) {
        ceros = 0;
        continue;
      }
      ceros = b == 0 ? ceros + 1 : 0;
      rbsp_.push_back(b);
    }
  }
  bool fallo() const { return fallo_; }

  // Most significant bit first: the bits 1, 0, 1 give 5. `n` must not exceed 32, or the first bits
  // are shifted out.
  std::uint32_t u(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  void saltar(std::size_t n) {
    if (pos_ + n > rbsp_.size() * 8) {
      fallo_ = true;
      pos_ = rbsp_.size() * 8;
    } else {
      pos_ += n;
    }
  }
  // Counts the zeros before the first 1, then reads that many bits: 00101 has two zeros and then
  // 01, so 3 + 1 = 4. With at most 31 zeros the largest result is 2^32 - 2, which still fits.
  std::uint32_t ue() {
    int ceros = 0;
    while (!fallo_ && bit() == 0) {
      if (++ceros > 31) {
        fallo_ = true;
        return 0;
      }
    }
    if (fallo_) return 0;
    return static_cast<std::uint32_t>((std::uint64_t{1} << ceros) - 1 + u(ceros));
  }
  // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 give 1, -1, 2, -2.
  std::int32_t se() {
    const std::uint32_t k = ue();
    return (k & 1) ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
  }

 private:
  std::uint32_t bit() {
    if (pos_ >= rbsp_.size() * 8) {
      fallo_ = true;
      return 0;
    }
    // Position 10 is byte 1, shifted right by 5: bits are taken from the top of each byte.
    const std::uint32_t b = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  Bytes rbsp_;
  std::size_t pos_ = 0;
  bool fallo_ = false;
};

}  // namespace

// The defaults, 4:2:0 with 8 bits, are what an H.264 set keeps when its profile does not code
// these fields.
struct DescripcionDeFormato::Secuencia {
  std::uint32_t ancho = 0, alto = 0, croma = 1, bitsLuma = 8, bitsCroma = 8, perfil = 0, nivel = 0;
};

namespace {
using Secuencia = DescripcionDeFormato::Secuencia;

// The lower bound on the depths also catches wrapping: a coded 4294967294 plus 8 becomes 6 in 32
// bits and is refused.
bool valida(const Secuencia& s) {
  return s.ancho >= 1 && s.alto >= 1 && s.ancho <= ladoMaximo && s.alto <= ladoMaximo && s.croma <= 3 &&
         s.bitsLuma >= 8 && s.bitsLuma <= 16 && s.bitsCroma >= 8 && s.bitsCroma <= 16;
}

// The list itself is not kept, but its length in bits depends on its values. Once `siguiente` is 0
// no more deltas are coded: a first delta of -8 gives (8 - 8 + 256) % 256 = 0, and the remaining
// entries read nothing.
void saltarListaDeEscala(LectorDeBits& l, int tamano) {
  int ultima = 8, siguiente = 8;
  for (int j = 0; j < tamano && !l.fallo(); ++j) {
    if (siguiente != 0) siguiente = (ultima + l.se() + 256) % 256;
    ultima = siguiente == 0 ? ultima : siguiente;
  }
}

// Stops after the cropping fields, as nothing later in the set is needed.
std::optional<Secuencia> leerSPSH264(const Bytes& unidad) {
  LectorDeBits l(unidad, 1);
  Secuencia s;
  s.perfil = l.u(8);
  l.saltar(8);  // constraint flags
  s.nivel = l.u(8);
  l.ue();  // seq_parameter_set_id
  // Only these profiles code chroma format, bit depths and scaling lists. Reading those fields for
  // another profile, or missing them here, would misalign everything after.
  switch (s.perfil) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135: {
      s.croma = l.ue();
      if (s.croma > 3) return std::nullopt;
      if (s.croma == 3) l.saltar(1);  // separate_colour_plane_flag
      s.bitsLuma = l.ue() + 8;
      s.bitsCroma = l.ue() + 8;
      l.saltar(1);  // qpprime_y_zero_transform_bypass_flag
      if (l.u(1)) {
        // The first six lists have 16 entries, the others 64; 4:4:4 has four more of the large
        // ones.
        const int listas = s.croma != 3 ? 8 : 12;
        for (int i = 0; i < listas && !l.fallo(); ++i)
          if (l.u(1)) saltarListaDeEscala(l, i < 6 ? 16 : 64);
      }
      break;
    }
    default:
      break;
  }
  l.ue();  // log2_max_frame_num_minus4
  // The picture order count type decides which fields follow, so an unknown type ends the parse:
  // the position of the size would be lost.
  const std::uint32_t tipoPOC = l.ue();
  if (tipoPOC == 0) {
    l.ue();
  } else if (tipoPOC == 1) {
    l.saltar(1);
    l.se();
    l.se();
    const std::uint32_t ciclo = l.ue();
    if (ciclo > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < ciclo && !l.fallo(); ++i) l.se();
  } else if (tipoPOC > 2) {
    return std::nullopt;
  }
  l.ue();        // max_num_ref_frames
  l.saltar(1);   // gaps_in_frame_num_value_allowed_flag
  // Widened to 64 bits so that neither the + 1 nor the later multiplications can wrap on huge
  // coded values.
  const std::uint64_t anchoMB = std::uint64_t{l.ue()} + 1;
  const std::uint64_t altoMapa = std::uint64_t{l.ue()} + 1;
  const std::uint32_t soloCuadros = l.u(1);
  if (!soloCuadros) l.saltar(1);
  l.saltar(1);  // direct_8x8_inference_flag
  // Sizes are coded in 16-sample macroblocks, and the height is doubled when frames may be coded
  // as fields. For 1080 rows: 68 units give 1088, and a bottom crop of 4 in steps of 2 removes 8.
  std::uint64_t ancho = anchoMB * 16, alto = (2 - soloCuadros) * altoMapa * 16;
  if (l.u(1)) {
    const std::uint64_t izq = l.ue(), der = l.ue(), arr = l.ue(), aba = l.ue();
    const std::uint64_t cx = (s.croma == 1 || s.croma == 2) ? 2 : 1;
    const std::uint64_t cy = (s.croma == 1 ? 2 : 1) * (2 - soloCuadros);
    // Tested before subtracting, because the unsigned sizes would wrap; at least one row and
    // column must remain.
    if ((izq + der) * cx >= ancho || (arr + aba) * cy >= alto) return std::nullopt;
    ancho -= (izq + der) * cx;
    alto -= (arr + aba) * cy;
  }
  if (l.fallo() || ancho > ladoMaximo || alto > ladoMaximo) return std::nullopt;
  s.ancho = static_cast<std::uint32_t>(ancho);
  s.alto = static_cast<std::uint32_t>(alto);
  return s;
}

// The header is two bytes here, and the size is coded directly in samples, not in macroblocks.
std::optional<Secuencia> leerSPSHEVC(const Bytes& unidad) {
  LectorDeBits l(unidad, 2);
  Secuencia s;
  l.saltar(4);  // sps_video_parameter_set_id
  // This is the number of sub-layers minus one, at most 7 from three bits, so it stays inside the
  // arrays of 8 below.
  const std::uint32_t subcapas = l.u(3);
  l.saltar(1);
  // profile_tier_level
  l.saltar(2 + 1);
  s.perfil = l.u(5);
  // With the 8 bits before it this makes 88, the same length that each sub-layer profile takes
  // below.
  l.saltar(32 + 4 + 43 + 1);
  s.nivel = l.u(8);
  bool perfilSub[8] = {}, nivelSub[8] = {};
  for (std::uint32_t i = 0; i < subcapas; ++i) {
    perfilSub[i] = l.u(1);
    nivelSub[i] = l.u(1);
  }
  // Flag pairs are padded to eight when there are sub-layers: with 2, two pairs are read and six
  // skipped, 16 bits in all.
  if (subcapas > 0)
    for (std::uint32_t i = subcapas; i < 8; ++i) l.saltar(2);
  for (std::uint32_t i = 0; i < subcapas; ++i) {
    if (perfilSub[i]) l.saltar(88);
    if (nivelSub[i]) l.saltar(8);
  }
  l.ue();  // sps_seq_parameter_set_id
  s.croma = l.ue();
  if (s.croma > 3) return std::nullopt;
  if (s.croma == 3) l.saltar(1);
  std::uint64_t ancho = l.ue(), alto = l.ue();
  if (l.u(1)) {
    const std::uint64_t izq = l.ue(), der = l.ue(), arr = l.ue(), aba = l.ue();
    const std::uint64_t cx = (s.croma == 1 || s.croma == 2) ? 2 : 1;
    const std::uint64_t cy = s.croma == 1 ? 2 : 1;
    if ((izq + der) * cx >= ancho || (arr + aba) * cy >= alto) return std::nullopt;
    ancho -= (izq + der) * cx;
    alto -= (arr + aba) * cy;
  }
  s.bitsLuma = l.ue() + 8;
  s.bitsCroma = l.ue() + 8;
  if (l.fallo() || ancho > ladoMaximo || alto > ladoMaximo) return std::nullopt;
  s.ancho = static_cast<std::uint32_t>(ancho);
  s.alto = static_cast<std::uint32_t>(alto);
  return s;
}

}  // namespace

// Needs one SPS and one PPS at least, and refuses any other kind of set. NAL length prefixes can
// be 1, 2 or 4 bytes.
std::expected<std::shared_ptr<const DescripcionDeFormato>, EstadoDeVideo> DescripcionDeFormato::crearDesdeConjuntosH264(
    const std::vector<Bytes>& conjuntos, int longitudDeCabeceraNAL) {
  if (SimulacionDeVideo::debeFallar(PasoDeVideo::crearFormato)) return std::unexpected(errorDeVideo::formatoInvalido);
  if (longitudDeCabeceraNAL != 1 && longitudDeCabeceraNAL != 2 && longitudDeCabeceraNAL != 4)
    return std::unexpected(errorDeVideo::formatoInvalido);
  const Bytes* sps = nullptr;
  bool pps = false;
  for (const auto& c : conjuntos) {
    if (c.empty()) return std::unexpected(errorDeVideo::formatoInvalido);
    // The type is the low five bits: 0x67 is 7, an SPS, and 0x68 is 8, a PPS. Further SPSs are
    // accepted and stored but not parsed.
    const int tipo = c[0] & 0x1F;
    if (tipo == 7 && !sps) sps = &c;
    else if (tipo == 8) pps = true;
    else if (tipo != 7) return std::unexpected(errorDeVideo::formatoInvalido);
  }
  if (!sps || !pps) return std::unexpected(errorDeVideo::formatoInvalido);
  auto s = leerSPSH264(*sps);
  if (!s || !valida(*s)) return std::unexpected(errorDeVideo::formatoInvalido);
  return armar(TipoDeCodec::h264, *s, longitudDeCabeceraNAL, conjuntos);
}

// Expects values that passed valida, so the casts to signed lose nothing. The sets are copied, and
// the caller's vector may go afterwards.
std::shared_ptr<const DescripcionDeFormato> DescripcionDeFormato::armar(TipoDeCodec tipo, const Secuencia& s,
                                                                      int longitudDeCabeceraNAL,
                                                                      const std::vector<Bytes>& conjuntos) {
  std::shared_ptr<DescripcionDeFormato> d(new DescripcionDeFormato);
  d->tipo_ = tipo;
  d->ancho_ = static_cast<std::int32_t>(s.ancho);
  d->alto_ = static_cast<std::int32_t>(s.alto);
  d->longitudDeCabecera_ = longitudDeCabeceraNAL;
  d->perfil_ = static_cast<int>(s.perfil);
  d->nivel_ = static_cast<int>(s.nivel);
  d->croma_ = static_cast<int>(s.croma);
  d->bitsLuma_ = static_cast<int>(s.bitsLuma);
  d->bitsCroma_ = static_cast<int>(s.bitsCroma);
  d->conjuntos_ = conjuntos;
  return d;
}

std::expected<std::shared_ptr<const DescripcionDeFormato>, EstadoDeVideo> DescripcionDeFormato::crearDesdeConjuntosHEVC(
    const std::vector<Bytes>& conjuntos, int longitudDeCabeceraNAL) {
  if (SimulacionDeVideo::debeFallar(PasoDeVideo::crearFormato)) return std::unexpected(errorDeVideo::formatoInvalido);
  if (longitudDeCabeceraNAL != 1 && longitudDeCabeceraNAL != 2 && longitudDeCabeceraNAL != 4)
    return std::unexpected(errorDeVideo::formatoInvalido);
  const Bytes* sps = nullptr;
  bool vps = false, pps = false;
  for (const auto& c : conjuntos) {
    if (c.size() < 2) return std::unexpected(errorDeVideo::formatoInvalido);
    // The type sits above the lowest bit of the first byte: 0x40, 0x42 and 0x44 give 32, 33 and
    // 34.
    const int tipo = (c[0] >> 1) & 0x3F;
    if (tipo == 32) vps = true;
    else if (tipo == 33) { if (!sps) sps = &c; }
    else if (tipo == 34) pps = true;
    else return std::unexpected(errorDeVideo::formatoInvalido);
  }
  if (!vps || !sps || !pps) return std::unexpected(errorDeVideo::formatoInvalido);
  auto s = leerSPSHEVC(*sps);
  if (!s || !valida(*s)) return std::unexpected(errorDeVideo::formatoInvalido);
  return armar(TipoDeCodec::hevc, *s, longitudDeCabeceraNAL, conjuntos);
}

// The returned pointer looks into this object and is valid only while the description lives.
// Indices follow the order in which the sets were given.
std::expected<DescripcionDeFormato::ConjuntoLeido, EstadoDeVideo> DescripcionDeFormato::conjunto(
    TipoDeCodec tipo, std::size_t indice) const {
  if (SimulacionDeVideo::debeFallar(PasoDeVideo::leerConjuntoDeParametros))
    return std::unexpected(errorDeVideo::formatoInvalido);
  if (tipo != tipo_ || indice >= conjuntos_.size()) return std::unexpected(errorDeVideo::parametro);
  return ConjuntoLeido{conjuntos_[indice].data(), conjuntos_[indice].size(), conjuntos_.size()};
}

std::expected<DescripcionDeFormato::ConjuntoLeido, EstadoDeVideo> DescripcionDeFormato::conjuntoH264(
    std::size_t indice) const {
  return conjunto(TipoDeCodec::h264, indice);
}

std::expected<DescripcionDeFormato::ConjuntoLeido, EstadoDeVideo> DescripcionDeFormato::conjuntoHEVC(
    std::size_t indice) const {
  return conjunto(TipoDeCodec::hevc, indice);
}

// Profile, level, chroma and depths need no comparing, as they derive from the sets. The order of
// the sets does count.
bool DescripcionDeFormato::operator==(const DescripcionDeFormato& o) const {
  return tipo_ == o.tipo_ && ancho_ == o.ancho_ && alto_ == o.alto_ && longitudDeCabecera_ == o.longitudDeCabecera_ &&
         conjuntos_ == o.conjuntos_;
}

}  // namespace zv::plataforma
