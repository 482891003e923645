#include "Plataforma/Fundacion/Uuid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace zv::plataforma {

Uuid Uuid::aleatorio() {
  Uuid u;
  ::uuid_generate_random(u.bytes.data());
  return u;
}

std::optional<Uuid> Uuid::desdeTexto(std::string_view texto) {
  // uuid_parse reads a C string: the length is checked first, so a NUL or a
  // longer text cannot pass as a shorter one.
  if (texto.size() != 36) return std::nullopt;
  char c[37];
  std::memcpy(c, texto.data(), 36);
  c[36] = '\0';
  Uuid u;
  if (::uuid_parse(c, u.bytes.data()) != 0) return std::nullopt;
  return u;
}

std::string Uuid::texto() const {
  char c[37];
  ::uuid_unparse_upper(bytes.data(), c);
  return std::string(c, 36);
}

}  // namespace zv::plataforma

std::size_t std::hash<zv::plataforma::Uuid>::operator()(const zv::plataforma::Uuid& u) const noexcept {
  std::uint64_t a, b;
  std::memcpy(&a, u.bytes.data(), 8);
  std::memcpy(&b, u.bytes.data() + 8, 8);
  return static_cast<std::size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
}
