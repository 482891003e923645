#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Nucleo/Red/Despertador.h"
#include "Plataforma/Red/InterfacesDeRed.h"
#include "Plataforma/Red/SocketUDP.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/EspacioDeRed.h"

// Wake-on-LAN packets really sent, inside a private network namespace with
// virtual Ethernet pairs, to a receiver on UDP port 9 in the same namespace;
// nothing leaves the machine.

namespace pl = zv::plataforma;
namespace Despertador = zv::Despertador;
namespace red = zv::pruebas::RedPrivada;
using zv::Bytes;

namespace {

// A UDP receiver on 0.0.0.0:9 that also reads each datagram's destination.
class Receptor {
 public:
  struct Paquete {
    Bytes datos;
    pl::DireccionIPv4 destino;
  };

  Receptor() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int si = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &si, sizeof si);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Despertador::puerto);
    listo_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Receptor() { ::close(fd_); }
  bool listo() const { return listo_; }

  // What arrived; a packet sent has already been queued here, so a short
  // wait is only for a late one.
  std::vector<Paquete> recibidos() {
    std::vector<Paquete> v;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) break;
      Bytes b(2048);
      alignas(cmsghdr) char control[256];
      iovec iov{b.data(), b.size()};
      msghdr m{};
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const auto n = ::recvmsg(fd_, &m, 0);
      if (n < 0) break;
      b.resize(static_cast<std::size_t>(n));
      Paquete paquete{b, {}};
      for (auto* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          std::memcpy(paquete.destino.data(), &info.ipi_addr, 4);
        }
      }
      v.push_back(std::move(paquete));
    }
    return v;
  }

 private:
  int fd_ = -1;
  bool listo_ = false;
};

const Bytes mac1 = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
const Bytes mac2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr pl::DireccionIPv4 limitada = {255, 255, 255, 255};
constexpr pl::DireccionIPv4 deV0 = {10, 9, 0, 255};

// lo, v0 (10.9.0.1/24, up) with its peer v1 up, and v2 (10.9.1.1/24) left
// down with its peer v3; the sender reads them from the system's list.
bool prepararRed(bool conRutaPorDefecto) {
  pl::InterfacesDeRed::usarLasDelSistema();
  return red::subirLoopback() && red::crearParVeth("v0", "v1") && red::agregarDireccion("v0", "10.9.0.1/24") &&
         red::subir("v0") && red::subir("v1") && red::crearParVeth("v2", "v3") &&
         red::agregarDireccion("v2", "10.9.1.1/24") && (!conRutaPorDefecto || red::rutaPorDefecto("v0"));
}

TEST(DespertadorIntegracion, PaquetesALaDifusionYALaDeCadaInterfazArriba) {
  if (!zv::pruebas::dentroDelEspacio()) return zv::pruebas::correrEnEspacio({.montaje = false, .programas = {"ip"}});
  ASSERT_TRUE(prepararRed(true));
  Receptor receptor;
  ASSERT_TRUE(receptor.listo());
  pl::SocketUDP::reiniciar();

  EXPECT_EQ(Despertador::despertar({mac1, Bytes(5, 0)}), 2);
  auto llegados = receptor.recibidos();
  ASSERT_EQ(llegados.size(), 2u);
  for (const auto& p : llegados) EXPECT_EQ(p.datos, Despertador::paquete(mac1));
  // The down interface v2 is no destination.
  std::vector<pl::DireccionIPv4> destinos;
  for (const auto& e : pl::SocketUDP::envios()) {
    EXPECT_EQ(e.puerto, 9);
    destinos.push_back(e.destino);
  }
  EXPECT_EQ(destinos, (std::vector<pl::DireccionIPv4>{limitada, deV0}));
  EXPECT_EQ(llegados[0].destino, limitada);
  EXPECT_EQ(llegados[1].destino, deV0);

  EXPECT_EQ(Despertador::despertar({mac1, mac2}), 4);
  llegados = receptor.recibidos();
  ASSERT_EQ(llegados.size(), 4u);
  EXPECT_EQ(llegados[0].datos, Despertador::paquete(mac1));
  EXPECT_EQ(llegados[3].datos, Despertador::paquete(mac2));

  // Without the interface list only the limited broadcast is tried.
  pl::SocketUDP::reiniciar();
  pl::InterfacesDeRed::fijarIlegible(true);
  EXPECT_EQ(Despertador::despertar({mac1}), 1);
  pl::InterfacesDeRed::fijarIlegible(false);
  EXPECT_EQ(receptor.recibidos().size(), 1u);
  EXPECT_EQ(pl::SocketUDP::envios().size(), 1u);

  // A destination that fails is logged and the next is still tried.
  pl::SocketUDP::reiniciar();
  pl::SocketUDP::fallarEnvioA(limitada, std::errc::permission_denied);
  pl::SumideroDeRegistro registro;
  EXPECT_EQ(Despertador::despertar({mac1}), 1);
  EXPECT_EQ(registro.textos(), std::vector<std::string>{"Wake on LAN no salió: Permission denied"});
  EXPECT_EQ(receptor.recibidos().size(), 1u);
  pl::SocketUDP::reiniciar();
}

TEST(DespertadorIntegracion, SinRutaPorDefectoLaDifusionLimitadaNoSale) {
  if (!zv::pruebas::dentroDelEspacio()) return zv::pruebas::correrEnEspacio({.montaje = false, .programas = {"ip"}});
  ASSERT_TRUE(prepararRed(false));
  Receptor receptor;
  ASSERT_TRUE(receptor.listo());
  pl::SumideroDeRegistro registro;

  EXPECT_EQ(Despertador::despertar({mac1}), 1);
  const auto llegados = receptor.recibidos();
  ASSERT_EQ(llegados.size(), 1u);
  EXPECT_EQ(llegados[0].destino, deV0);
  EXPECT_EQ(registro.textos(), std::vector<std::string>{"Wake on LAN no salió: Network is unreachable"});
}

}  // namespace
