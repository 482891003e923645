/*
 * Decodes by moving one position through borrowed bytes, with every bounded read passing through
 * tomar. The expected-returning reads report a failure to their caller only, while the field reads
 * store the first one in fallo_ and then return zero or empty values.
 */
#include "Nucleo/Protocolo/LectorDeMensaje.h"

#include "Nucleo/Protocolo/TextoUnicode.h"

namespace zv {

std::expected<std::span<const std::uint8_t>, ErrorDeProtocolo> LectorDeMensaje::tomar(std::size_t n) {
  // Comparing with what remains, rather than adding n to the position, cannot overflow for a huge
  // n.
  if (n > restantes()) return std::unexpected(ErrorDeProtocolo::incompleto);
  auto trozo = bytes_.subspan(posicion_, n);
  posicion_ += n;
  return trozo;
}

std::expected<std::uint8_t, ErrorDeProtocolo> LectorDeMensaje::leerByte() {
  auto trozo = tomar(1);
  if (!trozo) return std::unexpected(trozo.error());
  return (*trozo)[0];
}

std::expected<Bytes, ErrorDeProtocolo> LectorDeMensaje::leerBytes(std::size_t n) {
  auto trozo = tomar(n);
  if (!trozo) return std::unexpected(trozo.error());
  return Bytes(trozo->begin(), trozo->end());
}

Bytes LectorDeMensaje::leerResto() {
  Bytes resto(bytes_.begin() + static_cast<std::ptrdiff_t>(posicion_), bytes_.end());
  posicion_ = bytes_.size();
  return resto;
}

namespace {

template <class T>
T valorOCero(const std::expected<T, ErrorDeProtocolo>& leido, LectorDeMensaje& lector) {
  if (leido) return *leido;
  lector.fallar(leido.error());
  return T{};
}

}  // namespace

std::uint8_t LectorDeMensaje::u8() { return fallo_ ? 0 : valorOCero(leerByte(), *this); }
std::uint16_t LectorDeMensaje::u16() { return fallo_ ? 0 : valorOCero(leerU16(), *this); }
std::uint32_t LectorDeMensaje::u32() { return fallo_ ? 0 : valorOCero(leerU32(), *this); }
std::uint64_t LectorDeMensaje::u64() { return fallo_ ? 0 : valorOCero(leerU64(), *this); }

std::string LectorDeMensaje::textoDeLargo(std::size_t n) {
  if (fallo_) return {};
  auto trozo = tomar(n);
  if (!trozo) {
    fallar(trozo.error());
    return {};
  }
  // The position has already moved past the text here, but the stored failure stops all later
  // field reads.
  if (!esUtf8Valido(*trozo)) {
    fallar(ErrorDeProtocolo::textoInvalido);
    return {};
  }
  return std::string(reinterpret_cast<const char*>(trozo->data()), trozo->size());
}

std::string LectorDeMensaje::texto8() {
  // A failed count reads as 0, and textoDeLargo then returns at once because fallo_ is set.
  const std::size_t n = u8();
  return textoDeLargo(n);
}

std::string LectorDeMensaje::texto16() {
  const std::size_t n = u16();
  return textoDeLargo(n);
}

std::string LectorDeMensaje::textoAlFinal() { return textoDeLargo(fallo_ ? 0 : restantes()); }

Bytes LectorDeMensaje::bytesAlFinal() { return fallo_ ? Bytes{} : leerResto(); }

}  // namespace zv
