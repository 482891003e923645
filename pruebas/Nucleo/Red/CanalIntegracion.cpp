/*
 * Runs Escucha and Canal over real loopback TCP, against each other or against raw sockets. The
 * fixture starts a listener on a port the system picks; each accepted connection comes out of its
 * event stream as a Canal not yet started. Starting one gives Listo, then a Presentacion for each
 * record, then one Cerrado, after which the stream ends. Tests take these events strictly in
 * order, so one left unread shifts the expectations after it. The last two tests use up the
 * process's file descriptors to see what a listener does without any.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Nucleo/Red/Canal.h"
#include "Nucleo/Red/Escucha.h"
#include "Nucleo/Red/EsperaDeFlujo.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/ParCrudo.h"
#include "comun/ProcesosDePrueba.h"

namespace pl = zv::plataforma;
using asio::ip::tcp;
using zv::Canal;
using zv::Escucha;
using zv::Presentacion;
using zv::pruebas::esperarHasta;
using zv::pruebas::siguiente;
using namespace std::chrono_literals;

namespace {

using Ev = Canal::Evento;
using EvE = Escucha::Evento;

// Signs with the current time, so two calls with the same arguments can differ. Tests keep the
// record they sent and compare with that one. The key is derived once, on the first call.
Presentacion registro(Presentacion::Tipo tipo, std::string nombre, std::string sdp = "") {
  static const auto llave = zv::CodigoDeEmparejamiento::llave("ABCD-EFGH");
  return Presentacion::firmada(tipo, std::move(nombre), std::move(sdp), std::nullopt, llave, pl::Reloj::fecha());
}

// Reading the directory takes a descriptor of its own, which is counted too. The figure is
// therefore one too high each time and is good only for comparing with another call.
std::size_t descriptoresAbiertos() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

class CanalYEscucha : public ::testing::Test {
 protected:
  // Few enough for a test to fill.
  static constexpr std::size_t plazas = 64;

  void SetUp() override {
    // Keep any Avahi daemon of the machine out of these tests.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv-sin-bus", 1);
    // Port 0 lets the system choose a free one, so the tests do not collide with whatever else is
    // running.
    escucha_ = std::make_unique<Escucha>("Mac de prueba", 0, plazas);
    escucha_->iniciar();
    auto ev = siguiente(escucha_->eventos);
    // A fatal failure here keeps the test body from running, so the bodies can rely on puerto_
    // being set.
    ASSERT_TRUE(ev && ev->como<EvE::Escuchando>());
    puerto_ = *escucha_->listener->puerto();
  }
  void TearDown() override {
    // The check matters when the listener's constructor threw in SetUp: TearDown may then find
    // nothing to stop.
    if (escucha_) escucha_->detener();
  }

  // The next viewer's Canal, started, past its listo.
  std::shared_ptr<Canal> siguienteVisor() {
    auto ev = siguiente(escucha_->eventos);
    // ASSERT macros only work in functions that return void, so this reports the failure and
    // returns null; callers must check the pointer.
    if (!ev || !ev->como<EvE::Visor>()) {
      ADD_FAILURE() << "se esperaba un visor";
      return nullptr;
    }
    auto canal = ev->como<EvE::Visor>()->canal;
    // The listener hands the connection over untouched: nothing is read from it until iniciar.
    EXPECT_EQ(canal->conexion->estado().caso, pl::EstadoDeConexion::Caso::configurando);
    canal->iniciar();
    auto listo = siguiente(canal->eventos);
    EXPECT_TRUE(listo && listo->como<Ev::Listo>());
    return canal;
  }

  static std::shared_ptr<Canal> abrir(const std::string& direccion) {
    auto canal = Canal::crear(direccion);
    canal->iniciar();
    return canal;
  }

  // A fatal failure here leaves only this helper; the calling test goes on.
  static void esperarCierre(Canal& canal, std::optional<std::string> motivo) {
    auto ev = siguiente(canal.eventos);
    ASSERT_TRUE(ev);
    ASSERT_TRUE(ev->como<Ev::Cerrado>()) << "llegó otro evento";
    EXPECT_EQ(ev->como<Ev::Cerrado>()->motivo, motivo);
    EXPECT_FALSE(siguiente(canal.eventos));  // finished: nothing after the one cerrado
  }

  std::unique_ptr<Escucha> escucha_;
  std::uint16_t puerto_ = 0;
};

TEST_F(CanalYEscucha, LosRegistrosVanYVienenEnOrdenYEnviarYCerrarLlegaEntero) {
  // The same exchange over IPv4 and IPv6. The brackets are needed to tell the port from an IPv6
  // address, and the remote address is reported without them.
  for (const auto& [direccion, remota] :
       std::vector<std::pair<std::string, std::string>>{{"127.0.0.1", "127.0.0.1"}, {"[::1]", "::1"}}) {
    auto visor = abrir(direccion + ":" + std::to_string(puerto_));
    auto ev = siguiente(visor->eventos);
    ASSERT_TRUE(ev && ev->como<Ev::Listo>());
    auto anfitrion = siguienteVisor();
    ASSERT_TRUE(anfitrion);
    EXPECT_EQ(anfitrion->direccionRemota(), remota);

    const auto hola = registro(Presentacion::Tipo::hola, "iPad de Ana");
    // Large enough that TCP may deliver it in pieces, so the receiver has to join them before it
    // reports one record.
    const auto respuesta = registro(Presentacion::Tipo::respuesta, "iPad de Ana", std::string(100000, 's'));
    visor->enviar(hola);
    visor->enviar(respuesta);
    for (const auto& esperado : {hola, respuesta}) {
      auto r = siguiente(anfitrion->eventos);
      ASSERT_TRUE(r && r->como<Ev::Presentacion>());
      EXPECT_EQ(r->como<Ev::Presentacion>()->presentacion, esperado);
    }
    anfitrion->enviar(registro(Presentacion::Tipo::oferta, "Mac de prueba", "v=0"));
    const auto rechazo = registro(Presentacion::Tipo::rechazo, "Mac de prueba");
    // Closing must wait until the offer and this record are written: the viewer is expected to
    // receive both before its end.
    anfitrion->enviarYCerrar(rechazo);
    auto oferta = siguiente(visor->eventos);
    ASSERT_TRUE(oferta && oferta->como<Ev::Presentacion>());
    EXPECT_EQ(oferta->como<Ev::Presentacion>()->presentacion.sdp, "v=0");
    auto ultimo = siguiente(visor->eventos);
    ASSERT_TRUE(ultimo && ultimo->como<Ev::Presentacion>());
    EXPECT_EQ(ultimo->como<Ev::Presentacion>()->presentacion, rechazo);
    esperarCierre(*visor, std::nullopt);
    esperarCierre(*anfitrion, std::nullopt);
  }
}

TEST_F(CanalYEscucha, CerrarTerminaAmbosLadosSinMotivo) {
  // A host name, so this connection also goes through name resolution, unlike the numeric
  // addresses of the other tests.
  auto visor = abrir("localhost:" + std::to_string(puerto_));
  // Takes the viewer's Listo, so that the next event read is the Cerrado.
  ASSERT_TRUE(siguiente(visor->eventos));
  auto anfitrion = siguienteVisor();
  ASSERT_TRUE(anfitrion);
  visor->cerrar();
  esperarCierre(*visor, std::nullopt);
  esperarCierre(*anfitrion, std::nullopt);
}

TEST_F(CanalYEscucha, UnCanalCerradoAntesDeIniciarseLoDiceUnaVez) {
  asio::io_context io;
  tcp::socket par(io);
  // A raw socket stands in for the viewer, so the test sees what really happens to the connection.
  par.connect({asio::ip::make_address("127.0.0.1"), puerto_});
  auto ev = siguiente(escucha_->eventos);
  ASSERT_TRUE(ev && ev->como<EvE::Visor>());
  auto canal = ev->como<EvE::Visor>()->canal;
  // Closed while it waited to be started, then started all the same.
  canal->cerrar();
  canal->iniciar();
  esperarCierre(*canal, std::nullopt);
  // The peer sees the end.
  char b;
  std::error_code e;
  par.read_some(asio::buffer(&b, 1), e);
  // An orderly close reads as eof and an abrupt one as a reset; either will do here.
  EXPECT_TRUE(e == asio::error::eof || e == asio::error::connection_reset) << e.message();
}

TEST_F(CanalYEscucha, LaEntradaMalaCierraElCanalSinEntregarNada) {
  const std::string noEsPresentacion = R"({"tipo":"Hola","nombre":"x","sdp":"","hora":1,"firma":""})";
  // A frame is a four-byte length, highest byte first, and then the payload: 258 bytes of payload
  // give the header 0, 0, 1, 2.
  auto trama = [](const std::string& carga) {
    const auto l = static_cast<std::uint32_t>(carga.size());
    std::string t{char(l >> 24), char(l >> 16), char(l >> 8), char(l)};
    return t + carga;
  };
  const auto hola = registro(Presentacion::Tipo::hola, "iPad de Ana");
  const auto respuesta = registro(Presentacion::Tipo::respuesta, "iPad de Ana", "v=0");
  // 0x02000001 is 33554433, one more than 32 MiB. The explicit length 4 keeps the zero bytes, at
  // which a plain C string would end.
  const auto demasiado = std::string("\x02\x00\x00\x01", 4);
  struct Caso {
    std::string nombre;
    std::string bytes;
    bool cerrarAntes;  // the peer goes away after sending
    std::optional<std::string> motivo;
    std::vector<Presentacion> antes = {};  // what is delivered before the end
  };
  // Three kinds of end: content that is no Presentacion gives its own reason, a length over the
  // limit gives the system's text for EMSGSIZE, and a peer that leaves halfway gives none. The
  // oversized header is refused by itself, as no payload follows it. The run of zeros begins with
  // a length of 0, so it is an empty message. The half frame promises 64 bytes and brings 4.
  const std::vector<Caso> casos = {
      {"JSON que no es una presentación", trama(noEsPresentacion), false, "Presentación inválida"},
      {"bytes que no son JSON", trama("\xff\x00zz"), false, "Presentación inválida"},
      {"un mensaje vacío", trama(""), false, "Presentación inválida"},
      {"un byte suelto y luego ceros", std::string(1 + 64 * 1024, '\0'), false, "Presentación inválida"},
      {"un registro y luego un mensaje vacío", trama(hola.json()) + trama(""), false, "Presentación inválida", {hola}},
      {"una cabecera de más de 32 MiB", demasiado, false, std::strerror(EMSGSIZE)},
      {"dos registros y luego una cabecera de más de 32 MiB", trama(hola.json()) + trama(respuesta.json()) + demasiado,
       false, std::strerror(EMSGSIZE), {hola, respuesta}},
      {"media trama y adiós", std::string("\x00\x00\x00\x40{\"ti", 8), true, std::nullopt},
      {"media cabecera y adiós", std::string("\x00\x00", 2), true, std::nullopt},
  };
  asio::io_context io;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    tcp::socket par(io);
    par.connect({asio::ip::make_address("127.0.0.1"), puerto_});
    auto anfitrion = siguienteVisor();
    ASSERT_TRUE(anfitrion);
    asio::write(par, asio::buffer(caso.bytes));
    if (caso.cerrarAntes) par.close();
    // Good records that came ahead of the bad input are still delivered, in order, before the end.
    for (const auto& esperado : caso.antes) {
      auto ev = siguiente(anfitrion->eventos);
      ASSERT_TRUE(ev && ev->como<Ev::Presentacion>());
      EXPECT_EQ(ev->como<Ev::Presentacion>()->presentacion, esperado);
    }
    esperarCierre(*anfitrion, caso.motivo);
    if (!caso.cerrarAntes) {
      // The host let go of the connection.
      char b[16];
      std::error_code e;
      par.read_some(asio::buffer(b), e);
      // Only an orderly end passes. A reset, which Linux sends when a socket is closed with bytes
      // unread, would fail here.
      EXPECT_EQ(e, asio::error::eof);
    }
  }
}

TEST_F(CanalYEscucha, SinNadieEscuchandoHayUnSoloCerradoConElErrorYNuncaListo) {
  std::uint16_t libre;
  {
    asio::io_context io;
    // Binding to port 0 and letting go again yields a port on which nobody is listening.
    tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    libre = a.local_endpoint().port();
  }
  auto visor = abrir("127.0.0.1:" + std::to_string(libre));
  // The first event read is already the Cerrado, which is what rules out a Listo before it.
  esperarCierre(*visor, std::string(std::strerror(ECONNREFUSED)));
}

TEST_F(CanalYEscucha, UnServicioQueNoSePuedeResolverDaUnSoloCerradoConElError) {
  // No Avahi daemon is reachable here.
  auto visor = Canal::crear(pl::Extremo::servicio("Nadie", std::string(zv::servicioBonjour)));
  visor->iniciar();
  auto ev = siguiente(visor->eventos);
  ASSERT_TRUE(ev && ev->como<Ev::Cerrado>());
  ASSERT_TRUE(ev->como<Ev::Cerrado>()->motivo);
  // The wording depends on how the resolution failed, so only its presence is checked.
  EXPECT_FALSE(ev->como<Ev::Cerrado>()->motivo->empty());
  EXPECT_FALSE(siguiente(visor->eventos));
}

TEST_F(CanalYEscucha, DosVisoresALaVezDanDosCanalesDistintosSinIniciar) {
  asio::io_context io;
  tcp::socket a(io), b(io);
  a.connect({asio::ip::make_address("127.0.0.1"), puerto_});
  b.connect({asio::ip::make_address("127.0.0.1"), puerto_});
  auto uno = siguiente(escucha_->eventos);
  auto dos = siguiente(escucha_->eventos);
  ASSERT_TRUE(uno && uno->como<EvE::Visor>() && dos && dos->como<EvE::Visor>());
  auto c1 = uno->como<EvE::Visor>()->canal;
  auto c2 = dos->como<EvE::Visor>()->canal;
  EXPECT_NE(c1, c2);
  // Both peers connect from the same host, so the port is what tells the connections apart.
  EXPECT_NE(c1->conexion->extremo().puerto(), c2->conexion->extremo().puerto());
  EXPECT_EQ(c1->conexion->estado().caso, pl::EstadoDeConexion::Caso::configurando);
  EXPECT_EQ(c2->conexion->estado().caso, pl::EstadoDeConexion::Caso::configurando);
}

TEST_F(CanalYEscucha, UnSegundoOyenteEnElMismoPuertoFallaYNuncaEscucha) {
  Escucha otra("Otra Mac", puerto_);
  otra.iniciar();
  auto ev = siguiente(otra.eventos);
  ASSERT_TRUE(ev && ev->como<EvE::Fallo>());
  // The system's own text for the error reaches the event unchanged.
  EXPECT_EQ(ev->como<EvE::Fallo>()->descripcion, std::strerror(EADDRINUSE));
  otra.detener();
  // After the failure the stream just ends: no Escuchando follows.
  EXPECT_FALSE(siguiente(otra.eventos));
}

TEST_F(CanalYEscucha, DetenerTerminaElFlujoTrasLoQueYaHabiaLlegado) {
  asio::io_context io;
  tcp::socket par(io);
  par.connect({asio::ip::make_address("127.0.0.1"), puerto_});
  // The listener has handed the connection over before it stops.
  const auto hasta = std::chrono::steady_clock::now() + 10s;
  // connect returns once the kernel has finished the handshake, which may be before the listener
  // has accepted. Stopping at that point could lose the connection this test is about, so it waits
  // for the queued event, 10 s at most.
  while (escucha_->continuacion.enCola() == 0 && std::chrono::steady_clock::now() < hasta)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(escucha_->continuacion.enCola(), 1u);
  escucha_->detener();
  // Stopping does not drop what was queued: the waiting viewer comes out first and the end of the
  // stream after it.
  auto ev = siguiente(escucha_->eventos);
  ASSERT_TRUE(ev && ev->como<EvE::Visor>());
  EXPECT_FALSE(siguiente(escucha_->eventos));
  // It stops listening (the cancel completes on the network thread).
  std::error_code e;
  // Until the cancel completes a connection may still succeed. Each success is followed by a 10 ms
  // pause, for up to 200 tries, about 2 s.
  for (int i = 0; i < 200 && e != asio::error::connection_refused; ++i) {
    tcp::socket tarde(io);
    tarde.connect({asio::ip::make_address("127.0.0.1"), puerto_}, e);
    if (!e) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(e, asio::error::connection_refused);
}

TEST_F(CanalYEscucha, LosExtranosSeCuentanAlAceptarlosAunqueNadieLosAtienda) {
  // Nobody reads the listener's events: every connection it accepts waits
  // in its stream. Past the room's places, one is closed as each comes.
  std::vector<zv::pruebas::ParCrudo> pares;
  // 64 places and 20 more make 84 connections, so the last 20 each push one out.
  for (std::size_t i = 0; i < plazas + 20; ++i) {
    pares.emplace_back(puerto_, (127u << 24) | 2u);
    ASSERT_TRUE(pares.back().conectado());
  }
  // The oldest go first: the ones at 0 to 19 are closed.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_TRUE(pares[i].esperarCierre(10s)) << i;
  EXPECT_EQ(escucha_->sala->cuantos(), plazas);
  // The stream keeps an event for each connection, the closed ones included, so it holds 84 while
  // the room holds 64.
  EXPECT_EQ(escucha_->continuacion.enCola(), plazas + 20);
  // The one just after them waits on.
  EXPECT_FALSE(pares[20].esperarCierre(50ms));
}

TEST_F(CanalYEscucha, MilConexionesAbiertasYSoltadasNoDejanNadaVivo) {
  asio::io_context io;  // its descriptors are not the system's
  // Uses the context once before counting, so that whatever asio opens for itself on first use is
  // already part of the baseline.
  tcp::socket calentar(io);
  calentar.open(tcp::v4());
  calentar.close();
  // The failed advertisement has let go of whatever it opened.
  pl::esperarInactividad();
  std::this_thread::sleep_for(100ms);
  const auto antes = descriptoresAbiertos();

  // Shared by the accepting loop, the task of each connection and the test. m guards the two
  // vectors; the counter is atomic because the tasks raise it without the lock. The channels are
  // held weakly, so that this list does not keep alive the very objects whose release is checked.
  struct Servidor {
    std::mutex m;
    std::vector<std::weak_ptr<Canal>> canales;
    std::vector<pl::Tarea> tareas;
    std::atomic<int> terminadas{0};
  };
  auto s = std::make_shared<Servidor>();
  // The loop only borrows the listener. The test waits for the loop at its end, before the fixture
  // lets go of the listener.
  auto* escucha = escucha_.get();
  auto bucle = pl::Tarea::iniciar([escucha, s]() -> pl::Asincrono<void> {
    for (;;) {
      auto ev = co_await escucha->eventos.siguiente();
      if (!ev) break;
      const auto* visor = ev->como<EvE::Visor>();
      if (!visor) continue;
      auto canal = visor->canal;
      auto atender = [canal, s]() -> pl::Asincrono<void> {
        canal->iniciar();
        // The events do not matter here; reading to the end of the stream is what shows that the
        // channel has finished.
        while (co_await canal->eventos.siguiente()) {
        }
        s->terminadas++;
      };
      auto tarea = pl::Tarea::iniciar(std::move(atender));
      std::lock_guard b(s->m);
      s->canales.push_back(canal);
      s->tareas.push_back(std::move(tarea));
    }
  });

  constexpr int total = 1000;
  const tcp::endpoint destino(asio::ip::make_address("127.0.0.1"), puerto_);
  // Three kinds of peer in turn: one that sends nothing, one whose header promises 256 bytes and
  // brings 8, and one that stops after half a header. Each socket closes at the end of its round,
  // so the host has to clean up after all three.
  for (int i = 0; i < total; ++i) {
    tcp::socket par(io);
    par.connect(destino);
    if (i % 3 == 1) asio::write(par, asio::buffer(std::string("\x00\x00\x01\x00{\"tipo\"", 12)));
    if (i % 3 == 2) asio::write(par, asio::buffer(std::string("\x00\x00", 2)));
  }
  // 2000 pauses of 10 ms: up to about 20 s for all the channels to end.
  for (int i = 0; i < 2000 && s->terminadas < total; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(s->terminadas.load(), total);

  {
    std::lock_guard b(s->m);
    for (const auto& t : s->tareas) EXPECT_TRUE(t.terminada());
    // A finished task may still hold what its body captured, the channel among it, so the tasks go
    // before anything is counted.
    s->tareas.clear();
  }
  // Sockets close on the network thread, a little after the channel reports its end, so the count
  // gets about 5 s to come back to the baseline.
  for (int i = 0; i < 500 && descriptoresAbiertos() != antes; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(descriptoresAbiertos(), antes);
  {
    std::lock_guard b(s->m);
    EXPECT_EQ(s->canales.size(), static_cast<std::size_t>(total));
    // The last references can also go late, on other threads, hence another bounded wait.
    for (int i = 0; i < 500; ++i) {
      if (std::all_of(s->canales.begin(), s->canales.end(), [](const auto& w) { return w.expired(); })) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(std::all_of(s->canales.begin(), s->canales.end(), [](const auto& w) { return w.expired(); }));
  }
  // The loop leaves only when the listener's stream ends, so stopping has to come before waiting
  // for it; the other way round would hang.
  escucha_->detener();
  bucle.esperarBloqueando();
}

TEST(Escucha, SiNoPuedeCrearElOyenteLanzaSuErrorSinMas) {
#ifdef __SANITIZE_ADDRESS__
  // Skipped under AddressSanitizer, which needs descriptors itself while the table is full.
  GTEST_SKIP() << "los sanitizadores necesitan descriptores libres para sus propias comprobaciones";
#endif
  // The network context exists before the limit. Kept to the end: its
  // socket closes on the network thread, which could free a descriptor
  // after the table was filled.
  Escucha calentar("x", 0);
  // Kept so that the limit can be put back for the tests that run after this one in the same
  // process.
  rlimit antes{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &antes), 0);
  // Every descriptor the limit allows is taken, so the listener's socket
  // cannot be made.
  rlimit pocos = antes;
  // Only the soft limit goes down. The hard one stays, so an unprivileged process may raise the
  // soft one again.
  pocos.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &pocos), 0);
  std::vector<int> ocupados;
  // Ends at the first open that fails, when no descriptor below the limit is free.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) ocupados.push_back(fd);
  std::optional<pl::ErrorDeRed> error;
  try {
    Escucha sinDescriptores("Mac de prueba", 0);
  } catch (const pl::ErrorDeRed& e) {
    // Copied out instead of checked here: assertions wait until the descriptors and the limit are
    // back, so that a failure cannot leave the process without them.
    error = e;
  }
  for (int fd : ocupados) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &antes);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, pl::ErrorDeRed::posix(EMFILE));
  EXPECT_EQ(error->descripcion(), std::strerror(EMFILE));
}

// The body of the next test, in a child process of its own: exits with 0
// when a listener whose process ran out of descriptors waited, said so once,
// and served every connection once some were free again.
[[noreturn]] void agotarDescriptoresYLiberarlos() {
  ::alarm(60);  // a hang fails the test instead of stalling it
  // Leaves with _Exit, without running destructors or exit handlers, since network threads and
  // tasks are still at work. The message on stderr tells which step failed.
  const auto fallar = [](const std::string& por) {
    std::fprintf(stderr, "%s\n", por.c_str());
    std::_Exit(1);
  };
  // The full log line, compared exactly later on; the reason in it is the system's text for
  // EMFILE.
  const std::string linea = "Escucha: no se pueden aceptar conexiones por ahora (" + std::string(std::strerror(EMFILE)) +
                            "); se vuelve a intentar";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv-sin-bus", 1);
  pl::SumideroDeRegistro registroDelSistema;
  Escucha escucha("Mac de prueba", 0);
  escucha.iniciar();
  if (auto ev = siguiente(escucha.eventos); !ev || !ev->como<EvE::Escuchando>()) fallar("no escucha");
  const std::uint16_t puerto = *escucha.listener->puerto();

  // Every viewer's Canal is started and kept; its records are counted.
  struct Visto {
    // Guards the two vectors, which the loop fills. The channels are held strongly here, so
    // accepted connections stay open and no descriptor comes free by one of them closing.
    std::mutex m;
    std::vector<std::shared_ptr<Canal>> canales;
    std::vector<pl::Tarea> tareas;
    std::atomic<int> registros{0}, otrosEventos{0};
  };
  auto visto = std::make_shared<Visto>();
  // Taking the listener by reference is enough: the process ends through _Exit while escucha still
  // exists.
  auto bucle = pl::Tarea::iniciar([&escucha, visto]() -> pl::Asincrono<void> {
    while (auto ev = co_await escucha.eventos.siguiente()) {
      const auto* v = ev->como<EvE::Visor>();
      if (!v) {
        visto->otrosEventos++;  // neither a failure nor a second escuchando
        continue;
      }
      auto canal = v->canal;
      canal->iniciar();
      auto t = pl::Tarea::iniciar([canal, visto]() -> pl::Asincrono<void> {
        while (auto e = co_await canal->eventos.siguiente())
          if (e->como<Ev::Presentacion>()) visto->registros++;
      });
      std::lock_guard b(visto->m);
      visto->canales.push_back(canal);
      visto->tareas.push_back(std::move(t));
    }
  });

  sockaddr_in destino{};
  destino.sin_family = AF_INET;
  destino.sin_port = htons(puerto);
  destino.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto json = registro(Presentacion::Tipo::hola, "iPad").json();
  // The length goes by hand into the two low bytes, so the JSON must stay under 65536 bytes: 300
  // would give 0, 0, 1, 44.
  std::string trama = {0, 0, static_cast<char>(json.size() >> 8), static_cast<char>(json.size() & 0xff)};
  trama += json;
  // Connects and sends without waiting for the other side. This works even when nobody accepts,
  // because the kernel completes the handshake and keeps the bytes until the listener takes the
  // connection.
  const auto visitar = [&](int fd) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&destino), sizeof destino) != 0) fallar("sin conexión");
    if (::send(fd, trama.data(), trama.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(trama.size())) fallar("sin envío");
  };

  // A low limit, every descriptor under it taken but the peers' sockets,
  // which connect now: the listener has none left to accept them with.
  rlimit pocos{};
  ::getrlimit(RLIMIT_NOFILE, &pocos);
  pocos.rlim_cur = 256;
  if (::setrlimit(RLIMIT_NOFILE, &pocos) != 0) fallar("sin límite");
  constexpr int pendientes = 8;
  std::vector<int> pares;
  // Created before the table is filled, since they need descriptors too; connecting them later
  // takes no new one.
  for (int i = 0; i < pendientes; ++i) pares.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  std::vector<int> ocupados;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) ocupados.push_back(fd);
  for (int fd : pares) visitar(fd);
  // The line must appear while nothing is free; without this wait the descriptors could be
  // released before the listener ever ran short.
  if (!esperarHasta([&] { return registroDelSistema.contiene(linea); }, 20s)) fallar("la escucha no dijo que esperaba");
  // Long enough for a few more tries while nothing is free.
  std::this_thread::sleep_for(350ms);

  for (int fd : ocupados) ::close(fd);
  // All eight records arrive, so connections that came during the shortage were kept waiting and
  // not lost.
  if (!esperarHasta([&] { return visto->registros == pendientes; }, 20s)) fallar("no se atendió a los que esperaban");
  // One more visitor, which now finds free descriptors, shows that accepting goes on after the
  // backlog is served.
  const int siguientePar = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  visitar(siguientePar);
  if (!esperarHasta([&] { return visto->registros == pendientes + 1; }, 20s)) fallar("no se atendió al siguiente");

  const auto textos = registroDelSistema.textos();
  // The tries made during the pause above must not have repeated the line.
  if (std::count(textos.begin(), textos.end(), linea) != 1) fallar("líneas de espera: no una sola");
  if (visto->otrosEventos != 0) fallar("la escucha informó algo más que visores");
  std::_Exit(0);
}

TEST(Escucha, SinDescriptoresEsperaLoDiceUnaVezYAtiendeAlLiberarse) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "los sanitizadores necesitan descriptores libres para sus propias comprobaciones";
#endif
  // In this style the child runs the test binary afresh instead of going on from a bare fork, so
  // it does not inherit a process whose network threads are missing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The lowered limit, the alarm and the taken descriptors all stay in the child. Only its exit
  // code is checked, not what it printed.
  EXPECT_EXIT(agotarDescriptoresYLiberarlos(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
