/*
 * Checks how a hardware address is written as text, read back from it and expanded into a wake
 * packet, and when sending stops before anything goes out. The first three cases compare plain
 * values; the last relies on the openings, sends and failures that SocketUDP keeps as static
 * state, so it resets them on entry and on exit.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Nucleo/Red/Despertador.h"
#include "Plataforma/Red/SocketUDP.h"

namespace Despertador = zv::Despertador;
using zv::Bytes;
using zv::plataforma::SocketUDP;

namespace {

TEST(DespertadorPrueba, TextoDeUnaDireccion) {
  EXPECT_EQ(Despertador::texto(Bytes{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}), "0a:1b:2c:3d:4e:5f");
  EXPECT_EQ(Despertador::texto(Bytes{}), "");
  EXPECT_EQ(Despertador::texto(Bytes{0xFF}), "ff");
}

TEST(DespertadorPrueba, LeerUnaDireccion) {
  const Bytes seis = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  // An unreadable group is skipped, not fatal: seven groups with one zz still leave six, while
  // losing +0a or 100 (256, too big for a byte) leaves five and gives nothing.
  const std::vector<std::pair<std::string, std::optional<Bytes>>> casos = {
      {"0A:1B:2C:3D:4E:5F", seis},
      {"0a:1b:2c:3d:4e:5f", seis},
      {"0a:1b:2c:3d:4e", std::nullopt},
      {"0a:1b:2c:3d:4e:5f:zz", seis},
      {"zz:0a:1b:2c:3d:4e:5f", seis},
      {"0a-1b-2c-3d-4e-5f", std::nullopt},
      {"1:2:3:4:5:6", Bytes{1, 2, 3, 4, 5, 6}},
      {"::0a::1b:2c:3d:4e:5f::", seis},
      {"000a:1b:2c:3d:4e:5f", seis},
      {"+0a:1b:2c:3d:4e:5f", std::nullopt},
      {"0x0a:1b:2c:3d:4e:5f", std::nullopt},
      {"100:1b:2c:3d:4e:5f", std::nullopt},
      {"0a:1b:2c:3d:4e:5f:60", std::nullopt},
      {" 0a:1b:2c:3d:4e:5f", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(Despertador::datos(texto), esperado) << texto;
}

TEST(DespertadorPrueba, ElPaqueteMagico) {
  const Bytes mac = {1, 2, 3, 4, 5, 6};
  const auto p = Despertador::paquete(mac);
  ASSERT_EQ(p.size(), 102u);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 6), Bytes(6, 0xFF));
  // Copy i starts at byte 6 + 6i, so the last, i = 15, covers bytes 96 to 101 and fills the 102
  // exactly.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Bytes(p.begin() + 6 + 6 * i, p.begin() + 12 + 6 * i), mac) << i;
}

// Sends that would really leave the machine are tried only in the private
// network of the integration test; here nothing gets as far as a send.
TEST(DespertadorPrueba, SinDireccionesUtilesOSinSocketNoSeEnviaNada) {
  SocketUDP::reiniciar();
  EXPECT_EQ(Despertador::despertar({Bytes(5, 1), Bytes(7, 1), Bytes{}}), 0);
  EXPECT_EQ(Despertador::despertar({}), 0);
  EXPECT_EQ(SocketUDP::aperturas(), 0);

  SocketUDP::fijarFalloDeApertura(std::errc::too_many_files_open);
  EXPECT_EQ(Despertador::despertar({Bytes(6, 1)}), 0);
  // The failed attempt still counts as an opening, which shows that the six-byte address got as
  // far as the socket.
  EXPECT_EQ(SocketUDP::aperturas(), 1);
  EXPECT_TRUE(SocketUDP::envios().empty());
  SocketUDP::reiniciar();
}

}  // namespace
