#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <condition_variable>

#include "pruebas/Nucleo/VNC/CorridaRFB.h"

using namespace zv::pruebas;
using zv::ConexionVNC;
using zv::FallaVNC;
using Paso = ServidorDeGuion::Paso;
using Evento = ConexionVNC::Evento;

namespace {

std::vector<Paso> conActualizaciones(std::uint16_t ancho, std::uint16_t alto, std::vector<Paso> resto) {
  auto g = saludoSinSeguridad(ancho, alto);
  g.insert(g.end(), resto.begin(), resto.end());
  return g;
}

bool esPuntero(const Evento& e) { return e.como<Evento::Puntero>() != nullptr; }

// ---- addresses -------------------------------------------------------------------

TEST(ConexionVNC, SeparaAnfitrionYPuertoConNumerosDePantalla) {
  const std::vector<std::tuple<std::string, std::string, std::uint16_t>> casos = {
      {"servidor", "servidor", 5900},       {"servidor:0", "servidor", 5900},
      {"servidor:99", "servidor", 5999},    {"servidor:100", "servidor", 100},
      {"servidor:", "servidor", 5900},      {"servidor:x1", "servidor", 5900},
      {"servidor:70000", "servidor", 5900}, {" \t servidor:5901\u3000", "servidor", 5901},
      {"[fe80::1]:5", "fe80::1", 5905},     {"[fe80::1]", "fe80::1", 5900},
      {"[fe80::1]x", "fe80::1", 5900},      {"fe80::1", "fe80::1", 5900},
      {"[fe80::1:5", "[fe80::1:5", 5900},
  };
  for (const auto& [texto, anfitrion, puerto] : casos) {
    EXPECT_EQ(ConexionVNC::separar(texto), (ConexionVNC::Direccion{anfitrion, puerto})) << texto;
  }
}

TEST(ConexionVNC, LeeUsuarioAnfitrionYPuertoDeUnaDireccion) {
  using P = ConexionVNC::Partes;
  const std::vector<std::pair<std::string, P>> casos = {
      {"  vnc://ana@servidor:1  ", {"ana", "servidor", 5901}},
      {"vnc://ana%20maria@servidor", {"ana maria", "servidor", 5900}},
      {"vnc://@servidor", {std::nullopt, "servidor", 5900}},
      {"vnc://a@b@servidor:5", {"a@b", "servidor", 5905}},
      {"vnc://%ZZ@servidor", {std::nullopt, "servidor", 5900}},
      {"vnc://%FF@servidor", {std::nullopt, "servidor", 5900}},  // not UTF-8
      {"vnc://%C3%B1@servidor", {"ñ", "servidor", 5900}},
      {"servidor", {std::nullopt, "servidor", 5900}},
      {"VNC://servidor", {std::nullopt, "VNC", 5900}},  // the scheme is lower case only
      {"vnc://ana@[::1]:7", {"ana", "::1", 5907}},
  };
  for (const auto& [texto, partes] : casos) EXPECT_EQ(ConexionVNC::partes(texto), partes) << texto;
}

// ---- life ------------------------------------------------------------------------

TEST(ConexionVNC, CerrarAntesDeIniciarDaUnSoloCerradoSinFalla) {
  auto c = std::make_shared<ConexionVNC>("127.0.0.1", 1, std::nullopt, std::nullopt, nullptr);
  Recolector<Evento> r(c->eventos);
  c->cerrar();
  c->cerrar();
  c->iniciar();  // an ended connection does not start again
  ASSERT_TRUE(r.esperarFin());
  EXPECT_EQ(r.elementos(), (std::vector<Evento>{Evento::Cerrado{}}));
}

TEST(ConexionVNC, SinNadieEscuchandoTerminaUnaVezConLaFallaDeRed) {
  std::uint16_t puerto;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    puerto = a.local_endpoint().port();
  }
  auto c = std::make_shared<ConexionVNC>("127.0.0.1", puerto, std::nullopt, std::nullopt, nullptr);
  Recolector<Evento> r(c->eventos);
  c->iniciar();
  ASSERT_TRUE(r.esperarFin());
  const auto e = r.elementos();
  ASSERT_EQ(e.size(), 1u);
  const auto* cerrado = e[0].como<Evento::Cerrado>();
  ASSERT_TRUE(cerrado && cerrado->falla);
  EXPECT_TRUE(cerrado->falla->como<FallaVNC::Red>()) << *cerrado->falla;
  c->cerrar();
}

TEST(ConexionVNC, CerrarConUnaLecturaPendienteSoloDaCerradoSinFalla) {
  std::mutex m;
  std::condition_variable cv;
  bool enviado = false;
  // The greeting comes only in part: the client waits for the rest.
  ServidorDeGuion servidor({enviar(Octetos().texto("RFB ")), [&](ServidorDeGuion::Sesion&) {
                              std::lock_guard b(m);
                              enviado = true;
                              cv.notify_all();
                              return true;
                            }});
  auto c = std::make_shared<ConexionVNC>("127.0.0.1", servidor.puerto(), std::nullopt, std::nullopt, nullptr);
  Recolector<Evento> r(c->eventos);
  c->iniciar();
  {
    std::unique_lock b(m);
    ASSERT_TRUE(cv.wait_for(b, std::chrono::seconds(10), [&] { return enviado; }));
  }
  c->cerrar();
  ASSERT_TRUE(r.esperarFin());
  EXPECT_EQ(r.elementos(), (std::vector<Evento>{Evento::Cerrado{}}));
  EXPECT_TRUE(servidor.recibido().empty());
}

TEST(ConexionVNC, LosDatosQueLleganConElCierreSeLeenAntesDeLaFalla) {
  // The whole server side byte by byte, then ServerInit and the close in
  // one piece.
  std::vector<Paso> g = {enviarDeAUno(Octetos().texto("RFB 003.008\n")),
                         recibir(12),
                         enviarDeAUno({1, 1}),
                         recibir(1),
                         enviarDeAUno({0, 0, 0, 0}),
                         recibir(1),
                         enviar(serverInit(3, 1, "uno")),
                         cerrar()};
  const auto r = correrContra(g);
  ASSERT_EQ(r.eventos.size(), 2u);
  EXPECT_EQ(r.eventos[0], Evento(Evento::Listo{"uno", 3, 1}));
  EXPECT_EQ(r.falla(), FallaVNC::red(cerroElServidor));
}

// ---- updates ---------------------------------------------------------------------

TEST(ConexionVNC, CadaActualizacionPideLaSiguienteYEntregaUnCuadro) {
  const auto r = correrContra(conActualizaciones(
      2, 2,
      {enviar(Octetos{0, 0}
                  .u16(1)
                  .rectangulo(0, 0, 2, 2, 0)
                  .pixel(0x00010203)
                  .pixel(0x00040506)
                  .pixel(0x7F070809)
                  .pixel(0x000A0B0C)),
       recibir(10),
       // A cursor alone: its shape, no frame.
       enviar(Octetos{0, 0}.u16(1).rectangulo(1, 1, 1, 1, -239).pixel(0x00FF0000).u8(0x80)), recibir(10),
       // A CopyRect out of bounds changes nothing but still makes a frame.
       enviar(Octetos{0, 0}.u16(1).rectangulo(0, 0, 2, 2, 1).u16(1).u16(0)), recibir(10),
       // An empty update: no frame.
       enviar(Octetos{0, 0}.u16(0)), recibir(10), cerrar()}));
  ASSERT_EQ(r.cuadros.size(), 2u);
  const Bytes esperado = Octetos().pixel(0x00010203).pixel(0x00040506).pixel(0x7F070809).pixel(0x000A0B0C);
  EXPECT_EQ(r.cuadros[0].bgra, esperado);
  EXPECT_EQ(r.cuadros[1].bgra, esperado);
  EXPECT_EQ(r.cuadros[0].ancho, 2);
  ASSERT_EQ(r.cuantos(esPuntero), 1u);
  EXPECT_EQ(r.falla(), FallaVNC::red(cerroElServidor));
  // After the handshake: one incremental request per update.
  const Bytes pedido{3, 1, 0, 0, 0, 0, 0, 2, 0, 2};
  Bytes pedidos;
  for (int i = 0; i < 4; ++i) pedidos.insert(pedidos.end(), pedido.begin(), pedido.end());
  ASSERT_GE(r.enviados.size(), pedidos.size());
  EXPECT_EQ(Bytes(r.enviados.end() - static_cast<std::ptrdiff_t>(pedidos.size()), r.enviados.end()), pedidos);
  EXPECT_EQ(r.usadas, (std::set<std::int32_t>{0, 1, -239}));
}

TEST(ConexionVNC, ElTamanoNuevoVaciaLaImagenYLoDice) {
  const auto r = correrContra(conActualizaciones(
      2, 1,
      {enviar(Octetos{0, 0}.u16(2).rectangulo(0, 0, 2, 1, 0).pixel(1).pixel(2).rectangulo(0, 0, 3, 1, -223)),
       recibir(10), cerrar()}));
  EXPECT_EQ(r.cuantos([](const Evento& e) { return e == Evento(Evento::Tamano{3, 1}); }), 1u);
  ASSERT_EQ(r.cuadros.size(), 1u);
  EXPECT_EQ(r.cuadros[0].ancho, 3);
  EXPECT_EQ(r.cuadros[0].bgra, Bytes(12, 0));
}

TEST(ConexionVNC, LoQueNoSePidioTerminaLaConexion) {
  const std::vector<std::pair<Bytes, FallaVNC>> casos = {
      {Octetos{0, 0}.u16(1).rectangulo(0, 0, 1, 1, 6), FallaVNC::protocolo("codificación 6 que no se pidió")},
      {Octetos{0, 0}.u16(1).rectangulo(0, 0, 1, 1, -224), FallaVNC::protocolo("codificación -224 que no se pidió")},
      {Octetos{4}, FallaVNC::protocolo("mensaje 4 desconocido")},
      {Octetos{255}, FallaVNC::protocolo("mensaje 255 desconocido")},
  };
  for (const auto& [mensaje, falla] : casos) {
    const auto r = correrContra(conActualizaciones(2, 2, {enviar(mensaje)}));
    EXPECT_EQ(r.falla(), falla);
    EXPECT_TRUE(r.cuadros.empty());
  }
  EXPECT_TRUE(correrContra(conActualizaciones(2, 2, {enviar(casos[0].first)})).usadas.contains(6));
}

TEST(ConexionVNC, UnRectanguloCrudoEnormeSeguidoDeCierreNoPideSuTamano) {
  // 17 GB announced, a few bytes sent: the client reads in bounded steps
  // and ends with the close.
  const auto r = correrContra(conActualizaciones(
      4, 4, {enviar(Octetos{0, 0}.u16(1).rectangulo(0, 0, 65535, 65535, 0).repetir(100000, 9)), cerrar()}));
  EXPECT_EQ(r.falla(), FallaVNC::red(cerroElServidor));
  EXPECT_TRUE(r.cuadros.empty());
}

}  // namespace
