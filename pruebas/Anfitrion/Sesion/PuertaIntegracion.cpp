// The server's door against peers that do not know the pairing code, or that
// replay records seen on the network: how much a stranger may announce, how
// long it may wait, how many may wait, how long an offer waits for its
// answer, and which viewer the Mac's user is told is connected.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <asio/post.hpp>

#include "Nucleo/Red/Enmarcado.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Servicios/Permisos.h"
#include "comun/AnfitrionDePrueba.h"
#include "comun/ParCrudo.h"
#include "comun/ProcesosDePrueba.h"
#include "comun/VisorDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using pruebas::AnfitrionDePrueba;
using pruebas::esperarHasta;
using pruebas::ParCrudo;
using pruebas::VisorDePrueba;
using Aviso = Servidor::Aviso;
using Tipo = Presentacion::Tipo;
using namespace std::chrono_literals;

// No deadline of the door runs out unless the test moves the clock.
// A record signed with a code the host does not have.
Presentacion ajeno(std::string nombre = "Extraño") {
  return Presentacion::firmada(Tipo::hola, std::move(nombre), "", std::nullopt,
                               CodigoDeEmparejamiento::llave("WXYZ-2345"), pl::Reloj::fecha());
}

// A stranger that connects and waits until the server counts it.
ParCrudo extrano(AnfitrionDePrueba& anfitrion) {
  const auto antes = anfitrion.servidor->sinPresentarse();
  ParCrudo par(anfitrion.puerto());
  EXPECT_TRUE(par.conectado());
  EXPECT_TRUE(esperarHasta([&] { return anfitrion.servidor->sinPresentarse() > antes; }));
  return par;
}

// Opens the viewer's signalling connection, greets (with a new greeting
// unless one is given) and returns the host's reply.
std::optional<Presentacion> saludar(VisorDePrueba& visor, std::optional<Presentacion> hola = std::nullopt) {
  if (!visor.abrir()) return std::nullopt;
  visor.enviar(hola ? *hola : visor.registro(Tipo::hola));
  return visor.siguiente();
}

// The host refuses its record, which proves the connection was still open.
bool seguiaAbierto(ParCrudo& par) {
  if (!par.enviarRegistro(ajeno())) return false;
  auto r = par.leerRegistro();
  return r && r->tipo == Tipo::rechazo && par.esperarCierre(5s);
}

TEST(PuertaIntegracion, UnExtranoSoloPuedeAnunciarTramasPequenasHastaPresentarse) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  {  // A greeting is far smaller, even with a name of 2,000 characters of
     // three bytes each.
    VisorDePrueba::Opciones o;
    for (int i = 0; i < 2000; ++i) o.nombre += "名";
    VisorDePrueba visor(anfitrion.puerto(), o);
    auto oferta = saludar(visor);
    ASSERT_TRUE(oferta);
    EXPECT_EQ(oferta->tipo, Tipo::oferta);
  }
  {  // Exactly the limit is read whole: the record is checked and refused.
    auto registro = ajeno();
    registro.nombre.append(Servidor::longitudSinPresentarse - registro.json().size(), 'x');
    registro = Presentacion::firmada(Tipo::hola, registro.nombre, "", std::nullopt,
                                     CodigoDeEmparejamiento::llave("WXYZ-2345"), pl::Reloj::fecha());
    ASSERT_EQ(registro.json().size(), Servidor::longitudSinPresentarse);
    ParCrudo par(anfitrion.puerto());
    ASSERT_TRUE(par.enviarRegistro(registro));
    auto r = par.leerRegistro();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tipo, Tipo::rechazo);
  }
  // Announcing more ends the connection at the header, with no reply and
  // without waiting for the bytes: a full room of strangers that stop inside
  // their frames holds little.
  for (const std::uint32_t longitud :
       {Servidor::longitudSinPresentarse + 1, 64u * 1024, 1'000'000u, Enmarcado::longitudMaxima}) {
    SCOPED_TRACE(longitud);
    ParCrudo par(anfitrion.puerto());
    ASSERT_TRUE(par.enviarCabecera(longitud));
    EXPECT_TRUE(par.esperarCierre(10s));
    EXPECT_EQ(par.recibidos(), 0u);
  }
  {  // Once it has shown it knows the code, a viewer may send up to 32 MiB.
    VisorDePrueba visor(anfitrion.puerto());
    auto oferta = saludar(visor);
    ASSERT_TRUE(oferta && oferta->tipo == Tipo::oferta);
    visor.enviar(visor.registro(Tipo::hola, std::string(200 * 1024, 'v')));
    auto otra = visor.siguiente();
    ASSERT_TRUE(otra);
    EXPECT_EQ(otra->tipo, Tipo::oferta);
  }
  EXPECT_EQ(anfitrion.servidor->sinPresentarse(), 0u);
}

TEST(PuertaIntegracion, UnExtranoTieneDiezSegundosYUnaOfertaTreintaParaSuRespuesta) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  auto ocioso = extrano(anfitrion);
  auto otro = extrano(anfitrion);
  VisorDePrueba visor(anfitrion.puerto());
  auto oferta = saludar(visor);
  ASSERT_TRUE(oferta && oferta->tipo == Tipo::oferta);

  anfitrion.avanzar(9900ms);
  EXPECT_TRUE(seguiaAbierto(otro));
  anfitrion.avanzar(200ms);
  EXPECT_TRUE(ocioso.esperarCierre(10s));
  EXPECT_EQ(ocioso.recibidos(), 0u);
  EXPECT_EQ(anfitrion.servidor->sinPresentarse(), 0u);

  // The viewer got its offer and never answered: at 30 s its session ends
  // with its connection.
  anfitrion.avanzar(29900ms - 10100ms);
  anfitrion.asentar();
  EXPECT_EQ(anfitrion.cuantas("Cerrando la sesión"), 0u);
  anfitrion.avanzar(200ms);
  EXPECT_TRUE(visor.cerradoPorElAnfitrion());
  ASSERT_TRUE(anfitrion.esperarLinea("Cerrando la sesión"));
  anfitrion.asentar();
  EXPECT_EQ(anfitrion.cuantas("Cerrando la sesión"), 1u);
  EXPECT_TRUE(std::ranges::none_of(anfitrion.avisos(), [](const Aviso& a) { return !a.como<Aviso::Escuchando>(); }));
}

TEST(PuertaIntegracion, ConSesentaYCuatroEsperandoElMasAntiguoDejaSitioYUnVisorEntra) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  std::vector<ParCrudo> esperando;
  for (std::size_t i = 0; i < AnfitrionDePrueba::plazasDeLaSala; ++i) esperando.push_back(extrano(anfitrion));
  ASSERT_EQ(anfitrion.servidor->sinPresentarse(), AnfitrionDePrueba::plazasDeLaSala);

  ParCrudo uno(anfitrion.puerto());
  EXPECT_TRUE(esperando.front().esperarCierre(10s));
  EXPECT_EQ(esperando.front().recibidos(), 0u);
  EXPECT_TRUE(seguiaAbierto(esperando[1]));

  // A real viewer is not shut out by them either.
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
  EXPECT_LE(anfitrion.servidor->sinPresentarse(), AnfitrionDePrueba::plazasDeLaSala);
}

TEST(PuertaIntegracion, UnVisorQueAunNoSaludaNoCedeSuSitioAUnaInundacionDeOtraDireccion) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  // The viewer (from 127.0.0.1) is the oldest one waiting when strangers
  // from another address fill every place and keep coming.
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.abrir());
  ASSERT_TRUE(esperarHasta([&] { return anfitrion.servidor->sinPresentarse() == 1; }));
  std::vector<ParCrudo> inundacion;
  for (std::size_t i = 0; i < AnfitrionDePrueba::plazasDeLaSala + 10; ++i) {
    inundacion.emplace_back(anfitrion.puerto(), (127u << 24) | 2u);
    ASSERT_TRUE(inundacion.back().conectado());
  }
  // The address that holds the most gives way, its oldest first.
  for (std::size_t i = 0; i < 11; ++i) EXPECT_TRUE(inundacion[i].esperarCierre(10s)) << i;
  EXPECT_TRUE(seguiaAbierto(inundacion[11]));
  visor.enviar(visor.registro(Tipo::hola));
  auto oferta = visor.siguiente();
  ASSERT_TRUE(oferta);
  EXPECT_EQ(oferta->tipo, Tipo::oferta);
}

TEST(PuertaIntegracion, LosRegistrosDelAnfitrionDevueltosRecibenRechazo) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  // The host signs its offers and failures with the pairing key, and they
  // cross the network in clear: one seen there is sent back to it.
  VisorDePrueba visor(anfitrion.puerto());
  auto oferta = saludar(visor);
  ASSERT_TRUE(oferta && oferta->tipo == Tipo::oferta);
  const auto llave = CodigoDeEmparejamiento::llave("ABCD-EFGH");
  const auto delAnfitrion = [&](Tipo tipo, std::optional<std::string> motivo) {
    return Presentacion::firmada(tipo, "Mac de prueba", "", std::move(motivo), llave, pl::Reloj::fecha());
  };
  const std::vector<std::pair<std::string, Presentacion>> casos = {
      {"oferta", *oferta},
      {"falla", delAnfitrion(Tipo::falla, "Falta el permiso de Accesibilidad")},
      {"rechazo", delAnfitrion(Tipo::rechazo, std::nullopt)},
  };
  for (const auto& [que, registro] : casos) {
    SCOPED_TRACE(que);
    ParCrudo par(anfitrion.puerto());
    ASSERT_TRUE(par.enviarRegistro(registro));
    auto r = par.leerRegistro();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tipo, Tipo::rechazo);
    EXPECT_TRUE(par.esperarCierre(5s));
  }
  // Nor does a viewer send one on its own connection.
  visor.enviar(*oferta);
  auto r = visor.siguiente();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tipo, Tipo::rechazo);
  EXPECT_TRUE(visor.cerradoPorElAnfitrion());
  EXPECT_EQ(anfitrion.servidor->sinPresentarse(), 0u);
}

TEST(PuertaIntegracion, UnaRespuestaSinOfertaDejaAlExtranoComoEstaba) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  VisorDePrueba visor(anfitrion.puerto());
  // Sends a viewer's answer, signed with the code, and waits until the
  // host has taken it.
  const auto responder = [&](ParCrudo& par) {
    const auto antes = anfitrion.servidor->firmasRecordadas();
    EXPECT_TRUE(par.enviarRegistro(visor.registro(Tipo::respuesta, "v=0 " + std::to_string(antes))));
    EXPECT_TRUE(esperarHasta([&] { return anfitrion.servidor->firmasRecordadas() > antes; }));
  };
  {  // Its frames stay small...
    ParCrudo par(anfitrion.puerto());
    responder(par);
    ASSERT_TRUE(par.enviarCabecera(Servidor::longitudSinPresentarse + 1));
    EXPECT_TRUE(par.esperarCierre(10s));
    EXPECT_EQ(par.recibidos(), 0u);
  }
  ASSERT_TRUE(esperarHasta([&] { return anfitrion.servidor->sinPresentarse() == 0; }));
  {  // ...and its 10 s run on.
    auto par = extrano(anfitrion);
    responder(par);
    EXPECT_EQ(anfitrion.servidor->sinPresentarse(), 1u);
    anfitrion.avanzar(SalaDeEspera::plazo + 100ms);
    EXPECT_TRUE(par.esperarCierre(10s));
    EXPECT_EQ(par.recibidos(), 0u);
  }
  EXPECT_EQ(anfitrion.servidor->sinPresentarse(), 0u);
}

TEST(PuertaIntegracion, UnSaludoRepetidoRecibeRechazoYNingunaOferta) {
  AnfitrionDePrueba anfitrion;
  VisorDePrueba visor(anfitrion.puerto());
  const auto hola = visor.registro(Tipo::hola);
  auto oferta = saludar(visor, hola);
  ASSERT_TRUE(oferta && oferta->tipo == Tipo::oferta);

  {  // Seen on the network and replayed elsewhere.
    ParCrudo intruso(anfitrion.puerto());
    ASSERT_TRUE(intruso.enviarRegistro(hola));
    auto r = intruso.leerRegistro();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tipo, Tipo::rechazo);
    EXPECT_TRUE(intruso.esperarCierre(5s));
  }
  // Or on the same connection, back to back.
  visor.enviar(hola);
  auto r = visor.siguiente();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tipo, Tipo::rechazo);
  EXPECT_TRUE(visor.cerradoPorElAnfitrion());

  // A greeting of its own gets its offer.
  VisorDePrueba::Opciones deAna;
  deAna.nombre = "iPad de Ana";
  VisorDePrueba otra(anfitrion.puerto(), deAna);
  auto nueva = saludar(otra);
  ASSERT_TRUE(nueva);
  EXPECT_EQ(nueva->tipo, Tipo::oferta);
}

TEST(PuertaIntegracion, UnRegistroNoSeTomaDosVecesAunqueElRelojPaseDeSegundoEntreSusComprobaciones) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  Presentacion hola;
  {
    VisorDePrueba visor(anfitrion.puerto());
    hola = visor.registro(Tipo::hola);
    auto oferta = saludar(visor, hola);
    ASSERT_TRUE(oferta && oferta->tipo == Tipo::oferta);
  }
  // Its session gone, nothing else reads the clock.
  anfitrion.esperarLosDesmontajes();
  anfitrion.asentar();

  // Replayed in the last second it passes the time check, on a clock that
  // moves a second on at every reading.
  auto& reloj = *anfitrion.reloj;
  const auto ultimoSegundo = pl::Fecha(std::chrono::seconds(hola.hora + Presentacion::vigencia)) + 500ms;
  reloj.moverFecha(ultimoSegundo - pl::Reloj::fecha());
  reloj.alLeerLaFecha([&reloj] { reloj.moverFecha(1s); });
  ParCrudo intruso(anfitrion.puerto());
  ASSERT_TRUE(intruso.enviarRegistro(hola));
  auto r = intruso.leerRegistro();
  reloj.alLeerLaFecha(nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tipo, Tipo::rechazo);
  EXPECT_TRUE(intruso.esperarCierre(5s));
}

TEST(PuertaIntegracion, NingunRegistroSeTomaDosVecesNiAlLlenarseLasFirmas) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  VisorDePrueba visor(anfitrion.puerto());
  const auto hola = visor.registro(Tipo::hola);
  auto oferta = saludar(visor, hola);
  ASSERT_TRUE(oferta && oferta->tipo == Tipo::oferta);

  // A second later a viewer that knows the code sends record after record,
  // each signed anew, until the set is full of signatures that can still
  // come back: the next record is not taken.
  anfitrion.avanzar(1s);
  ParCrudo par(anfitrion.puerto());
  for (std::size_t i = 1; i < Servidor::maximoDeFirmas; ++i)
    ASSERT_TRUE(par.enviarRegistro(visor.registro(Tipo::respuesta, "registro " + std::to_string(i))));
  ASSERT_TRUE(par.enviarRegistro(visor.registro(Tipo::respuesta, "uno más")));
  auto r = par.leerRegistro(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tipo, Tipo::rechazo);
  EXPECT_TRUE(par.esperarCierre(5s));
  EXPECT_EQ(anfitrion.servidor->firmasRecordadas(), Servidor::maximoDeFirmas);

  // Neither the greeting taken first (the oldest held) nor one older than
  // every signature held is taken, however often it comes.
  const std::vector<std::pair<std::string, Presentacion>> casos = {
      {"el saludo tomado", hola},
      {"un saludo de hace 50 s", visor.registro(Tipo::hola, "", 50s)},
      {"un saludo nuevo", visor.registro(Tipo::hola, "nuevo")},
  };
  for (const auto& [que, registro] : casos) {
    for (int vez = 0; vez < 2; ++vez) {
      SCOPED_TRACE(que + " " + std::to_string(vez));
      ParCrudo otro(anfitrion.puerto());
      ASSERT_TRUE(otro.enviarRegistro(registro));
      auto respuesta = otro.leerRegistro();
      ASSERT_TRUE(respuesta);
      EXPECT_EQ(respuesta->tipo, Tipo::rechazo);
    }
  }

  // Once the records can no longer pass the time check, their places are
  // free again.
  anfitrion.avanzar(Presentacion::vigencia * 1s + 1s);
  ParCrudo luego(anfitrion.puerto());
  ASSERT_TRUE(luego.enviarRegistro(visor.registro(Tipo::hola, "luego")));
  auto nueva = luego.leerRegistro();
  ASSERT_TRUE(nueva);
  EXPECT_EQ(nueva->tipo, Tipo::oferta);
  EXPECT_EQ(anfitrion.servidor->firmasRecordadas(), 1u);
}

TEST(PuertaIntegracion, UnRegistroRechazadoTrasElSaludoCierraLaSesionPendiente) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  const auto llave = CodigoDeEmparejamiento::llave("ABCD-EFGH");
  struct Caso {
    std::string que;
    // The record sent once the offer came, from that offer and the greeting.
    std::function<Presentacion(const Presentacion& oferta, const Presentacion& hola)> registro;
  };
  const std::vector<Caso> casos = {
      {"su oferta devuelta", [](const Presentacion& oferta, const Presentacion&) { return oferta; }},
      {"una falla firmada con el código",
       [&](const Presentacion&, const Presentacion&) {
         return Presentacion::firmada(Tipo::falla, "iPad", "", "no", llave, pl::Reloj::fecha());
       }},
      {"su saludo repetido", [](const Presentacion&, const Presentacion& hola) { return hola; }},
      {"una respuesta de hace 61 s",
       [&](const Presentacion&, const Presentacion&) {
         return Presentacion::firmada(Tipo::respuesta, "iPad", "v=0", std::nullopt, llave,
                                      pl::Reloj::fecha() - std::chrono::seconds(61));
       }},
      {"una respuesta firmada con otro código",
       [](const Presentacion&, const Presentacion&) {
         return Presentacion::firmada(Tipo::respuesta, "iPad", "v=0", std::nullopt,
                                      CodigoDeEmparejamiento::llave("WXYZ-2345"), pl::Reloj::fecha());
       }},
  };
  std::size_t cierres = 0;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    // Greetings of another name each: two alike in one second are one.
    VisorDePrueba::Opciones opciones;
    opciones.nombre = caso.que;
    VisorDePrueba visor(anfitrion.puerto(), opciones);
    const auto hola = visor.registro(Tipo::hola);
    auto oferta = saludar(visor, hola);
    ASSERT_TRUE(oferta && oferta->tipo == Tipo::oferta);
    visor.enviar(caso.registro(*oferta, hola));
    auto r = visor.siguiente();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tipo, Tipo::rechazo);
    EXPECT_TRUE(visor.cerradoPorElAnfitrion());
    // Its session ends there, as at any other end of the handshake.
    ++cierres;
    EXPECT_TRUE(esperarHasta([&] { return anfitrion.cuantas("Cerrando la sesión") == cierres; }));
    EXPECT_TRUE(esperarHasta([&] { return anfitrion.servidor->ofertasSinRespuesta() == 0; }));
  }
  {  // A greeting while a permission has gone meanwhile ends it too.
    VisorDePrueba::Opciones opciones;
    opciones.nombre = "iPad sin permiso";
    VisorDePrueba visor(anfitrion.puerto(), opciones);
    auto oferta = saludar(visor);
    ASSERT_TRUE(oferta && oferta->tipo == Tipo::oferta);
    pl::Permisos::fijarAccesibilidad(false);
    visor.enviar(visor.registro(Tipo::hola, "otro"));
    auto r = visor.siguiente();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tipo, Tipo::falla);
    EXPECT_TRUE(esperarHasta([&] { return anfitrion.cuantas("Cerrando la sesión") == cierres + 1; }));
  }
  EXPECT_TRUE(esperarHasta([] { return SesionDelAnfitrion::vivas() == 0; }));
}

// Connections that greet and wait for their offers, signed with the code.
struct Saludos {
  explicit Saludos(AnfitrionDePrueba& a) : anfitrion(a) {}

  AnfitrionDePrueba& anfitrion;
  VisorDePrueba firmante{anfitrion.puerto()};
  std::vector<ParCrudo> pares;

  ParCrudo& saludar() {
    auto& par = pares.emplace_back(anfitrion.puerto());
    EXPECT_TRUE(par.enviarRegistro(firmante.registro(Tipo::hola, "saludo " + std::to_string(pares.size()))));
    return par;
  }
  // As many greetings as offers may wait, each answered with its offer.
  void llenar() {
    for (std::size_t i = 0; i < Servidor::maximoDeOfertas; ++i) {
      auto r = saludar().leerRegistro();
      ASSERT_TRUE(r && r->tipo == Tipo::oferta) << i;
    }
  }
  // Each from `desde` on has its offer or has been closed without one;
  // how many have their offers.
  std::size_t conOferta(std::size_t desde) {
    std::size_t ofertas = 0;
    for (std::size_t i = desde; i < pares.size(); ++i) {
      auto r = pares[i].leerRegistro(15s);
      if (r) {
        EXPECT_EQ(r->tipo, Tipo::oferta) << i;
        ++ofertas;
      } else {
        EXPECT_TRUE(pares[i].esperarCierre(15s)) << i;
        EXPECT_EQ(pares[i].recibidos(), 0u) << i;
      }
    }
    return ofertas;
  }
};

TEST(PuertaIntegracion, LasOfertasSinRespuestaTienenUnTopeYLaMasAntiguaCede) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  constexpr std::size_t tope = Servidor::maximoDeOfertas;
  Saludos saludos(anfitrion);
  ASSERT_NO_FATAL_FAILURE(saludos.llenar());
  EXPECT_EQ(anfitrion.servidor->ofertasSinRespuesta(), tope);
  EXPECT_EQ(SesionDelAnfitrion::vivas(), tope);

  // One more: the oldest gives way, its connection closed and its session
  // with it, and the others stay.
  auto r = saludos.saludar().leerRegistro();
  ASSERT_TRUE(r && r->tipo == Tipo::oferta);
  EXPECT_TRUE(saludos.pares[0].esperarCierre(10s));
  ASSERT_TRUE(anfitrion.esperarLinea("Cerrando la sesión"));
  EXPECT_TRUE(esperarHasta([&] { return SesionDelAnfitrion::vivas() == tope; }));
  EXPECT_EQ(anfitrion.servidor->ofertasSinRespuesta(), tope);

  // Many at once: each gets its offer or is closed, and as many sessions
  // as places are left.
  const std::size_t desde = saludos.pares.size();
  for (std::size_t i = 0; i < 3 * tope; ++i) saludos.saludar();
  EXPECT_GE(saludos.conOferta(desde), tope);
  EXPECT_TRUE(esperarHasta([&] { return SesionDelAnfitrion::vivas() == tope; }));
  EXPECT_EQ(anfitrion.servidor->ofertasSinRespuesta(), tope);

  // A viewer still gets in, and takes no place once it has answered.
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
  EXPECT_EQ(anfitrion.servidor->ofertasSinRespuesta(), tope - 1);
}

TEST(PuertaIntegracion, UnaRespuestaQueSeEstudiaMientrasSuOfertaCedeNoConectaNada) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  constexpr std::size_t tope = Servidor::maximoDeOfertas;
  Saludos saludos(anfitrion);
  ASSERT_NO_FATAL_FAILURE(saludos.llenar());
  anfitrion.asentar();

  // The oldest connection answers, and its handshake is held while it
  // checks the answer (the first to read the clock), before it takes over.
  const auto respuesta = saludos.firmante.registro(Tipo::respuesta, "v=0");
  std::promise<void> leyendo, sigue;
  auto seguir = sigue.get_future().share();
  std::atomic<bool> primera{true};
  anfitrion.reloj->alLeerLaFecha([&leyendo, &primera, seguir] {
    if (!primera.exchange(false)) return;
    leyendo.set_value();
    seguir.wait();
  });
  ASSERT_TRUE(saludos.pares[0].enviarRegistro(respuesta));
  leyendo.get_future().wait();

  // Meanwhile one more greeting: the oldest offer gives way and its
  // connection closes.
  saludos.saludar();
  EXPECT_TRUE(saludos.pares[0].esperarCierre(10s));
  sigue.set_value();
  anfitrion.reloj->alLeerLaFecha(nullptr);

  // The answer takes nothing over, and the newest greeting has its offer.
  auto r = saludos.pares[tope].leerRegistro();
  ASSERT_TRUE(r && r->tipo == Tipo::oferta);
  EXPECT_TRUE(esperarHasta([&] { return SesionDelAnfitrion::vivas() == tope; }));
  EXPECT_EQ(anfitrion.servidor->ofertasSinRespuesta(), tope);
  EXPECT_EQ(anfitrion.servidor->sesionActual(), nullptr);
  EXPECT_EQ(anfitrion.avisos(), std::vector<Aviso>{Aviso::Escuchando{}});
}

TEST(PuertaIntegracion, UnVisorReemplazadoMientrasConectabaNoSeAnunciaConectado) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  VisorDePrueba::Opciones a, b;
  a.nombre = "iPad A";
  b.nombre = "iPad B";
  VisorDePrueba primero(anfitrion.puerto(), a), segundo(anfitrion.puerto(), b);
  std::string respuestaA, respuestaB;
  for (auto [visor, respuesta] : {std::pair{&primero, &respuestaA}, std::pair{&segundo, &respuestaB}}) {
    auto oferta = saludar(*visor);
    ASSERT_TRUE(oferta && oferta->tipo == Tipo::oferta);
    *respuesta = visor->responder(oferta->sdp);
  }

  // The main thread is busy while both answers arrive: A takes over, then
  // B replaces A before A has finished connecting.
  std::promise<void> soltar;
  asio::post(pl::hiloPrincipal(), [suelto = soltar.get_future().share()] { suelto.wait(); });
  primero.enviar(primero.registro(Tipo::respuesta, respuestaA));
  ASSERT_TRUE(esperarHasta([&] { return anfitrion.sesion() != nullptr; }));
  const auto sesionA = anfitrion.sesion();
  segundo.enviar(segundo.registro(Tipo::respuesta, respuestaB));
  ASSERT_TRUE(esperarHasta([&] { return anfitrion.sesion() != sesionA; }));
  soltar.set_value();

  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad B"}));
  ASSERT_TRUE(segundo.esperarCanales());
  anfitrion.asentar();
  // A finished connecting too, but it was no longer the Mac's viewer.
  EXPECT_TRUE(sesionA->conectada());
  EXPECT_FALSE(anfitrion.esperarAviso(Aviso::Conectado{"iPad A"}, 100ms));
  EXPECT_EQ(anfitrion.avisos().back(), Aviso(Aviso::Conectado{"iPad B"}));
}

}  // namespace
}  // namespace zv
