/*
 * Pins down how `Canal` reads the text of an address, which TCP settings and framing it connects
 * with, and how it names the far end. The parsing cases and the factory cases meet in
 * `Canal::crear`, whose endpoint and remote name must agree with what `separar` yields. Nothing
 * here opens a connection; the checks look at values only.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "Nucleo/Red/Canal.h"
#include "Nucleo/Red/Enmarcado.h"

namespace pl = zv::plataforma;
using zv::Canal;

namespace {

TEST(Canal, SeparaAnfitrionYPuerto) {
  // A port counts only as plain digits that fit 16 bits: "host1:65535" splits, while "host1:65536"
  // stays whole as the host with port 47820. Brackets come off once closed, even when what follows
  // them is no valid port. Two or more colons without brackets mean no port at all, so a bare IPv6
  // address survives.
  const std::vector<std::tuple<std::string, std::string, std::uint16_t>> casos = {
      {"host1", "host1", 47820},
      {" \t host1:80\u3000 ", "host1", 80},
      {"host1:", "host1:", 47820},
      {"host1:abc", "host1:abc", 47820},
      {"host1:65536", "host1:65536", 47820},
      {"host1:65535", "host1", 65535},
      {":80", "", 80},
      {"fe80::1", "fe80::1", 47820},
      {"[fe80::1]", "fe80::1", 47820},
      {"[fe80::1]:443", "fe80::1", 443},
      {"[fe80::1]x", "fe80::1", 47820},
      {"[fe80::1]:", "fe80::1", 47820},
      {"[fe80::1]:99999", "fe80::1", 47820},
      {"[fe80::1", "[fe80::1", 47820},
      {"host1:+80", "host1:+80", 47820},
      {"a:1:2", "a:1:2", 47820},
      // Line breaks are not blanks.
      {"host1:80\n", "host1:80\n", 47820},
      {"", "", 47820},
  };
  for (const auto& [texto, anfitrion, puerto] : casos) {
    EXPECT_EQ(Canal::separar(texto), (Canal::Direccion{anfitrion, puerto})) << "[" << texto << "]";
  }
}

TEST(Canal, LosParametrosDeRedPonenElEnmarcadoSobreTCP) {
  const auto p = zv::parametrosDeRed();
  EXPECT_TRUE(p.tcp.sinRetardo);
  EXPECT_TRUE(p.tcp.mantenerViva);
  EXPECT_EQ(p.tcp.inactividadDeMantenimiento, 2);
  ASSERT_EQ(p.pilaPorDefecto.protocolosDeAplicacion.size(), 1u);
  EXPECT_EQ(p.pilaPorDefecto.protocolosDeAplicacion[0].definicion, zv::Enmarcado::definicion());
  EXPECT_EQ(zv::puertoDePresentacion, 47820);
}

// Its handlers hold it weakly: one made on the stack, or owned any other
// way, would never report a single event. Only the factories make one.
static_assert(!std::is_constructible_v<Canal, std::string_view>);
static_assert(!std::is_constructible_v<Canal, pl::Extremo>);
static_assert(!std::is_constructible_v<Canal, std::shared_ptr<pl::Conexion>>);

TEST(Canal, NombraElOtroExtremo) {
  EXPECT_EQ(Canal::crear("192.168.1.20:5000")->direccionRemota(), "192.168.1.20");
  EXPECT_EQ(Canal::crear("[fe80::1%en0]:443")->direccionRemota(), "fe80::1%en0");
  EXPECT_EQ(Canal::crear("mac-de-ana.local")->direccionRemota(), "mac-de-ana.local");
  // A service has no host, so its name is joined from instance, type and the local domain.
  EXPECT_EQ(Canal::crear(pl::Extremo::servicio("Mac de Ana", "_zv-veltan._tcp"))->direccionRemota(),
            "Mac de Ana._zv-veltan._tcp.local.");
  auto c = Canal::crear("h:1");
  EXPECT_EQ(c->conexion->extremo(), pl::Extremo::anfitrionYPuerto("h", 1));
  EXPECT_EQ(c->cola.etiqueta(), "dev.quillomar.veltan.presentacion");
}

}  // namespace
