/*
 * Checks the small value types and text rules of the network layer without opening a connection:
 * reading ports and IP addresses, describing endpoints, mapping errors to a domain and code, and
 * choosing a new service name after a conflict. Most cases are tables of input and expected
 * result, where an empty optional means that the text is refused.
 */
#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
#include <cstring>

#include "Plataforma/Red/Bonjour.h"
#include "Plataforma/Red/ErrorDeRed.h"
#include "Plataforma/Red/Extremo.h"

namespace pl = zv::plataforma;

namespace {

TEST(Extremo, LeeUnPuertoSoloDeCifrasDecimales) {
  // Leading zeros are accepted, signs and spaces are not. 65536 is one past the 16-bit range, and
  // the last number would not fit a signed 64-bit integer either, so overflow must be refused and
  // not wrap round.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> casos = {
      {"80", 80},  {"0", 0},   {"65535", 65535}, {"0080", 80}, {"65536", std::nullopt},      {"", {}},
      {"+80", {}}, {"-1", {}}, {"8o", {}},       {" 80", {}},  {"99999999999999999999", {}},
  };
  for (const auto& [texto, puerto] : casos) EXPECT_EQ(pl::puertoDesdeTexto(texto), puerto) << texto;
}

TEST(Extremo, LeeLosBytesDeUnaDireccionIP) {
  using B = std::vector<std::uint8_t>;
  // IPv4 gives 4 bytes and IPv6 gives 16, in network order. The zone after % leaves no trace in
  // the bytes, and brackets are refused although descripcion writes them around an IPv6 host.
  const std::vector<std::pair<std::string, std::optional<B>>> casos = {
      {"127.0.0.2", B{127, 0, 0, 2}},
      {"::1", B{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"fe80::1:2%lo", B{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}},
      {"2001:db8::ff00:42:8329", B{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0x42, 0x83, 0x29}},
      {"localhost", std::nullopt},
      {"", std::nullopt},
      {"127.0.0.256", std::nullopt},
      {"[::1]", std::nullopt},
  };
  for (const auto& [texto, bytes] : casos) EXPECT_EQ(pl::bytesDeDireccion(texto), bytes) << texto;
}

TEST(Extremo, SeDescribeComoAnfitrionYPuertoOComoServicio) {
  EXPECT_EQ(pl::Extremo::anfitrionYPuerto("127.0.0.1", 47820).descripcion(), "127.0.0.1:47820");
  // The brackets keep the colons of the address apart from the one before the port.
  EXPECT_EQ(pl::Extremo::anfitrionYPuerto("::1", 80).descripcion(), "[::1]:80");
  EXPECT_EQ(pl::Extremo::servicio("Mac de Ana", "_zv-veltan._tcp").descripcion(), "Mac de Ana._zv-veltan._tcp.local.");
  EXPECT_EQ(pl::Extremo::servicio("Mac", "_zv-veltan._tcp", "casa.example").descripcion(),
            "Mac._zv-veltan._tcp.casa.example.");
}

TEST(ErrorDeRed, LlevaLaDescripcionDelSistema) {
  const auto e = pl::ErrorDeRed::posix(EMSGSIZE);
  EXPECT_EQ(e.dominio(), pl::ErrorDeRed::Dominio::posix);
  EXPECT_EQ(e.codigo(), EMSGSIZE);
  EXPECT_EQ(e.descripcion(), std::strerror(EMSGSIZE));
  EXPECT_STREQ(e.what(), std::strerror(EMSGSIZE));
  // A system error keeps its errno value in the posix domain, while a failed name lookup goes to
  // the dns domain.
  EXPECT_EQ(pl::ErrorDeRed::desde(asio::error::connection_refused), pl::ErrorDeRed::posix(ECONNREFUSED));
  const auto dns = pl::ErrorDeRed::desde(asio::error::host_not_found);
  EXPECT_EQ(dns.dominio(), pl::ErrorDeRed::Dominio::dns);
  EXPECT_FALSE(dns.descripcion().empty());
}

TEST(Bonjour, RenombraComoBonjourAnteUnConflicto) {
  using zv::plataforma::detalle::nombreAlternativo;
  // A number is raised only when it is 2 or more, has no leading zero and follows a name and a
  // space. Otherwise " (2)" is appended, even to an empty name.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"Mac de Ana", "Mac de Ana (2)"},
      {"Mac de Ana (2)", "Mac de Ana (3)"},
      {"Mac de Ana (9)", "Mac de Ana (10)"},
      {"Mac (1)", "Mac (1) (2)"},  // (1) is never a rename
      {"Mac (02)", "Mac (02) (2)"},
      {"Mac (x)", "Mac (x) (2)"},
      {"(3)", "(3) (2)"},
      {"", " (2)"},
  };
  for (const auto& [nombre, esperado] : casos) EXPECT_EQ(nombreAlternativo(nombre), esperado) << nombre;

  // The result fits a DNS label (63 bytes) and does not cut a character.
  const std::string largo = std::string(58, 'a') + "ñandú";  // 58 + 7 bytes
  // The suffix takes 4 bytes, which leaves 59 for the name. Byte 59 would be the first half of the
  // two-byte ñ, so the cut falls back to 58 and the result has 62 bytes.
  const auto r = nombreAlternativo(largo);
  EXPECT_EQ(r, std::string(58, 'a') + " (2)");
  EXPECT_LE(nombreAlternativo(std::string(63, 'b')).size(), 63u);
}

}  // namespace
