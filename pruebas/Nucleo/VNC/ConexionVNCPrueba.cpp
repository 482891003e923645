#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <condition_variable>
#include <thread>

#include "Nucleo/VNC/PortapapelesRFB.h"
#include "Nucleo/VNC/TeclasVNC.h"
#include "pruebas/Nucleo/VNC/CorridaRFB.h"
#include "pruebas/comun/ProcesosDePrueba.h"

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

std::string claseDe(const Evento& e) {
  static const char* const nombres[] = {"listo", "tamano", "puntero", "portapapeles", "cerrado"};
  return nombres[e.caso.index()];
}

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

// The consumer of the events runs on this executor, which can hold a thread
// that hands it work: the next thread from outside after retener() waits
// inside execute(), its work already on its way, until soltar(). So a test
// can stop the connection's task or its closer in the middle of yielding an
// event, and know when the consumer is waiting again.
struct Retencion {
  std::mutex candado;
  std::condition_variable cambio;
  bool armada = false;
  int retenidos = 0;  // ever held
  int soltados = 0;   // the first `soltados` held have been let go
  int enCurso = 0;    // pieces of work queued or running

  template <class C>
  bool esperar(C condicion) {
    std::unique_lock b(candado);
    return cambio.wait_for(b, std::chrono::seconds(10), condicion);
  }
  void retener() {
    std::lock_guard b(candado);
    armada = true;
  }
  void soltar() {
    std::lock_guard b(candado);
    ++soltados;
    cambio.notify_all();
  }
  void soltarTodo() {
    std::lock_guard b(candado);
    armada = false;
    soltados = 1 << 20;
    cambio.notify_all();
  }
};

thread_local bool enTrabajoRetenible = false;

class EjecutorQueRetiene {
 public:
  explicit EjecutorQueRetiene(std::shared_ptr<Retencion> r) : r_(std::move(r)) {}

  template <class F>
  void execute(F&& f) const {
    bool retener;
    {
      // Decided on entry: a caller already past this point when the test
      // arms the executor is not the one held.
      std::lock_guard b(r_->candado);
      ++r_->enCurso;
      retener = r_->armada && !enTrabajoRetenible;
      if (retener) r_->armada = false;
    }
    asio::post(zv::plataforma::grupo(), [r = r_, f = std::decay_t<F>(std::forward<F>(f))]() mutable {
      enTrabajoRetenible = true;
      f();
      enTrabajoRetenible = false;
      std::lock_guard b(r->candado);
      --r->enCurso;
      r->cambio.notify_all();
    });
    if (!retener) return;
    std::unique_lock b(r_->candado);
    const int turno = r_->retenidos++;
    r_->cambio.notify_all();
    r_->cambio.wait(b, [&] { return r_->soltados > turno; });
  }
  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(zv::plataforma::grupo(), asio::execution::context);
  }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  EjecutorQueRetiene require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  friend bool operator==(const EjecutorQueRetiene& a, const EjecutorQueRetiene& b) noexcept { return a.r_ == b.r_; }
  friend bool operator!=(const EjecutorQueRetiene& a, const EjecutorQueRetiene& b) noexcept { return !(a == b); }

 private:
  std::shared_ptr<Retencion> r_;
};

// A gate a script step waits at until the test opens it.
struct Puerta {
  std::mutex candado;
  std::condition_variable cambio;
  bool abierta = false;
  void abrir() {
    std::lock_guard b(candado);
    abierta = true;
    cambio.notify_all();
  }
};
Paso trasAbrirse(std::shared_ptr<Puerta> p) {
  return [p](ServidorDeGuion::Sesion&) {
    std::unique_lock b(p->candado);
    return p->cambio.wait_for(b, std::chrono::seconds(10), [&] { return p->abierta; });
  };
}

TEST(ConexionVNC, NadaLlegaTrasCerradoAunqueLaTareaSigaDecodificando) {
  // The task has just yielded a cursor shape when the connection ends; the
  // end is held while it goes on through bytes it already has (a size
  // change, clipboard text), up to a rectangle of an encoding never asked
  // for (6), which shows it got that far.
  const Bytes cursor = Octetos().rectangulo(0, 0, 1, 1, -239).pixel(0x00FF0000).u8(0x80);
  const Bytes tamano = Octetos().rectangulo(0, 0, 3, 2, -223);
  const Bytes senal = Octetos().rectangulo(0, 0, 1, 1, 6);
  struct Caso {
    std::string cierre;
    Bytes mensajes;  // after the handshake, in one piece
  };
  const std::vector<Caso> casos = {
      // A closed connection's task stops between messages: all in one update.
      {"cerrar()", Octetos{0, 0}.u16(3).bytes(cursor).bytes(tamano).bytes(senal)},
      // The transport fails under it: it reads on through whole messages.
      {"reinicio del servidor", Octetos{0, 0}
                                    .u16(2)
                                    .bytes(cursor)
                                    .bytes(tamano)
                                    .bytes(Octetos{3, 0, 0, 0}.u32(5).texto("tarde"))
                                    .bytes(Octetos{0, 0}.u16(1).bytes(senal))},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.cierre);
    const bool porElServidor = caso.cierre != "cerrar()";
    auto enviar = std::make_shared<Puerta>(), cortar = std::make_shared<Puerta>();
    auto guion = conActualizaciones(4, 4, {trasAbrirse(enviar), zv::pruebas::enviar(caso.mensajes)});
    if (porElServidor) guion.insert(guion.end(), {trasAbrirse(cortar), abortar()});
    ServidorDeGuion servidor(guion);
    auto c = std::make_shared<ConexionVNC>("127.0.0.1", servidor.puerto(), std::nullopt, std::nullopt, nullptr);

    auto retencion = std::make_shared<Retencion>();
    std::vector<Evento> eventos;
    bool fin = false;
    auto consumidor = zv::plataforma::Tarea::iniciar(
        zv::plataforma::Ejecutor(EjecutorQueRetiene(retencion)), [&]() -> zv::plataforma::Asincrono<void> {
          for (;;) {
            auto e = co_await c->eventos.siguiente();
            std::lock_guard b(retencion->candado);
            if (!e) {
              fin = true;
              retencion->cambio.notify_all();
              co_return;
            }
            eventos.push_back(std::move(*e));
          }
        });
    std::thread cierre;
    // However it ends, nothing stays held and nothing outlives the case.
    struct AlSalir {
      std::function<void()> f;
      ~AlSalir() { f(); }
    } alSalir{[&] {
      retencion->soltarTodo();
      if (cierre.joinable()) cierre.join();
      c->cerrar();
      consumidor.esperarBloqueando();
    }};
    auto consumidorEspera = [&](std::size_t n) {
      return retencion->esperar([&] { return eventos.size() == n && retencion->enCurso == 0; });
    };

    c->iniciar();
    ASSERT_TRUE(consumidorEspera(1));
    // The task is held yielding the cursor, the consumer waits again.
    retencion->retener();
    enviar->abrir();
    ASSERT_TRUE(retencion->esperar([&] { return retencion->retenidos == 1; }));
    ASSERT_TRUE(consumidorEspera(2));
    // The closer is held yielding cerrado.
    retencion->retener();
    if (porElServidor) {
      cortar->abrir();
    } else {
      cierre = std::thread([c] { c->cerrar(); });
    }
    ASSERT_TRUE(retencion->esperar([&] { return retencion->retenidos == 2; }));
    retencion->soltar();
    // Nothing is told when the task gets there: looked at until it has.
    EXPECT_TRUE(esperarHasta([&] { return c->usadas().contains(6); }));
    retencion->soltar();
    if (cierre.joinable()) cierre.join();
    ASSERT_TRUE(retencion->esperar([&] { return fin; }));
    consumidor.esperarBloqueando();

    std::vector<std::string> clases;
    for (const auto& e : eventos) clases.push_back(claseDe(e));
    EXPECT_EQ(clases, (std::vector<std::string>{"listo", "puntero", "cerrado"}));
    const Evento::Cerrado* cerrado = nullptr;
    for (const auto& e : eventos)
      if (!cerrado) cerrado = e.como<Evento::Cerrado>();
    ASSERT_TRUE(cerrado);
    EXPECT_EQ(cerrado->falla.has_value(), porElServidor);
    if (cerrado->falla) {
      EXPECT_TRUE(cerrado->falla->como<FallaVNC::Red>()) << *cerrado->falla;
    }
  }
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

TEST(ConexionVNC, CerrarDesdeAlCuadroAnunciaCerradoTrasEseCuadro) {
  // Two updates in one piece: the first frame's receiver closes the
  // connection; the second, already in memory, makes no frame.
  const Bytes actualizacion = Octetos{0, 0}.u16(1).rectangulo(0, 0, 1, 1, 0).pixel(1);
  ServidorDeGuion servidor(conActualizaciones(1, 1, {enviar(Octetos().bytes(actualizacion).bytes(actualizacion))}));
  std::shared_ptr<ConexionVNC> c;
  int cuadros = 0;
  c = std::make_shared<ConexionVNC>("127.0.0.1", servidor.puerto(), std::nullopt, std::nullopt,
                                    [&](std::shared_ptr<zv::plataforma::BuferDePixeles>) {
                                      ++cuadros;
                                      c->cerrar();
                                    });
  Recolector<Evento> r(c->eventos);
  c->iniciar();
  ASSERT_TRUE(r.esperarFin());
  EXPECT_EQ(r.elementos(), (std::vector<Evento>{Evento::Listo{"escritorio", 1, 1}, Evento::Cerrado{}}));
  EXPECT_EQ(cuadros, 1);
  c.reset();
}

// ---- updates on the wire -----------------------------------------------------------------

TEST(ConexionVNC, PideLaSiguienteAntesDeLeerLosRectangulos) {
  // The server holds the rectangles back until the next request is in: a
  // client that asked only after decoding would never get them.
  const auto r =
      correrContra(conActualizaciones(1, 1,
                                      {enviar(Octetos{0, 0}.u16(1)), recibir(10),
                                       enviar(Octetos().rectangulo(0, 0, 1, 1, 0).pixel(0x0A0B0C)), cerrar()}));
  ASSERT_EQ(r.cuadros.size(), 1u);
  EXPECT_EQ(r.cuadros[0].bgra, Bytes(Octetos().pixel(0x0A0B0C)));
}

TEST(ConexionVNC, ElCuadroEsLaImagenConOSinRellenoDeFilasYLaReservaSeReusa) {
  for (const std::uint16_t ancho : {800, 801}) {
    Octetos imagen;
    for (std::uint32_t i = 0; i < ancho * 2u; ++i) imagen.pixel(i * 2654435761u);
    std::vector<Paso> g;
    for (int i = 0; i < 3; ++i) {
      g.push_back(enviar(Octetos{0, 0}.u16(1).rectangulo(0, 0, ancho, 2, 0).bytes(imagen)));
      g.push_back(recibir(10));
    }
    g.push_back(cerrar());
    const auto r = correrContra(conActualizaciones(ancho, 2, g));
    ASSERT_EQ(r.cuadros.size(), 3u) << ancho;
    for (const auto& c : r.cuadros) {
      EXPECT_EQ(c.ancho, ancho);
      EXPECT_EQ(c.alto, 2);
      EXPECT_EQ(c.bgra, imagen.b()) << ancho;
      // Each frame was let go before the next: the same buffer comes back.
      EXPECT_EQ(c.memoria, r.cuadros[0].memoria) << ancho;
    }
    EXPECT_EQ(r.cuadros[0].bytesPorFila == ancho * 4u, ancho == 800);
  }
}

TEST(ConexionVNC, ConActualizacionesContinuasNoPideMasYContestaLasCercas) {
  const Bytes activar = Octetos{150, 1, 0, 0, 0, 0}.u16(4).u16(3);
  const auto r = correrContra(
      conActualizaciones(4, 3,
                         {enviar(Octetos{150}.u8(248).u8(0).u8(0).u8(0).u32(0x80000000).u8(1).u8(7)),
                          recibir(10),                                // the fence answered
                          enviar(Octetos{0, 0}.u16(0)), recibir(10),  // the incremental request of the first update
                          recibir(10),                                // EnableContinuousUpdates
                          enviar(Octetos{0, 0}.u16(1).rectangulo(0, 0, 1, 1, 0).pixel(1)),
                          enviar(Octetos{248, 0, 0, 0}.u32(0x80000001).u8(0)), recibir(9), cerrar()}));
  EXPECT_TRUE(r.continuas);
  EXPECT_EQ(r.cuadros.size(), 1u);
  const Bytes despues = Octetos{248, 0, 0, 0}
                            .u32(0)
                            .u8(1)
                            .u8(7)
                            .bytes(Octetos{3, 1, 0, 0, 0, 0}.u16(4).u16(3))
                            .bytes(activar)
                            .bytes(Octetos{248, 0, 0, 0}.u32(1).u8(0));
  ASSERT_GE(r.enviados.size(), despues.size());
  EXPECT_EQ(Bytes(r.enviados.end() - static_cast<std::ptrdiff_t>(despues.size()), r.enviados.end()), despues);
}

// ---- input on the wire --------------------------------------------------------------------

// A ClientCutText as it comes, whatever its length.
Paso recibirCorte(std::shared_ptr<std::vector<Bytes>> destino) {
  return [destino](ServidorDeGuion::Sesion& s) {
    auto m = s.recibir(8);
    if (m.size() < 8 || m[0] != 6) return false;
    const auto largo = static_cast<std::int32_t>(zv::entero32(m, 4));
    const auto resto = s.recibir(static_cast<std::size_t>(largo < 0 ? -static_cast<std::int64_t>(largo) : largo));
    m.insert(m.end(), resto.begin(), resto.end());
    destino->push_back(std::move(m));
    return true;
  };
}

Paso conLaConexion(EnCurso enCurso, std::function<void(ConexionVNC&)> f) {
  return [enCurso, f](ServidorDeGuion::Sesion&) {
    f(**enCurso);
    return true;
  };
}

TEST(ConexionVNC, PunteroYTeclasSalenComoEventosRFB) {
  auto enCurso = std::make_shared<std::shared_ptr<ConexionVNC>>();
  const auto r = correrContra(conActualizaciones(4, 4,
                                                 {conLaConexion(enCurso,
                                                                [](ConexionVNC& c) {
                                                                  c.mover(150, 130);
                                                                  c.boton(1, true, 151, 131);
                                                                  c.tecla(0xFF0D, true);
                                                                  c.tecla(0xFF0D, false);
                                                                  c.rueda(8);
                                                                }),
                                                  recibir(6 + 6 + 8 + 8 + 12), cerrar()}),
                              {}, {}, enCurso);
  const Bytes esperado = Octetos{5, 0}
                             .u16(150)
                             .u16(130)
                             .u8(5)
                             .u8(1)
                             .u16(151)
                             .u16(131)
                             .bytes({4, 1, 0, 0, 0, 0, 0xFF, 0x0D, 4, 0, 0, 0, 0, 0, 0xFF, 0x0D})
                             .bytes(Octetos{5, 9}.u16(151).u16(131).u8(5).u8(1).u16(151).u16(131));
  ASSERT_GE(r.enviados.size(), esperado.size());
  EXPECT_EQ(Bytes(r.enviados.end() - static_cast<std::ptrdiff_t>(esperado.size()), r.enviados.end()), esperado);
}

TEST(ConexionVNC, PortapapelesEnAmbosSentidos) {
  auto enCurso = std::make_shared<std::shared_ptr<ConexionVNC>>();
  auto cortes = std::make_shared<std::vector<Bytes>>();
  const auto provision = [&](std::string_view t) {
    const Bytes datos = Octetos().u32(static_cast<std::uint32_t>(t.size())).texto(t);
    const Bytes z = Desinflador().comprimir(datos, Z_FINISH);
    return Octetos{3, 0, 0, 0}.s32(-static_cast<std::int32_t>(4 + z.size())).u32(0x10000001).bytes(z);
  };
  const auto r = correrContra(
      conActualizaciones(4, 4,
                         {// Before the server announces the extended form: plain Latin-1.
                          conLaConexion(enCurso, [](ConexionVNC& c) { c.portapapeles("año €"); }), recibirCorte(cortes),
                          enviar(Octetos{3, 0, 0, 0}.u32(3).u8('a').u8(0xF1).u8('o')),
                          // Caps, answered; from then on the extended form, announced first.
                          enviar(Octetos{3, 0, 0, 0}.s32(-8).u32(0x1F000001).u32(20 << 20)), recibirCorte(cortes),
                          conLaConexion(enCurso, [](ConexionVNC& c) { c.portapapeles("uno\ndos"); }),
                          recibirCorte(cortes), recibirCorte(cortes),
                          // The server asks: the last text again.
                          enviar(Octetos{3, 0, 0, 0}.s32(-4).u32(0x02000001)), recibirCorte(cortes),
                          // The server's notify is answered with a request, its provide read.
                          enviar(Octetos{3, 0, 0, 0}.s32(-4).u32(0x08000001)), recibirCorte(cortes),
                          enviar(provision(std::string_view("a\r\nb\0\0", 6))), cerrar()}),
      {}, {}, enCurso);
  std::vector<std::string> textos;
  for (const auto& e : r.eventos) {
    if (const auto* p = e.como<Evento::Portapapeles>()) textos.push_back(p->texto);
  }
  EXPECT_EQ(textos, (std::vector<std::string>{"año", "a\nb"}));
  ASSERT_EQ(cortes->size(), 6u);
  EXPECT_EQ((*cortes)[0], (Bytes{6, 0, 0, 0, 0, 0, 0, 4, 'a', 0xF1, 'o', ' '}));
  EXPECT_EQ((*cortes)[1], zv::mensajeDeCapacidadesDelPortapapeles());
  EXPECT_EQ((*cortes)[2], zv::mensajeDeAvisoDeTexto());
  EXPECT_EQ((*cortes)[3], *zv::mensajeDeProvisionDeTexto("uno\ndos"));
  EXPECT_EQ((*cortes)[4], (*cortes)[3]);
  EXPECT_EQ((*cortes)[5], zv::mensajeDePedidoDeTexto());
  EXPECT_EQ(r.falla(), FallaVNC::red(cerroElServidor));
}

TEST(ConexionVNC, LaEntradaAntesDelSaludoNoSeMezclaConEl) {
  // Input given before ServerInit would land inside the handshake (here
  // before the version, and the server would read a key as the version);
  // it is dropped, and input after it goes out.
  auto enCurso = std::make_shared<std::shared_ptr<ConexionVNC>>();
  ServidorDeGuion servidor(conActualizaciones(
      4, 4, {conLaConexion(enCurso, [](ConexionVNC& c) { c.tecla(0x62, true); }), recibir(8), cerrar()}));
  auto c = std::make_shared<ConexionVNC>("127.0.0.1", servidor.puerto(), std::nullopt, std::nullopt, nullptr);
  *enCurso = c;
  c->tecla(0x61, true);
  c->mover(1, 1);
  c->portapapeles("antes");
  {
    Recolector<Evento> r(c->eventos);
    c->iniciar();
    ASSERT_TRUE(r.esperarFin());
    EXPECT_TRUE(r.elementos().front().como<Evento::Listo>());
  }
  enCurso->reset();
  const Bytes esperado = Octetos()
                             .bytes(versionDelCliente('8'))
                             .u8(1)  // None
                             .u8(1)  // shared
                             .bytes(zv::mensajeDeFormatoDePixel())
                             .bytes(zv::mensajeDeCodificaciones())
                             .bytes(Octetos{3, 0, 0, 0, 0, 0, 0, 4, 0, 4})
                             .bytes(zv::mensajeDeTecla(0x62, true));
  EXPECT_EQ(servidor.recibido(), esperado);
}

}  // namespace
