/*
 * Checks a link that carries an optional name, an address and an optional service: url() writes it
 * and desdeTexto() reads it back, also from pasted text and from vnc links. Reading yields a link
 * only when an address or a service is left after decoding; a name alone is not enough. Empty
 * fields are left out when writing and come back as absent, so the two directions are not exact
 * inverses.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Nucleo/Red/EnlaceDeConexion.h"

using zv::EnlaceDeConexion;

namespace {

TEST(EnlaceDeConexionPrueba, EscribirYLeerDeNuevo) {
  struct Caso {
    EnlaceDeConexion enlace;
    std::string url;
    // Kept apart from enlace because an empty name is not written, so "" comes back as nullopt.
    EnlaceDeConexion leido;
  };
  const std::vector<Caso> casos = {
      {{std::nullopt, "10.0.0.5", std::nullopt},
       "zvveltan://agregar?direccion=10.0.0.5",
       {std::nullopt, "10.0.0.5", std::nullopt}},
      {{"", "10.0.0.5", std::nullopt},
       "zvveltan://agregar?direccion=10.0.0.5",
       {std::nullopt, "10.0.0.5", std::nullopt}},
      {{"Mi Mac", "[fe80::1]:47820", "Mi Mac (2)"},
       "zvveltan://agregar?nombre=Mi%20Mac&direccion=%5Bfe80%3A%3A1%5D%3A47820&servicio=Mi%20Mac%20%282%29",
       {"Mi Mac", "[fe80::1]:47820", "Mi Mac (2)"}},
      {{"a&b=c+d #%/?ñ", "h", std::nullopt},
       "zvveltan://agregar?nombre=a%26b%3Dc%2Bd%20%23%25%2F%3F%C3%B1&direccion=h",
       {"a&b=c+d #%/?ñ", "h", std::nullopt}},
      {{std::nullopt, "", "Servicio"}, "zvveltan://agregar?servicio=Servicio", {std::nullopt, "", "Servicio"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    // Comparing the whole string pins the field order (nombre, direccion, servicio) and the
    // escaping: a space becomes %20, a plus %2B, and ñ its two UTF-8 bytes, %C3%B1.
    EXPECT_EQ(c.enlace.url(), c.url);
    EXPECT_EQ(EnlaceDeConexion::desdeTexto(c.url), c.leido);
  }
  // With every field empty the question mark still stays.
  EXPECT_EQ((EnlaceDeConexion{"", "", ""}.url()), "zvveltan://agregar?");
  EXPECT_EQ(EnlaceDeConexion::esquema, "zvveltan");
}

// In the zvveltan rows the scheme's case and the word after the slashes do not matter, and values
// are trimmed. The first direccion with a value wins, so a bare one gives way to a later
// direccion=h. A value holding a null or invalid UTF-8 counts as missing, yet a servicio beside it
// still makes a link.
TEST(EnlaceDeConexionPrueba, Leer) {
  using E = std::optional<EnlaceDeConexion>;
  const E ninguno;
  // In the vnc rows user and path are dropped, and so is port 5900. Other ports are kept as
  // numbers, so 000005901 becomes 5901, and one above 65535 rejects the link. An IPv6 address
  // keeps its brackets only when a port follows.
  const std::vector<std::pair<std::string, E>> casos = {
      {"ZVVELTAN://agregar?direccion=10.0.0.5", E({std::nullopt, "10.0.0.5", std::nullopt})},
      {"  \n\tzvveltan://agregar?direccion=10.0.0.5\u2028 \r\n", E({std::nullopt, "10.0.0.5", std::nullopt})},
      {"zvveltan://otro?direccion=%20%0910.0.0.5%09", E({std::nullopt, "10.0.0.5", std::nullopt})},
      {"zvveltan:?direccion=h", E({std::nullopt, "h", std::nullopt})},
      {"zvveltan://agregar?servicio=S", E({std::nullopt, "", "S"})},
      {"zvveltan://agregar?nombre=N&servicio=S&direccion=", E({"N", "", "S"})},
      {"zvveltan://agregar?nombre=N", ninguno},
      {"zvveltan://agregar", ninguno},
      {"zvveltan://agregar?direccion=%20%09", ninguno},
      {"zvveltan://agregar?direccion", ninguno},
      {"zvveltan://agregar?direccion&direccion=h", E({std::nullopt, "h", std::nullopt})},
      {"zvveltan://agregar?direccion=a&direccion=b", E({std::nullopt, "a", std::nullopt})},
      {"zvveltan://agregar?direccion=a+b", E({std::nullopt, "a+b", std::nullopt})},
      {"zvveltan://agregar?servicio=&direccion=h&nombre=", E({std::nullopt, "h", std::nullopt})},
      {"vnc://10.0.0.5", E({std::nullopt, "10.0.0.5", std::nullopt})},
      {"VNC://10.0.0.5:5900", E({std::nullopt, "10.0.0.5", std::nullopt})},
      {"vnc://10.0.0.5:5901", E({std::nullopt, "10.0.0.5:5901", std::nullopt})},
      {"vnc://usuario@mac.local:1/ruta", E({std::nullopt, "mac.local:1", std::nullopt})},
      {"vnc://[fe80::1]:5901", E({std::nullopt, "[fe80::1]:5901", std::nullopt})},
      {"vnc://[fe80::1]", E({std::nullopt, "fe80::1", std::nullopt})},
      {"vnc://mi%20mac:5902", E({std::nullopt, "mi mac:5902", std::nullopt})},
      {"vnc://10.0.0.5:", E({std::nullopt, "10.0.0.5", std::nullopt})},
      {"vnc://", ninguno},
      {"vnc:10.0.0.5", ninguno},
      {"http://10.0.0.5", ninguno},
      {"no es un enlace", ninguno},
      {"", ninguno},
      {"10.0.0.5", ninguno},
      // Hostile input.
      {"zvveltan://agregar?direccion=10.0.0.5%00x", ninguno},
      {"zvveltan://agregar?direccion=10.0.0.5%00x&servicio=S", E({std::nullopt, "", "S"})},
      {"zvveltan://agregar?direccion=%FF", ninguno},
      {"zvveltan://agregar?direccion=%zz", ninguno},
      {"vnc://h:99999", ninguno},
      {"vnc://h:65535", E({std::nullopt, "h:65535", std::nullopt})},
      {"vnc://h:000005901", E({std::nullopt, "h:5901", std::nullopt})},
      {"vnc://h:99999999999999999999999", ninguno},
      {"vnc://a%00b", ninguno},
      {"vnc://[fe80::1%25en0]:5901", ninguno},
      {std::string("zvveltan://agregar?direccion=h\0x", 32), ninguno},
  };
  // The last text needs its explicit length of 32: 30 characters up to h, the null and x. Without
  // it the string would end at h and read as a good link.
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(EnlaceDeConexion::desdeTexto(texto), esperado) << texto;
}

TEST(EnlaceDeConexionPrueba, UnTextoPegadoEnormeNoRompeNada) {
  std::string grande = "zvveltan://agregar?nombre=" + std::string(1 << 20, 'x') + "&direccion=h";
  const auto e = EnlaceDeConexion::desdeTexto(grande);
  ASSERT_TRUE(e);
  // The name comes back whole, all 1048576 characters, with no cap or cut.
  EXPECT_EQ(e->nombre->size(), 1u << 20);
  EXPECT_FALSE(EnlaceDeConexion::desdeTexto(std::string(1 << 20, '%')));
  EXPECT_FALSE(EnlaceDeConexion::desdeTexto(std::string(1 << 20, ' ')));
}

}  // namespace
