#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "Plataforma/Red/Bitacora.h"
#include "Plataforma/Red/Bonjour.h"
#include "Plataforma/Red/EnmarcadorDePrueba.h"
#include "comun/ProcesosDePrueba.h"
#include "comun/PuertosDePrueba.h"

namespace pl = zv::plataforma;
using zv::pruebas::anotarRecibido;
using zv::pruebas::aTexto;
using zv::pruebas::Bitacora;
using zv::pruebas::bytes;
using zv::pruebas::enColaDeAceptar;
using zv::pruebas::PrefijoDeUnByte;

namespace {

pl::Parametros parametros(bool conOpciones = false) {
  pl::Parametros p;
  if (conOpciones) p.tcp = {true, true, 2};
  p.pilaPorDefecto.protocolosDeAplicacion.push_back({PrefijoDeUnByte::definicion()});
  return p;
}

// A listener on a free loopback port whose accepted connections are started
// and kept, their states noted in `estadosAceptadas`.
struct OyenteDePrueba {
  struct Compartido {
    std::shared_ptr<Bitacora> estados = Bitacora::nueva(), estadosAceptadas = Bitacora::nueva(),
                              llegadas = Bitacora::nueva();
    std::mutex m;
    std::vector<std::shared_ptr<pl::Conexion>> aceptadas;
  };

  explicit OyenteDePrueba(pl::Parametros p = parametros()) : oyente(std::move(p), 0) {
    oyente.fijarManejadorDeEstado([c = c](const pl::EstadoDeOyente& e) { c->estados->anotar(aTexto(e)); });
    oyente.fijarManejadorDeConexion([c = c, cola = cola](std::shared_ptr<pl::Conexion> conexion) {
      conexion->fijarManejadorDeEstado(
          [b = c->estadosAceptadas](const pl::EstadoDeConexion& e) { b->anotar(aTexto(e)); });
      conexion->iniciar(cola);
      std::lock_guard b(c->m);
      c->aceptadas.push_back(std::move(conexion));
      c->llegadas->anotar("conexion");
    });
    oyente.iniciar(cola);
    EXPECT_TRUE(c->estados->esperarA("listo"));
  }
  ~OyenteDePrueba() {
    oyente.cancelar();
    std::lock_guard b(c->m);
    for (auto& a : c->aceptadas) a->cancelar();
  }
  std::uint16_t puerto() const { return oyente.puerto().value_or(0); }
  std::shared_ptr<pl::Conexion> aceptada(std::size_t i) {
    EXPECT_TRUE(c->llegadas->esperar([i](const auto& v) { return v.size() > i; }));
    std::lock_guard b(c->m);
    return i < c->aceptadas.size() ? c->aceptadas[i] : nullptr;
  }

  std::shared_ptr<Compartido> c = std::make_shared<Compartido>();
  pl::ColaSerial cola{"prueba.oyente"};
  pl::Oyente oyente;
};

std::shared_ptr<pl::Conexion> conectar(const std::string& anfitrion, std::uint16_t puerto,
                                       std::shared_ptr<Bitacora> estados, const pl::ColaSerial& cola,
                                       pl::Parametros p = parametros()) {
  auto c = pl::Conexion::crear(pl::Extremo::anfitrionYPuerto(anfitrion, puerto), std::move(p));
  c->fijarManejadorDeEstado([estados](const pl::EstadoDeConexion& e) { estados->anotar(aTexto(e)); });
  c->iniciar(cola);
  return c;
}

TEST(Conexion, IntercambiaMensajesEnmarcadosYSeCancelaUnaSolaVez) {
  OyenteDePrueba servidor;
  pl::ColaSerial cola("prueba.cliente");
  auto estados = Bitacora::nueva(), recibidos = Bitacora::nueva(), envios = Bitacora::nueva();
  auto cliente = conectar("127.0.0.1", servidor.puerto(), estados, cola);
  // Sent before ready: held and sent once it is.
  cliente->enviar(bytes("hola"), pl::ContextoDeContenido::mensajePorDefecto(), true,
                  [envios](std::optional<pl::ErrorDeRed> e) { envios->anotar(e ? e->descripcion() : "ok"); });
  ASSERT_TRUE(estados->esperarA("listo"));
  EXPECT_EQ(estados->copia(), (std::vector<std::string>{"preparando", "listo"}));
  EXPECT_TRUE(envios->esperarA("ok"));

  auto aceptada = servidor.aceptada(0);
  ASSERT_TRUE(aceptada);
  EXPECT_EQ(aceptada->extremo().anfitrion(), "127.0.0.1");
  EXPECT_NE(aceptada->extremo().puerto(), 0);
  auto enServidor = Bitacora::nueva();
  aceptada->recibirMensaje(anotarRecibido(enServidor));
  aceptada->recibirMensaje(anotarRecibido(enServidor));
  aceptada->recibirMensaje(anotarRecibido(enServidor));
  ASSERT_TRUE(enServidor->esperarA("msj:hola"));
  // An empty message comes as empty content, not as no content.
  cliente->enviar(std::vector<std::uint8_t>{}, pl::ContextoDeContenido::mensajePorDefecto(), true);
  ASSERT_TRUE(enServidor->esperarA("msj:"));

  aceptada->enviar(bytes("adios"), pl::ContextoDeContenido::mensajePorDefecto(), true);
  cliente->recibirMensaje(anotarRecibido(recibidos));
  EXPECT_TRUE(recibidos->esperarA("msj:adios"));

  cliente->cancelar();
  cliente->cancelar();
  ASSERT_TRUE(estados->esperarA("cancelado"));
  // The peer sees the end of the stream; later requests on the cancelled
  // side are answered with ECANCELED.
  EXPECT_TRUE(enServidor->esperarA("fin"));
  cliente->recibirMensaje(anotarRecibido(recibidos));
  EXPECT_TRUE(recibidos->esperarA("error:" + std::string(std::strerror(ECANCELED))));
  EXPECT_EQ(estados->copia(), (std::vector<std::string>{"preparando", "listo", "cancelado"}));
  EXPECT_EQ(cliente->estado().caso, pl::EstadoDeConexion::Caso::cancelado);
}

TEST(Conexion, LlegaPorNombrePorIPv4YPorIPv6) {
  OyenteDePrueba servidor;
  pl::ColaSerial cola("prueba.cliente");
  const std::vector<std::pair<std::string, std::vector<std::string>>> casos = {
      {"127.0.0.1", {"127.0.0.1"}}, {"::1", {"::1"}}, {"localhost", {"127.0.0.1", "::1"}}};
  std::size_t i = 0;
  for (const auto& [anfitrion, vistoComo] : casos) {
    auto estados = Bitacora::nueva();
    auto c = conectar(anfitrion, servidor.puerto(), estados, cola);
    EXPECT_TRUE(estados->esperarA("listo")) << anfitrion;
    auto aceptada = servidor.aceptada(i++);
    ASSERT_TRUE(aceptada);
    EXPECT_NE(std::find(vistoComo.begin(), vistoComo.end(), aceptada->extremo().anfitrion()), vistoComo.end())
        << anfitrion << " visto como " << aceptada->extremo().anfitrion();
    c->cancelar();
    EXPECT_TRUE(estados->esperarA("cancelado"));
  }
}

TEST(Conexion, SinNadieEscuchandoEsperaConElErrorYNoQuedaLista) {
  std::uint16_t puerto;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    puerto = a.local_endpoint().port();
  }
  pl::ColaSerial cola("prueba.cliente");
  auto estados = Bitacora::nueva(), recibidos = Bitacora::nueva();
  auto c = conectar("127.0.0.1", puerto, estados, cola);
  ASSERT_TRUE(estados->esperarA("esperando:" + std::string(std::strerror(ECONNREFUSED))));
  EXPECT_EQ(c->estado().error, pl::ErrorDeRed::posix(ECONNREFUSED));
  // A receive stays pending while waiting and is answered at the cancel.
  c->recibirMensaje(anotarRecibido(recibidos));
  c->cancelar();
  ASSERT_TRUE(estados->esperarA("cancelado"));
  EXPECT_TRUE(recibidos->esperarA("error:" + std::string(std::strerror(ECANCELED))));
  EXPECT_EQ(estados->copia(), (std::vector<std::string>{
                                  "preparando", "esperando:" + std::string(std::strerror(ECONNREFUSED)), "cancelado"}));
}

// The options of this process's TCP socket connected from or to `puerto`.
struct OpcionesVistas {
  int sinRetardo = -1, mantenerViva = -1, inactividad = -1;
};
std::vector<OpcionesVistas> opcionesDeSockets(std::uint16_t puerto) {
  std::vector<OpcionesVistas> r;
  for (const auto& entrada : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entrada.path().filename().string());
    sockaddr_storage local{}, remoto{};
    socklen_t l1 = sizeof local, l2 = sizeof remoto;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l1) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remoto), &l2) != 0) continue;
    auto puertoDe = [](const sockaddr_storage& s) {
      return ntohs(s.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(s).sin_port
                                          : reinterpret_cast<const sockaddr_in6&>(s).sin6_port);
    };
    if (puertoDe(local) != puerto && puertoDe(remoto) != puerto) continue;
    OpcionesVistas o;
    socklen_t n = sizeof(int);
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &o.sinRetardo, &n);
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &o.mantenerViva, &n);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &o.inactividad, &n);
    r.push_back(o);
  }
  return r;
}

TEST(Conexion, AmbosLadosLlevanSinRetardoYMantenimientoADosSegundos) {
  OyenteDePrueba servidor(parametros(true));
  pl::ColaSerial cola("prueba.cliente");
  auto estados = Bitacora::nueva();
  auto c = conectar("127.0.0.1", servidor.puerto(), estados, cola, parametros(true));
  ASSERT_TRUE(estados->esperarA("listo"));
  ASSERT_TRUE(servidor.c->estadosAceptadas->esperarA("listo"));
  const auto vistas = opcionesDeSockets(servidor.puerto());
  ASSERT_EQ(vistas.size(), 2u);
  for (const auto& o : vistas) {
    EXPECT_EQ(o.sinRetardo, 1);
    EXPECT_EQ(o.mantenerViva, 1);
    EXPECT_EQ(o.inactividad, 2);
  }
  c->cancelar();
}

TEST(Conexion, UnEnmarcadorQueFallaEntregaTodoLoAnteriorYFallaLaConexion) {
  asio::io_context io;
  asio::ip::tcp::acceptor aceptador(io, {asio::ip::make_address("127.0.0.1"), 0});
  pl::ColaSerial cola("prueba.cliente");
  auto estados = Bitacora::nueva(), recibidos = Bitacora::nueva();
  auto c = conectar("127.0.0.1", aceptador.local_endpoint().port(), estados, cola);
  auto par = aceptador.accept();
  ASSERT_TRUE(estados->esperarA("listo"));
  // Three messages and a failing byte in one segment; one receive pending
  // at a time, as a reader that asks again after each message does. The
  // failure waits until all three are taken.
  asio::write(par, asio::buffer(bytes({"\x01", "a", "\x01", "b", "\x01", "c", "\xfe", "\x01", "d"})));
  for (const std::string esperado : {"msj:a", "msj:b", "msj:c"}) {
    c->recibirMensaje(anotarRecibido(recibidos));
    ASSERT_TRUE(recibidos->esperarA(esperado));
    if (esperado != "msj:c") {
      EXPECT_EQ(estados->copia().back(), "listo");
    }
  }
  const std::string fallo = "fallido:" + std::string(std::strerror(ECONNABORTED));
  ASSERT_TRUE(estados->esperarA(fallo));
  c->recibirMensaje(anotarRecibido(recibidos));
  EXPECT_TRUE(recibidos->esperarA("error:" + std::string(std::strerror(ECONNABORTED))));
  // The failed connection let go of its socket: the peer reads the end.
  char b;
  std::error_code e;
  par.read_some(asio::buffer(&b, 1), e);
  EXPECT_EQ(e, asio::error::eof);
  c->cancelar();
  EXPECT_TRUE(estados->esperarA("cancelado"));
}

// A connection of the stand-in to a plain socket on loopback, `par`, with
// the default parameters.
struct ConPar {
  asio::io_context io;
  asio::ip::tcp::acceptor aceptador{io, {asio::ip::make_address("127.0.0.1"), 0}};
  pl::ColaSerial cola{"prueba.cliente"};
  std::shared_ptr<Bitacora> estados = Bitacora::nueva(), recibidos = Bitacora::nueva();
  std::shared_ptr<pl::Conexion> c = conectar("127.0.0.1", aceptador.local_endpoint().port(), estados, cola);
  asio::ip::tcp::socket par = aceptador.accept();
};

TEST(Conexion, CadaMensajeLlegaUnaVezYEnOrdenPidaQuienLoPida) {
  ConPar conPar;
  auto& [io, aceptador, cola, estados, recibidos, c, par] = conPar;
  ASSERT_TRUE(estados->esperarA("listo"));
  constexpr int total = 3000;
  std::string todo;
  for (int i = 0; i < total; ++i) {
    const auto m = std::to_string(i);
    todo += static_cast<char>(m.size());
    todo += m;
  }
  asio::write(par, asio::buffer(todo));
  par.shutdown(asio::socket_base::shutdown_send);

  // Half the requests come from the callbacks, as a reader that asks again
  // after each message does; the other half from this thread meanwhile.
  struct Lector {
    std::shared_ptr<pl::Conexion> c;
    std::shared_ptr<Bitacora> b;
    std::atomic<int> pendientes{total / 2};
    void pedir() {
      c->recibirMensaje([this, anotar = anotarRecibido(b)](auto contenido, auto contexto, bool completo, auto error) {
        anotar(std::move(contenido), std::move(contexto), completo, std::move(error));
        if (--pendientes > 0) pedir();
      });
    }
  } lector{c, recibidos};
  lector.pedir();
  for (int i = 0; i < total / 2; ++i) c->recibirMensaje(anotarRecibido(recibidos));
  ASSERT_TRUE(recibidos->esperar([](const auto& v) { return v.size() == static_cast<std::size_t>(total); }));
  const auto llegados = recibidos->copia();
  for (int i = 0; i < total; ++i) ASSERT_EQ(llegados[i], "msj:" + std::to_string(i));
  // What is left is the end, for every later request.
  c->recibirMensaje(anotarRecibido(recibidos));
  c->recibirMensaje(anotarRecibido(recibidos));
  EXPECT_TRUE(recibidos->esperar([](const auto& v) { return v.size() == total + 2u && v.back() == "fin"; }));
  EXPECT_EQ(recibidos->copia()[total], "fin");
  c->cancelar();
  EXPECT_TRUE(estados->esperarA("cancelado"));
}

TEST(Conexion, QuienSeDetieneAMitadDeUnMensajeSoloCuestaLoQueEnvio) {
  ConPar conPar;
  auto& [io, aceptador, cola, estados, recibidos, c, par] = conPar;
  ASSERT_TRUE(estados->esperarA("listo"));
  // The peer streams whole messages, which the owner takes as they come,
  // then stops one byte short of the last.
  constexpr int enteros = 4096;
  const std::string mensaje = '\xfd' + std::string(253, 'm');
  std::string todo;
  for (int i = 0; i < enteros; ++i) todo += mensaje;
  todo += mensaje.substr(0, mensaje.size() - 1);
  std::thread escritor([&] { asio::write(par, asio::buffer(todo)); });
  std::atomic<int> tomados{0};
  std::function<void()> pedir = [&] {
    c->recibirMensaje([&](auto contenido, auto, bool, auto) {
      if (contenido && contenido->size() == 253 && ++tomados < enteros) pedir();
    });
  };
  pedir();
  escritor.join();
  ASSERT_TRUE(zv::pruebas::esperarHasta([&] { return tomados == enteros && c->entradaRetenida().bytes == 252; }));
  // Between reads it holds that message's bytes, and nothing to read into,
  // however large its reads had grown.
  EXPECT_LE(c->entradaRetenida().memoria, 253u);
  // The last byte completes it.
  asio::write(par, asio::buffer(std::string("!")));
  c->recibirMensaje(anotarRecibido(recibidos));
  EXPECT_TRUE(recibidos->esperarA("msj:" + std::string(252, 'm') + "!"));
  EXPECT_EQ(c->entradaRetenida().memoria, 0u);
  c->cancelar();
  EXPECT_TRUE(estados->esperarA("cancelado"));
}

// Heap in use, in every arena and in blocks of their own.
std::int64_t memoriaEnUso() {
  const auto m = ::mallinfo2();
  return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
}

TEST(Conexion, LasQueSeDetienenAMitadDeUnMensajeNoGuardanDondeLeer) {
  // Peers that stop inside a message once their connections have read: a
  // connection that kept a buffer to read into would hold at least one
  // read's 16 KiB besides its own few KiB and what its peer sent.
  asio::io_context io;
  asio::ip::tcp::acceptor aceptador(io, {asio::ip::make_address("127.0.0.1"), 0});
  pl::ColaSerial cola("prueba.cliente");
  struct Detenida {
    std::shared_ptr<pl::Conexion> conexion;
    asio::ip::tcp::socket par;
  };
  constexpr std::int64_t cuantas = 64;
  std::vector<Detenida> detenidas;
  detenidas.reserve(cuantas + 1);
  const std::string casiUnMensaje = '\xfd' + std::string(252, 'm');
  const auto detener = [&] {
    auto c = conectar("127.0.0.1", aceptador.local_endpoint().port(), Bitacora::nueva(), cola);
    detenidas.push_back({c, aceptador.accept()});
    asio::write(detenidas.back().par, asio::buffer(casiUnMensaje));
    return zv::pruebas::esperarHasta([&] { return c->entradaRetenida().bytes == casiUnMensaje.size() - 1; });
  };
  // The network thread's own buffer comes with its first read.
  ASSERT_TRUE(detener());
  const auto antes = memoriaEnUso();
  for (std::int64_t i = 0; i < cuantas; ++i) ASSERT_TRUE(detener());
  EXPECT_LT((memoriaEnUso() - antes) / cuantas, 16 * 1024);
  for (auto& d : detenidas) d.conexion->cancelar();
}

// The one-byte-length framer with two hooks run on the connection's network
// thread: once when bytes first arrive, before the messages in them are
// handed to the connection, and once when a message is first sent.
class PrefijoConGanchos final : public pl::ImplementacionDeEnmarcador {
 public:
  struct Ganchos {
    std::function<void()> alPrimeraEntrada, alPrimeraSalida;
  };
  PrefijoConGanchos(pl::InstanciaDeEnmarcador& i, std::shared_ptr<Ganchos> g) : base_(i, false), g_(std::move(g)) {}
  static std::shared_ptr<const pl::DefinicionDeEnmarcador> definicion(std::shared_ptr<Ganchos> g) {
    return std::make_shared<const pl::DefinicionDeEnmarcador>(
        "prueba", [g](pl::InstanciaDeEnmarcador& i) { return std::make_unique<PrefijoConGanchos>(i, g); });
  }

  ResultadoDeInicio iniciar(pl::InstanciaDeEnmarcador& i) override { return base_.iniciar(i); }
  std::size_t manejarEntrada(pl::InstanciaDeEnmarcador& i) override {
    if (auto f = std::exchange(g_->alPrimeraEntrada, nullptr)) f();
    return base_.manejarEntrada(i);
  }
  void manejarSalida(pl::InstanciaDeEnmarcador& i, const pl::MensajeDeEnmarcador& m, std::size_t n,
                     bool completo) override {
    if (auto f = std::exchange(g_->alPrimeraSalida, nullptr)) f();
    base_.manejarSalida(i, m, n, completo);
  }
  void despertar(pl::InstanciaDeEnmarcador& i) override { base_.despertar(i); }
  bool detener(pl::InstanciaDeEnmarcador& i) override { return base_.detener(i); }
  void limpiar(pl::InstanciaDeEnmarcador& i) override { base_.limpiar(i); }

 private:
  PrefijoDeUnByte base_;
  std::shared_ptr<Ganchos> g_;
};

TEST(Conexion, UnPedidoNoAdelantaALosQueAunVanHaciaElHiloDeRed) {
  asio::io_context io;
  asio::ip::tcp::acceptor aceptador(io, {asio::ip::make_address("127.0.0.1"), 0});
  pl::ColaSerial cola("prueba.cliente");
  auto estados = Bitacora::nueva(), entregas = Bitacora::nueva();
  auto ganchos = std::make_shared<PrefijoConGanchos::Ganchos>();
  pl::Parametros p;
  p.pilaPorDefecto.protocolosDeAplicacion.push_back({PrefijoConGanchos::definicion(ganchos)});
  auto c = conectar("127.0.0.1", aceptador.local_endpoint().port(), estados, cola, std::move(p));
  // Each request is tagged, so what each got shows, whatever order the
  // deliveries come in.
  const auto pedir = [c, entregas](std::string etiqueta) {
    c->recibirMensaje([entregas, etiqueta](auto contenido, auto, bool, auto) {
      entregas->anotar(etiqueta + ":" + (contenido ? zv::pruebas::texto(*contenido) : "nada"));
    });
  };
  // On the network thread, in this order: request A is made while no
  // message has come yet (it goes to the network thread, behind a send);
  // the messages arrive and wait; the send's framing makes request B while
  // A is still on its way. B comes later and gets the later message.
  ganchos->alPrimeraEntrada = [c, pedir] {
    c->enviar(bytes("x"), pl::ContextoDeContenido::mensajePorDefecto(), true);
    pedir("A");
  };
  ganchos->alPrimeraSalida = [pedir] { pedir("B"); };
  auto par = aceptador.accept();
  ASSERT_TRUE(estados->esperarA("listo"));
  asio::write(par, asio::buffer(bytes({"\x03", "uno", "\x03", "dos"})));
  ASSERT_TRUE(entregas->esperar([](const auto& v) { return v.size() == 2; }));
  auto vistas = entregas->copia();
  std::ranges::sort(vistas);
  EXPECT_EQ(vistas, (std::vector<std::string>{"A:uno", "B:dos"}));
  c->cancelar();
  EXPECT_TRUE(estados->esperarA("cancelado"));
}

TEST(Oyente, NoAceptaMasDeLoQueLaColaDelDuenoVaTomando) {
  pl::ColaSerial cola("prueba.oyente");
  auto estados = Bitacora::nueva();
  auto entregadas = std::make_shared<std::atomic<int>>(0);
  pl::Oyente oyente(parametros(), 0);
  oyente.fijarManejadorDeEstado([estados](const pl::EstadoDeOyente& e) { estados->anotar(aTexto(e)); });
  oyente.fijarManejadorDeConexion([entregadas](std::shared_ptr<pl::Conexion> c) {
    ++*entregadas;
    c->cancelar();
  });
  oyente.iniciar(cola);
  ASSERT_TRUE(estados->esperarA("listo"));
  const std::uint16_t puerto = *oyente.puerto();

  // The owner's queue is busy while 40 peers connect.
  struct Ocupada {
    std::promise<void> p;
    bool suelta = false;
    void soltar() {
      if (!std::exchange(suelta, true)) p.set_value();
    }
    ~Ocupada() { soltar(); }
  } ocupada;
  cola.async([suelto = ocupada.p.get_future().share()] { suelto.wait(); });
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> pares;
  for (int i = 0; i < 40; ++i) pares.emplace_back(io).connect({asio::ip::make_address("127.0.0.1"), puerto});
  // 16 are accepted and wait for the queue; the rest wait in the backlog.
  EXPECT_TRUE(zv::pruebas::esperarHasta([&] { return enColaDeAceptar(puerto) == 24; }))
      << enColaDeAceptar(puerto).value_or(-1);
  EXPECT_EQ(entregadas->load(), 0);
  // Once the queue runs, every one is handed on.
  ocupada.soltar();
  EXPECT_TRUE(zv::pruebas::esperarHasta([&] { return entregadas->load() == 40; })) << entregadas->load();
  EXPECT_EQ(enColaDeAceptar(puerto), 0);
  oyente.cancelar();
}

TEST(Oyente, UnPuertoOcupadoFallaConSuErrorYCancelarSeInformaUnaVez) {
  OyenteDePrueba primero;
  pl::ColaSerial cola("prueba.segundo");
  auto estados = Bitacora::nueva();
  pl::Oyente segundo(parametros(), primero.puerto());
  segundo.fijarManejadorDeEstado([estados](const pl::EstadoDeOyente& e) { estados->anotar(aTexto(e)); });
  segundo.iniciar(cola);
  ASSERT_TRUE(estados->esperarA("fallido:" + std::string(std::strerror(EADDRINUSE))));
  segundo.cancelar();
  segundo.cancelar();
  ASSERT_TRUE(estados->esperarA("cancelado"));
  EXPECT_EQ(estados->copia(),
            (std::vector<std::string>{"fallido:" + std::string(std::strerror(EADDRINUSE)), "cancelado"}));
  // The first one still serves.
  auto c = Bitacora::nueva();
  auto conexion = conectar("127.0.0.1", primero.puerto(), c, cola);
  EXPECT_TRUE(c->esperarA("listo"));
  conexion->cancelar();
}

TEST(Oyente, SinDemonioDeAvahiSigueSirviendoTCPYLoDiceUnaVez) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv-sin-bus", 1);
  pl::ColaSerial cola("prueba.oyente");
  auto estados = Bitacora::nueva(), llegadas = Bitacora::nueva(), anuncios = Bitacora::nueva();
  pl::Oyente oyente(parametros(), 0);
  oyente.fijarServicio({"Mac de prueba", "_zv-veltan._tcp", ""});
  oyente.fijarManejadorDeEstado([estados](const pl::EstadoDeOyente& e) { estados->anotar(aTexto(e)); });
  oyente.fijarManejadorDeConexion([llegadas](std::shared_ptr<pl::Conexion> c) {
    llegadas->anotar(c->extremo().anfitrion());
    c->cancelar();
  });
  oyente.fijarManejadorDeAnuncio([anuncios](const pl::AnuncioDeOyente& a) {
    anuncios->anotar(a.nombre ? "anunciado:" + *a.nombre : "sin anuncio:" + a.motivo);
  });
  oyente.iniciar(cola);
  ASSERT_TRUE(estados->esperarA("listo"));
  auto c = Bitacora::nueva();
  auto conexion = conectar("127.0.0.1", *oyente.puerto(), c, cola);
  EXPECT_TRUE(llegadas->esperarA("127.0.0.1"));
  ASSERT_TRUE(anuncios->esperar([](const auto& v) { return !v.empty(); }));
  EXPECT_EQ(anuncios->copia(), std::vector<std::string>{"sin anuncio:Daemon not running"});
  EXPECT_FALSE(oyente.nombreAnunciado());
  oyente.cancelar();
  conexion->cancelar();
  EXPECT_TRUE(estados->esperarA("cancelado"));
  // Whatever the advertisement still had to hand on has run.
  pl::detalle::colaDeBonjour().sync([] {});
  cola.sync([] {});
  EXPECT_EQ(anuncios->copia().size(), 1u);
}

TEST(Oyente, TrasCancelarNadaDeSuAnuncioLlegaAlDueno) {
  // As when a rename replaces the listener: its advertisement is still
  // being made on the Bonjour queue when it is cancelled. Here it fails at
  // once, for want of a daemon.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv-sin-bus", 1);
  std::promise<void> soltar;
  pl::detalle::colaDeBonjour().async([retenida = soltar.get_future().share()] { retenida.wait(); });
  pl::ColaSerial cola("prueba.oyente");
  auto estados = Bitacora::nueva(), anuncios = Bitacora::nueva();
  pl::Oyente oyente(parametros(), 0);
  oyente.fijarServicio({"Mac de prueba", "_zv-veltan._tcp", ""});
  oyente.fijarManejadorDeEstado([estados](const pl::EstadoDeOyente& e) { estados->anotar(aTexto(e)); });
  oyente.fijarManejadorDeAnuncio([anuncios](const pl::AnuncioDeOyente& a) {
    anuncios->anotar(a.nombre ? "anunciado:" + *a.nombre : "sin anuncio:" + a.motivo);
  });
  oyente.iniciar(cola);
  ASSERT_TRUE(estados->esperarA("listo"));
  oyente.cancelar();
  ASSERT_TRUE(estados->esperarA("cancelado"));
  soltar.set_value();
  // The advertisement tried and withdrawn, and whatever it handed to the
  // owner's queue run.
  pl::detalle::colaDeBonjour().sync([] {});
  cola.sync([] {});
  EXPECT_EQ(anuncios->copia(), std::vector<std::string>{});
}

}  // namespace
