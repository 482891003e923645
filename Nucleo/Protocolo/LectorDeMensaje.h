#pragma once
// Walks one received control message: big-endian numbers, IEEE floats,
// Bools, counted texts, and texts or bytes that run to the end. It borrows
// the bytes for one decode and never reads past them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "Nucleo/Protocolo/ErrorDeProtocolo.h"

namespace zv {

// The number of cases of a one-byte enumeration whose raw values run from 0;
// each such enumeration declares it beside itself.
template <class E>
inline constexpr std::uint8_t numeroDeCasos = 0;

// The case with raw value `v`, or absent when there is none.
template <class E>
constexpr std::optional<E> desdeValorCrudo(std::uint8_t v) {
  static_assert(numeroDeCasos<E> > 0, "the enumeration must declare numeroDeCasos");
  return v < numeroDeCasos<E> ? std::optional<E>(static_cast<E>(v)) : std::nullopt;
}

class LectorDeMensaje {
 public:
  explicit LectorDeMensaje(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
  // It only borrows: a temporary buffer would be gone before the first read.
  explicit LectorDeMensaje(Bytes&&) = delete;

  std::size_t posicion() const noexcept { return posicion_; }
  std::size_t restantes() const noexcept { return bytes_.size() - posicion_; }

  // Each returns its value and moves on, or fails and stays where it was.
  std::expected<std::uint8_t, ErrorDeProtocolo> leerByte();
  std::expected<Bytes, ErrorDeProtocolo> leerBytes(std::size_t n);
  std::expected<std::uint16_t, ErrorDeProtocolo> leerU16() { return leerGrande<std::uint16_t>(); }
  std::expected<std::uint32_t, ErrorDeProtocolo> leerU32() { return leerGrande<std::uint32_t>(); }
  std::expected<std::uint64_t, ErrorDeProtocolo> leerU64() { return leerGrande<std::uint64_t>(); }
  // Every byte left, possibly none.
  Bytes leerResto();

  // Field reads for the record readers. After the first failure each further
  // read does nothing and gives a zero value, so a record reads as a plain
  // sequence of fields and looks at `fallo()` once at the end.
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::uint64_t u64();
  float f32() { return std::bit_cast<float>(u32()); }
  bool booleano() { return u8() == 1; }  // only the byte 1 is true
  std::string texto8();
  std::string texto16();
  std::string textoAlFinal();
  Bytes bytesAlFinal();
  template <class E>
  E caso();  // valorInvalido when the byte names no case
  // A one-byte count, then that many records read with R::leer.
  template <class R>
  std::vector<R> lista();

  void fallar(ErrorDeProtocolo error) {
    if (!fallo_) fallo_ = error;
  }
  const std::optional<ErrorDeProtocolo>& fallo() const noexcept { return fallo_; }

  // `valor` when every read so far succeeded, else the first failure.
  template <class T>
  std::expected<std::decay_t<T>, ErrorDeProtocolo> resultado(T&& valor) const {
    if (fallo_) return std::unexpected(*fallo_);
    return std::forward<T>(valor);
  }

 private:
  std::expected<std::span<const std::uint8_t>, ErrorDeProtocolo> tomar(std::size_t n);
  std::string textoDeLargo(std::size_t n);

  template <class U>
  std::expected<U, ErrorDeProtocolo> leerGrande() {
    auto trozo = tomar(sizeof(U));
    if (!trozo) return std::unexpected(trozo.error());
    U v = 0;
    for (std::uint8_t b : *trozo) v = static_cast<U>((v << 8) | b);
    return v;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t posicion_ = 0;
  std::optional<ErrorDeProtocolo> fallo_;
};

template <class E>
E LectorDeMensaje::caso() {
  const std::uint8_t crudo = u8();
  if (fallo_) return E{};
  auto valor = desdeValorCrudo<E>(crudo);
  if (!valor) {
    fallar(ErrorDeProtocolo::valorInvalido);
    return E{};
  }
  return *valor;
}

template <class R>
std::vector<R> LectorDeMensaje::lista() {
  std::vector<R> entradas;
  const std::uint8_t cuenta = u8();
  // Entries are added as they read, never reserved from the count: a count
  // alone must not make the reader allocate.
  for (std::uint8_t i = 0; i < cuenta && !fallo_; ++i) {
    if (auto entrada = R::leer(*this)) {
      entradas.push_back(std::move(*entrada));
    } else {
      fallar(entrada.error());
    }
  }
  return entradas;
}

}  // namespace zv
