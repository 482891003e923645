// A host's server and sessions against viewers built from the core library,
// over loopback: the handshake, the greeting, the loops that end a session,
// the take-over and the teardown.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <unistd.h>

#include <asio/post.hpp>

#include "Anfitrion/Pantallas/MonitoresFisicos.h"
#include "Anfitrion/Pantallas/PantallaVirtual.h"
#include "Anfitrion/Sesion/BloqueoLocal.h"
#include "Nucleo/Medios/SonidoDeLaMac.h"
#include "Plataforma/AppKit/Portapapeles.h"
#include "Plataforma/AppKit/RegistroDeVentanas.h"
#include "Plataforma/AppKit/Ventana.h"
#include "Plataforma/Captura/SimulacionDeCaptura.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Eventos/HistorialDeEventos.h"
#include "Plataforma/Eventos/TapDeEventos.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/IOKit/AsercionesDeEnergia.h"
#include "Plataforma/IOKit/RegistroIO.h"
#include "Plataforma/Pantallas/Pantallas.h"
#include "Plataforma/Servicios/Permisos.h"
#include "comun/AnfitrionDePrueba.h"
#include "comun/SDPDePrueba.h"
#include "comun/VisorDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using pruebas::AnfitrionDePrueba;
using pruebas::VisorDePrueba;
using Aviso = Servidor::Aviso;
using Tipo = Presentacion::Tipo;
using namespace std::chrono_literals;

// Offers and failures from the host are checked against this key, so it must come from the same
// code the test host starts with, or each esValida below that expects true would fail.
const auto llaveDelCodigo = CodigoDeEmparejamiento::llave("ABCD-EFGH");

// Counts matches by resuming one character after the start of the last one, so overlapping matches
// count too: "aa" is found twice in "aaa".
std::size_t cuenta(const std::string& texto, const std::string& patron) {
  std::size_t n = 0;
  for (auto p = texto.find(patron); p != std::string::npos; p = texto.find(patron, p + 1)) ++n;
  return n;
}

// What a step on the main thread returns, run from the test thread.
template <class F>
auto enPrincipal(F f) {
  // The inner call hands f to the main thread and the outer one holds the test thread until the
  // result is back. The tests use it to create displays and to read or fill the list of free ones.
  // It takes f by move, so what a lambda captured travels with it.
  return pl::ejecutarYEsperar([f = std::move(f)]() mutable { return pl::enPrincipal(std::move(f)); });
}

// The viewer leaves the way a closed app does: its peer connection closes
// (its channels with it); the session ends with one of the two reasons.
void irse(VisorDePrueba& visor) { visor.conexion->cerrar(); }
bool terminadaAlIrse(AnfitrionDePrueba& anfitrion) {
  // Closing the peer connection takes the channel and the connection down together, and the host
  // may notice either one first. Since a session logs a single reason, both have to be accepted
  // here.
  auto linea = anfitrion.esperarComienzo("La sesión terminó: ");
  return linea && (*linea == "La sesión terminó: el visor cerró el canal de control" ||
                   *linea == "La sesión terminó: la conexión se cayó o se cerró");
}

bool terminada(AnfitrionDePrueba& anfitrion, const std::string& motivo) {
  return anfitrion.esperarLinea("La sesión terminó: " + motivo);
}

// --- Handshake -----------------------------------------------------------------

TEST(ServidorIntegracion, CadaRegistroSeCompruebaAntesDeContestarlo) {
  // On the virtual clock, a record made 60 s before now is still 60 s old
  // when the host checks it, whatever second the real clock has reached.
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());

  {  // A valid greeting gets an offer of the host, signed with the code's key.
    VisorDePrueba visor(anfitrion.puerto());
    ASSERT_TRUE(visor.abrir());
    visor.enviar(visor.registro(Tipo::hola));
    auto oferta = visor.siguiente();
    ASSERT_TRUE(oferta);
    EXPECT_EQ(oferta->tipo, Tipo::oferta);
    EXPECT_EQ(oferta->nombre, "Mac de prueba");
    EXPECT_FALSE(oferta->motivo);
    // The date is taken from the same virtual clock the host signs with, so the age of the record
    // does not depend on how long the test has really been running.
    EXPECT_TRUE(oferta->esValida(llaveDelCodigo, pl::Reloj::fecha()));
    EXPECT_EQ(cuenta(oferta->sdp, "m=video "), 4u) << oferta->sdp;
    // Every screen offers HEVC 4:4:4, HEVC Main and H.264, in that order.
    for (const auto& seccion : pruebas::formatosDeVideo(oferta->sdp)) {
      std::vector<std::string> medios;
      for (const auto& f : seccion)
        if (f.nombre == "H265" || f.nombre == "H264") medios.push_back(f.nombre + " " + f.parametros);
      // Just the H265 and H264 entries were gathered, so other formats in the section, such as
      // retransmission, cannot upset the comparison. The vector keeps the order of the offer,
      // which makes this a check of the preference order as well.
      EXPECT_EQ(medios, (std::vector<std::string>{
                            "H265 level-id=156;profile-id=4;tier-flag=0;tx-mode=SRST",
                            "H265 level-id=156;profile-id=1;tier-flag=0;tx-mode=SRST",
                            "H264 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c34"}));
    }
  }
  {  // Exactly 60 s old still passes.
    VisorDePrueba visor(anfitrion.puerto());
    ASSERT_TRUE(visor.abrir());
    // The last argument is the age of the record. Dated 60 s back, this greeting also differs from
    // the one in the block above, so it is not taken for a repeat although the viewer has the same
    // name.
    visor.enviar(visor.registro(Tipo::hola, "", 60s));
    auto oferta = visor.siguiente();
    ASSERT_TRUE(oferta);
    EXPECT_EQ(oferta->tipo, Tipo::oferta);
  }
  {  // 61 s: refused, and the host ends the connection.
    VisorDePrueba visor(anfitrion.puerto());
    ASSERT_TRUE(visor.abrir());
    visor.enviar(visor.registro(Tipo::hola, "", 61s));
    auto r = visor.siguiente();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tipo, Tipo::rechazo);
    EXPECT_TRUE(visor.cerradoPorElAnfitrion());
  }
  {  // Another code: a refusal that reveals nothing, signed with neither key.
    VisorDePrueba::Opciones otro;
    otro.codigo = "WXYZ-2345";
    VisorDePrueba visor(anfitrion.puerto(), otro);
    ASSERT_TRUE(visor.abrir());
    visor.enviar(visor.registro(Tipo::hola));
    auto r = visor.siguiente();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tipo, Tipo::rechazo);
    // The refusal carries the name of the Mac but no session description and no reason, so a wrong
    // code cannot be told from another cause of refusal by its content.
    EXPECT_EQ(r->sdp, "");
    EXPECT_FALSE(r->motivo);
    EXPECT_EQ(r->nombre, "Mac de prueba");
    EXPECT_FALSE(r->esValida(llaveDelCodigo, pl::Reloj::fecha()));
    EXPECT_FALSE(r->esValida(CodigoDeEmparejamiento::llave("WXYZ-2345"), pl::Reloj::fecha()));
    EXPECT_TRUE(visor.cerradoPorElAnfitrion());
  }
  {  // An answer before any greeting is skipped; the connection stays usable.
    // (Another viewer: the same greeting signed in the same second would be
    // a repeat.)
    VisorDePrueba::Opciones otro;
    otro.nombre = "iPad sin saludo";
    VisorDePrueba visor(anfitrion.puerto(), otro);
    ASSERT_TRUE(visor.abrir());
    visor.enviar(visor.registro(Tipo::respuesta, "v=0\r\n"));
    // Silence is the expected result: neither an offer nor a refusal arrives within 300 ms. The
    // greeting sent next on the same connection shows that it was left open.
    EXPECT_FALSE(visor.siguiente(300ms));
    visor.enviar(visor.registro(Tipo::hola));
    auto oferta = visor.siguiente();
    ASSERT_TRUE(oferta);
    EXPECT_EQ(oferta->tipo, Tipo::oferta);
  }
  // Looks back over all the blocks: the valid greetings, the refusals and the skipped answer gave
  // the Mac's user no notice beyond the one that the host is listening. An offer alone does not
  // count as a connection.
  EXPECT_TRUE(std::ranges::none_of(anfitrion.avisos(), [](const Aviso& a) { return !a.como<Aviso::Escuchando>(); }));
}

TEST(ServidorIntegracion, SinPermisosElVisorRecibeElQueFaltaPrimero) {
  const std::string grabacion =
      "Falta el permiso de Grabación de pantalla en la Mac (Ajustes › Privacidad y seguridad).";
  const std::string accesibilidad = "Falta el permiso de Accesibilidad en la Mac (Ajustes › Privacidad y seguridad).";
  struct Caso {
    bool grabacion, accesibilidad;
    std::string texto;
  };
  AnfitrionDePrueba anfitrion;
  // With both permissions absent the screen recording text comes first. Accessibility is named
  // once recording is granted, so the viewer hears of one at a time.
  for (const auto& caso : {Caso{false, false, grabacion}, Caso{true, false, accesibilidad}}) {
    // The permissions change while the same host keeps running, so it has to look at them on each
    // greeting and not just when it starts.
    pl::Permisos::fijarGrabacionDePantalla(caso.grabacion);
    pl::Permisos::fijarAccesibilidad(caso.accesibilidad);
    VisorDePrueba::Opciones opciones;  // a viewer of its own per case: greetings are taken once
    // The two texts share their first 20 bytes, so the cut at 30 is what makes the names differ.
    // It also falls between characters: the accented letter of "Grabación" takes bytes 28 and 29,
    // and the "n" is byte 30.
    opciones.nombre = caso.texto.substr(0, 30);
    VisorDePrueba visor(anfitrion.puerto(), opciones);
    ASSERT_TRUE(visor.abrir());
    visor.enviar(visor.registro(Tipo::hola));
    auto r = visor.siguiente();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tipo, Tipo::falla);
    EXPECT_EQ(r->motivo, caso.texto);
    // Unlike a refusal, this record answers a viewer that has proved it knows the code, so it is
    // signed and the viewer can check that the reason comes from the host.
    EXPECT_TRUE(r->esValida(llaveDelCodigo, pl::Reloj::fecha()));
    EXPECT_TRUE(visor.cerradoPorElAnfitrion());
    EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Fallo{caso.texto}));
  }
}

TEST(ServidorIntegracion, UnaRespuestaQueWebRTCNoTomaLlegaComoFallaYNoDejaNadaEnMarcha) {
  AnfitrionDePrueba anfitrion;
  {
    VisorDePrueba visor(anfitrion.puerto());
    ASSERT_TRUE(visor.abrir());
    visor.enviar(visor.registro(Tipo::hola));
    ASSERT_TRUE(visor.siguiente());
    // The record itself is signed properly and follows a greeting, so it passes the host's own
    // checks. The failure has to come from WebRTC when it parses the description.
    visor.enviar(visor.registro(Tipo::respuesta, "v=0\r\nesto no es una respuesta\r\n"));
    auto r = visor.siguiente();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tipo, Tipo::falla);
    ASSERT_TRUE(r->motivo);
    // The rest of the message is WebRTC's own wording, so just its start is compared. The full
    // text received here is reused below to check the notice on the Mac.
    EXPECT_TRUE(r->motivo->starts_with("Failed to parse SessionDescription.")) << *r->motivo;
    EXPECT_TRUE(r->esValida(llaveDelCodigo, pl::Reloj::fecha()));
    EXPECT_TRUE(visor.cerradoPorElAnfitrion());
    // The Mac's user is told the same text.
    EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Fallo{*r->motivo}));
  }
  // Lets the teardown finish before counting. The checks that follow look for something absent and
  // would pass too early, or fail by chance, while work was still pending.
  anfitrion.asentar();
  EXPECT_EQ(anfitrion.cuantas("Cerrando la sesión"), 1u);
  EXPECT_TRUE(std::ranges::none_of(anfitrion.avisos(), [](const Aviso& a) { return a.como<Aviso::Conectado>(); }));
  EXPECT_TRUE(pl::AsercionesDeEnergia::vivas().empty());
  EXPECT_EQ(pl::SimulacionDeCaptura::flujosVivos(), 0);

  // The failed session is the current one only until the next viewer answers.
  VisorDePrueba::Opciones otro;
  otro.nombre = "iPad siguiente";
  // A different name keeps this greeting from matching the first one. The viewer then goes all the
  // way to a decoded frame, which shows that the failed session holds nothing the next one needs.
  VisorDePrueba siguiente(anfitrion.puerto(), otro);
  ASSERT_TRUE(siguiente.conectar());
  EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad siguiente"}));
  EXPECT_TRUE(siguiente.cuadros[0].sumidero.esperar(1, 10s));
}

// --- Connecting and the greeting ---------------------------------------------------

TEST(SesionIntegracion, UnSaludoValidoConectaYElVisorDecodificaLaPantalla) {
  AnfitrionDePrueba anfitrion;
  // The address sits in the parent of the entry named en0, so the host has to find the interface
  // by its name and then climb one level. The entry is added before the viewer connects because
  // the greeting carries the address.
  pl::RegistroIO::agregar({.propiedades = {{std::string(pl::claveDeNombreBSD), std::string("en0")}},
                           .padre = pl::PropiedadesIO{{std::string(pl::claveDeDireccionMAC),
                                                       std::vector<std::uint8_t>{0x3c, 0x22, 0xfb, 1, 2, 3}}}});
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));

  // The screen goes out once the first capture runs, at its pixel size.
  auto pantalla = visor.esperarMensaje<Mensaje::Pantalla>();
  ASSERT_TRUE(pantalla);
  EXPECT_EQ(*pantalla, (Mensaje::Pantalla{640, 400}));
  ASSERT_TRUE(visor.cuadros[0].sumidero.esperar(1, 10s));
  const auto llegada = visor.cuadros[0].sumidero.llegadas().back();
  EXPECT_EQ(llegada.ancho, 640);
  EXPECT_EQ(llegada.alto, 400);

  // The greeting, in its order, whatever the screen message did meanwhile.
  ASSERT_TRUE(visor.esperarMensaje<Mensaje::MasCapacidadesDelAnfitrion>());
  std::vector<Mensaje> saludo;
  // Screen, pointer and heartbeat messages come from watchers and timers that run on their own, so
  // they can fall anywhere among the greeting's messages. Dropping them leaves a sequence whose
  // order can be compared.
  for (const auto& m : visor.recibidos())
    if (!m.como<Mensaje::Pantalla>() && !m.como<Mensaje::FormaDelPuntero>() &&
        !m.como<Mensaje::PosicionDelPuntero>() && !m.como<Mensaje::Latido>())
      saludo.push_back(m);
  // Guards the slice below, which takes the second and third messages by position.
  ASSERT_GE(saludo.size(), 3u);
  const Mensaje direcciones = Mensaje::DireccionesFisicas{{{0x3c, 0x22, 0xfb, 1, 2, 3}}};
  const Mensaje mas = Mensaje::MasCapacidadesDelAnfitrion{7};
  EXPECT_EQ(saludo[0], Mensaje(Mensaje::CapacidadesDelAnfitrion{95}));
  // When "control" opens after connecting: the addresses, then the further
  // capabilities; when it was already open by then, the short form the
  // other way round.
  const std::vector resto(saludo.begin() + 1, saludo.begin() + 3);
  // Both orders are right, because the opening of "control" races with the end of the connecting
  // step. The capabilities come first either way, as the check above requires.
  EXPECT_TRUE(resto == (std::vector{direcciones, mas}) || resto == (std::vector{mas, direcciones}));
  // The pointer watcher tells where the pointer is on the captured screen.
  EXPECT_TRUE(visor.esperarMensaje<Mensaje::PosicionDelPuntero>());
}

TEST(SesionIntegracion, QuienRecibeElMicrofonoLoDiceEnSuCapacidad) {
  // Set before the host starts and before the viewer connects, so that the capabilities sent in
  // the greeting already reflect it.
  pl::PreferenciasDelUsuario::estandar().fijar("recibeMicrofono", true);
  AnfitrionDePrueba anfitrion;
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  auto capacidades = visor.esperarMensaje<Mensaje::CapacidadesDelAnfitrion>();
  // The preferences are shared by the whole process. Removing the entry before the next ASSERT
  // matters because a failed one returns at once and would leave it set for the tests that follow.
  pl::PreferenciasDelUsuario::estandar().quitar("recibeMicrofono");
  ASSERT_TRUE(capacidades);
  // The plain greeting above carries 95, and 95 + 128 = 223, so receiving the microphone adds one
  // bit and leaves the others as they were.
  EXPECT_EQ(capacidades->bits, 223);
}


// --- Take-over, replay, restart ---------------------------------------------------

TEST(ServidorIntegracion, ElUltimoEnResponderSeQuedaConLaMac) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  VisorDePrueba::Opciones a, b;
  a.nombre = "iPad A";
  b.nombre = "iPad B";
  VisorDePrueba primero(anfitrion.puerto(), a);
  ASSERT_TRUE(primero.conectar());
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad A"}));
  // Keeping the pointer also keeps the session object alive, so a new session cannot reuse its
  // address and the comparison further down tells the two apart.
  auto sesionA = anfitrion.sesion();

  VisorDePrueba segundo(anfitrion.puerto(), b);
  ASSERT_TRUE(segundo.conectar());
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad B"}));
  EXPECT_TRUE(primero.esperarMensaje<Mensaje::SesionTomada>());
  // A keeps its connection for 0.3 s after it was told.
  anfitrion.avanzar(290ms, 10ms);
  anfitrion.asentar();
  // At 290 ms the old session has not begun to close, and the next 10 ms complete the 0.3 s. The
  // delay gives the take-over message time to reach A before its channel goes.
  EXPECT_EQ(anfitrion.cuantas("Cerrando la sesión"), 0u);
  // A wait of 0 ms asks for the state as it is now, without giving the channel time to close.
  EXPECT_FALSE(primero.controlCerrado(0ms));
  anfitrion.avanzar(10ms);
  EXPECT_TRUE(primero.controlCerrado());
  // A did not close its own side, so its end is logged through the connection loop. That end comes
  // after the host has already closed the session, which is why the count of closings is checked
  // again.
  ASSERT_TRUE(terminada(anfitrion, "la conexión se cayó o se cerró"));
  anfitrion.asentar();

  // A's end was reported and closed nothing twice; B stays, and no one was
  // told the Mac is free.
  EXPECT_EQ(anfitrion.cuantas("Cerrando la sesión"), 1u);
  EXPECT_NE(anfitrion.sesion(), sesionA);
  // The notice of a free Mac belongs to the current session. A's late end must not send it while B
  // is connected, or the Mac's user would be told that no one is there.
  EXPECT_TRUE(std::ranges::none_of(anfitrion.avisos(), [](const Aviso& x) { return x.como<Aviso::Desconectado>(); }));
  anfitrion.avanzar(1s);  // B's first capture
  EXPECT_TRUE(segundo.esperarMensaje<Mensaje::Pantalla>());
  EXPECT_TRUE(segundo.cuadros[0].sumidero.esperar(1, 10s));
  EXPECT_FALSE(segundo.esperarMensaje<Mensaje::SesionTomada>(100ms));
}

TEST(ServidorIntegracion, UnaRespuestaRepetidaNoEchaAlVisor) {
  AnfitrionDePrueba anfitrion;
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
  auto sesion = anfitrion.sesion();
  // Taken after the notice of the connection, so whatever is added from here on comes from the
  // replay.
  const auto avisosAntes = anfitrion.avisos().size();

  // Someone who captured the answer replays it after a greeting of its own
  // (a captured greeting is refused already).
  VisorDePrueba::Opciones otro;
  otro.nombre = "Intruso";
  VisorDePrueba intruso(anfitrion.puerto(), otro);
  ASSERT_TRUE(intruso.abrir());
  intruso.enviar(intruso.registro(Tipo::hola));
  auto oferta = intruso.siguiente();
  ASSERT_TRUE(oferta);
  EXPECT_EQ(oferta->tipo, Tipo::oferta);
  // The records a viewer sent are kept in order: index 0 is the greeting and index 1 the answer.
  // The answer is signed with the right code and still fresh, so its repetition is what has to
  // give it away.
  intruso.enviar(visor.enviados.at(1));
  auto r = intruso.siguiente();
  ASSERT_TRUE(r);
  // The intruder had a greeting accepted and an offer pending, and even so the repeated answer is
  // refused and its connection closed.
  EXPECT_EQ(r->tipo, Tipo::rechazo);
  EXPECT_TRUE(intruso.cerradoPorElAnfitrion());

  anfitrion.asentar();
  // The same session object is still the current one. Together with the silence on the viewer's
  // side and the unchanged number of notices, it shows that the replay never started a take-over.
  EXPECT_EQ(anfitrion.sesion(), sesion);
  EXPECT_FALSE(visor.esperarMensaje<Mensaje::SesionTomada>(300ms));
  EXPECT_EQ(anfitrion.avisos().size(), avisosAntes);
}

TEST(ServidorIntegracion, UnReinicioCierraLosSaludosPendientesDelCodigoAnterior) {
  AnfitrionDePrueba anfitrion;
  VisorDePrueba viejo(anfitrion.puerto());
  ASSERT_TRUE(viejo.abrir());
  viejo.enviar(viejo.registro(Tipo::hola));
  auto oferta = viejo.siguiente();
  ASSERT_TRUE(oferta);
  // The answer is made while the host still runs, so it is complete and matches a real offer. What
  // makes it useless afterwards is the stop and not a defect of its own.
  const auto respuesta = viejo.responder(oferta->sdp);

  // The code changes: the server is stopped and another one takes over.
  anfitrion.detener();
  EXPECT_TRUE(viejo.cerradoPorElAnfitrion());
  viejo.enviar(viejo.registro(Tipo::respuesta, respuesta));
  // Empties the list so that the wait below can be met just by a notice given after the restart.
  anfitrion.vaciarAvisos();
  anfitrion.arrancar("WXYZ-2345");
  anfitrion.asentar();
  // The old answer must lead to no connection under the new code. The two checks after this one
  // cover what a half-started session would leave: a power assertion or a running capture.
  EXPECT_FALSE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}, 300ms));
  EXPECT_TRUE(pl::AsercionesDeEnergia::vivas().empty());
  EXPECT_EQ(pl::SimulacionDeCaptura::flujosVivos(), 0);

  VisorDePrueba::Opciones nuevo;
  nuevo.codigo = "WXYZ-2345";
  VisorDePrueba visor(anfitrion.puerto(), nuevo);
  ASSERT_TRUE(visor.conectar());
  EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
}

TEST(ServidorIntegracion, UnaSesionPendienteSeCierraUnaVezYNoTocaLaPiscina) {
  AnfitrionDePrueba anfitrion;
  // A display kept from an earlier session.
  auto guardada = enPrincipal([] {
    auto p = PantallaVirtual::crear(1, 60, 100, {1280, 800});
    PantallaVirtual::libres() = {p};
    return p;
  });
  ASSERT_TRUE(guardada);
  {
    VisorDePrueba visor(anfitrion.puerto());
    ASSERT_TRUE(visor.abrir());
    visor.enviar(visor.registro(Tipo::hola));
    ASSERT_TRUE(visor.siguiente());
    // The viewer leaves after the offer and before any answer, so the session that closes was
    // prepared but never became the current one.
    visor.canal->cerrar();
  }
  ASSERT_TRUE(anfitrion.esperarLinea("Cerrando la sesión"));
  anfitrion.asentar();
  EXPECT_EQ(anfitrion.cuantas("Cerrando la sesión"), 1u);
  // A session that never showed a display has none to give back. Treating its end as that of a
  // full session could empty or overwrite what an earlier one had saved.
  EXPECT_EQ(enPrincipal([] { return PantallaVirtual::libres(); }), std::vector{guardada});
}


// --- The loops that end a session, on the virtual clock -------------------------------

bool notoElLatido(const std::shared_ptr<SesionDelAnfitrion>& sesion) {
  // Polls for up to 1000 x 5 ms = 5 s of real time, as the heartbeat crosses a real channel while
  // the virtual clock stands still. The lock covers just the read and is released before each
  // sleep, so the session can set the flag.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard bloqueo(sesion->candado);
      if (sesion->visorConLatido) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(SesionIntegracion, SoloElVisorQueLateQuedaObligadoALatir) {
  struct Caso {
    const char* nombre;
    bool latido;       // the viewer sends one heartbeat at the start
    bool porEntrada;   // then only input on "entrada", every round
    std::chrono::seconds silencio;
    bool termina;
  };
  // The limit is exclusive: 12 s of silence pass and 14 s do not. A viewer that has sent no
  // heartbeat may stay silent for 60 s, and after the first one input alone does not stand in for
  // it, so the last case ends too.
  const Caso casos[] = {
      {"sin latido nunca", false, false, 60s, false},
      {"12 s justos", true, false, 12s, false},
      {"14 s", true, false, 14s, true},
      {"solo entrada", true, true, 14s, true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
    VisorDePrueba visor(anfitrion.puerto());
    ASSERT_TRUE(visor.conectar());
    ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
    auto sesion = anfitrion.sesion();
    if (caso.latido) {
      visor.enviarMensaje(Mensaje::Latido{});
      // The heartbeat has to be noted before the clock moves. Otherwise the rounds could pass with
      // the viewer not yet bound to the limit, and the cases that expect an end would fail by
      // chance.
      ASSERT_TRUE(notoElLatido(sesion));
    }
    // Goes in rounds of 2 s, so 12 s takes 6 rounds and 14 s takes 7. In the case with input, a
    // pointer move goes out before each of them.
    for (auto t = 0s; t < caso.silencio; t += 2s) {
      if (caso.porEntrada) visor.enviarPorEntrada(Mensaje::Raton{EventoDeRaton::Mover{0.5f, 0.5f}});
      anfitrion.avanzar(2s);
    }
    anfitrion.asentar();
    const bool termino = anfitrion.cuantas("La sesión terminó: el visor no mandó nada en 12 s") == 1;
    EXPECT_EQ(termino, caso.termina);
    // When an end is expected the notice has up to 5 s to arrive. In the other cases the host is
    // already settled, so 10 ms is enough to see that there is none.
    EXPECT_EQ(anfitrion.esperarAviso(Aviso::Desconectado{}, caso.termina ? 5s : 10ms), caso.termina);
    // The host beats every 2 s while "control" is open.
    if (!caso.termina) {
      EXPECT_TRUE(visor.esperarMensaje<Mensaje::Latido>());
    }
  }
}

TEST(SesionIntegracion, UnaConexionQueNoLlegaTerminaALos30Segundos) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.abrir());
  visor.enviar(visor.registro(Tipo::hola));
  auto oferta = visor.siguiente();
  ASSERT_TRUE(oferta);
  // The viewer answers and is gone before any check: nothing will connect.
  auto respuesta = std::regex_replace(visor.responder(oferta->sdp), std::regex("a=candidate:[^\r]*\r\n"), "");
  // The answer was built first, because it needs a live connection. With its candidates cut out
  // and the peer closed, the host has no address to try.
  visor.conexion->cerrar();
  visor.enviar(visor.registro(Tipo::respuesta, respuesta));
  // The notice comes when the answer is taken and not when the peers are linked. From here on the
  // session is current and keeps the Mac awake, which is why a connection that does not arrive
  // needs a time limit.
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
  EXPECT_FALSE(pl::AsercionesDeEnergia::vivas().empty());

  // 29.9 s leave the session running and 0.1 s more complete the 30 s, so the pair of checks pins
  // the limit from both sides.
  anfitrion.avanzar(29900ms);
  anfitrion.asentar();
  EXPECT_EQ(anfitrion.cuantas("La sesión terminó: la conexión no llegó a conectarse en 30 s"), 0u);
  anfitrion.avanzar(100ms);
  EXPECT_TRUE(terminada(anfitrion, "la conexión no llegó a conectarse en 30 s"));
  EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Desconectado{}));
  anfitrion.asentar();
  // A viewer that never arrived must not keep the Mac awake.
  EXPECT_TRUE(pl::AsercionesDeEnergia::vivas().empty());
}

TEST(SesionIntegracion, UnVisorQueDesapareceTieneDiezSegundosParaVolver) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
  // The capture starts after a delay on the virtual clock. One live stream before the viewer
  // vanishes is what gives meaning to the zero at the end.
  anfitrion.avanzar(1s);  // the first capture
  anfitrion.asentar();
  ASSERT_EQ(pl::SimulacionDeCaptura::flujosVivos(), 1);

  visor.desaparecer();
  // State 3 is the disconnected one. WebRTC needs real time to notice the loss, hence the long
  // wait; the test does not move the virtual clock meanwhile, so the 10 s of grace are measured
  // from this point.
  ASSERT_TRUE(anfitrion.esperarLinea("Estado de la conexión: 3", 30s));
  anfitrion.avanzar(9900ms);
  anfitrion.asentar();
  EXPECT_EQ(anfitrion.cuantas("La sesión terminó: la conexión no volvió en 10.0 seconds"), 0u);
  anfitrion.avanzar(100ms);
  EXPECT_TRUE(terminada(anfitrion, "la conexión no volvió en 10.0 seconds"));
  EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Desconectado{}));
  anfitrion.asentar();
  // Closed exactly once, although the connection may still change state after the grace has ended
  // the session.
  EXPECT_EQ(anfitrion.cuantas("Cerrando la sesión"), 1u);
  EXPECT_TRUE(pl::AsercionesDeEnergia::vivas().empty());
  EXPECT_EQ(pl::SimulacionDeCaptura::flujosVivos(), 0);
  // No watcher, loop or capture timer is left behind.
  EXPECT_EQ(anfitrion.reloj->temporizadoresPendientes(), 0u);
}

TEST(SesionIntegracion, ElVisorQueCierraControlTerminaLaSesion) {
  AnfitrionDePrueba anfitrion;
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
  // Just this channel is closed and the peer connection stays up, so one reason is possible here,
  // unlike when the whole viewer leaves.
  visor.control->cerrar();
  EXPECT_TRUE(terminada(anfitrion, "el visor cerró el canal de control"));
  EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Desconectado{}));
}


// --- Teardown --------------------------------------------------------------------

TEST(SesionIntegracion, AlIrseElVisorNadaQuedaPulsadoNiEncendido) {
  AnfitrionDePrueba anfitrion;
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  // Input needs the session's injector, so the test waits for a session that has one before it
  // sends a key or a button.
  ASSERT_TRUE(anfitrion.sesionConInyector());
  visor.enviarPorEntrada(Mensaje::Tecla{EventoDeTecla{4, true, {}}});  // "a"
  visor.enviarPorEntrada(Mensaje::Raton{EventoDeRaton::Boton{BotonDeRaton::izquierdo, true, 0.5f, 0.5f, 0}});
  // Waits up to 2000 x 5 ms = 10 s for both presses to be registered. Leaving earlier could end
  // the session with nothing held down, and the test would then prove nothing.
  for (int i = 0; i < 2000 && (pl::HistorialDeEventos::teclasAbajo().empty() ||
                               pl::HistorialDeEventos::botonesAbajo().empty());
       ++i)
    std::this_thread::sleep_for(5ms);
  // The viewer's key 4 and the Mac's key code 0 are both "a", in two different numberings. The log
  // line checked below uses the Mac's one.
  ASSERT_EQ(pl::HistorialDeEventos::teclasAbajo(), std::vector<pl::CodigoDeTecla>{0});
  ASSERT_EQ(pl::HistorialDeEventos::botonesAbajo(), std::vector<std::uint32_t>{0});
  // Marks the place in the history after both presses, so the events read from there belong to the
  // teardown.
  const auto marca = pl::HistorialDeEventos::ultimaSecuencia();

  irse(visor);
  ASSERT_TRUE(terminadaAlIrse(anfitrion));
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Desconectado{}));
  anfitrion.asentar();
  EXPECT_EQ(anfitrion.cuantas("Teclas soltadas al terminar: [0]"), 1u);
  EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());
  std::vector<pl::TipoDeEvento> tipos;
  // An empty set of held keys is not enough. The releases themselves must appear in the history,
  // since they are what other programs on the Mac would see.
  for (const auto& e : pl::HistorialDeEventos::desde(marca)) tipos.push_back(e.evento.tipo());
  EXPECT_NE(std::ranges::find(tipos, pl::TipoDeEvento::teclaArriba), tipos.end());
  EXPECT_NE(std::ranges::find(tipos, pl::TipoDeEvento::izquierdoArriba), tipos.end());
  EXPECT_TRUE(pl::AsercionesDeEnergia::vivas().empty());
  EXPECT_EQ(pl::SimulacionDeCaptura::flujosVivos(), 0);
}

// The privacy curtain's windows on screen.
std::vector<pl::VentanaEnPantalla> cortinas() {
  std::vector<pl::VentanaEnPantalla> v;
  // A curtain is recognised by being on screen at the shield level, so windows of another level or
  // hidden ones do not count.
  for (const auto& w : pl::RegistroDeVentanas::ventanas())
    if (w.enPantalla && w.nivel == pl::nivelDeBlindaje()) v.push_back(w);
  return v;
}

TEST(SesionIntegracion, UnaSesionPrivadaDejaLaMacBloqueadaAntesDeLevantarLaCortina) {
  // The second round is the control: without privacy there is no event tap, no curtain and, when
  // the viewer leaves, no screen lock.
  for (const bool privada : {true, false}) {
    SCOPED_TRACE(privada ? "privada" : "sin privacidad");
    AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
    VisorDePrueba visor(anfitrion.puerto());
    ASSERT_TRUE(visor.conectar());
    ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
    auto sesion = anfitrion.sesion();
    if (privada) {
      Preferencias p;
      p.privacidad = true;
      visor.enviarMensaje(Mensaje::Preferencias{p});
      ASSERT_TRUE(anfitrion.esperarLinea("Modo de privacidad: teclado y ratón de esta Mac bloqueados"));
      // The log line tells that the input is blocked. Settling after it lets the rest of the
      // privacy mode finish before the curtain is counted.
      anfitrion.asentar();
    }
    ASSERT_EQ(pl::TapDeEventos::vivos().size(), privada ? 1u : 0u);
    ASSERT_EQ(cortinas().size(), privada ? 1u : 0u);

    irse(visor);
    ASSERT_TRUE(anfitrion.esperarLinea("Cerrando la sesión"));
    // Settles without moving the clock, which holds the session at the point where the screen is
    // locked and the wait before lifting the curtain has not passed.
    anfitrion.asentar();
    const auto bloqueo = pl::HistorialDeEventos::pantallaBloqueada();
    ASSERT_EQ(bloqueo.has_value(), privada);
    // Without privacy the absence of a lock was all there was to check.
    if (!privada) continue;
    // Locked while the input lock and the curtain still stand.
    EXPECT_EQ(pl::TapDeEventos::vivos().size(), 1u);
    EXPECT_EQ(cortinas().size(), 1u);
    EXPECT_EQ(anfitrion.cuantas("Modo de privacidad: teclado y ratón de esta Mac libres"), 0u);
    const auto entradas = pl::HistorialDeEventos::entradas();
    // The lock is known by its sequence number in the history, which leads back to the key event
    // that caused it.
    auto tecla = std::ranges::find_if(entradas, [&](const auto& e) { return e.secuencia == *bloqueo; });
    ASSERT_NE(tecla, entradas.end());
    EXPECT_EQ(tecla->evento.tecla(), 12);
    EXPECT_EQ(tecla->evento.banderas(), 0x140000u);
    // The key comes from this very process and is delivered while the tap that blocks the local
    // keyboard still stands. If the block swallowed it as well, the curtain would rise on an
    // unlocked Mac.
    EXPECT_EQ(tecla->evento.campo(pl::CampoDeEvento::pidDeOrigen), ::getpid());
    EXPECT_EQ(tecla->destino, pl::DestinoDelEvento::entregado);

    // The curtain and the input block are lifted once this wait is over. The single log line shows
    // that they were released once, and the last check that the keys of the lock were released
    // too.
    anfitrion.avanzar(800ms);
    anfitrion.asentar();
    EXPECT_EQ(anfitrion.cuantas("Modo de privacidad: teclado y ratón de esta Mac libres"), 1u);
    EXPECT_TRUE(pl::TapDeEventos::vivos().empty());
    EXPECT_TRUE(cortinas().empty());
    EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());
  }
}

TEST(SesionIntegracion, AlTerminarLasPantallasVirtualesSeGuardanSoloSiElVisorLoPidio) {
  for (const bool conservar : {true, false}) {
    SCOPED_TRACE(conservar ? "conservar" : "no conservar");
    AnfitrionDePrueba anfitrion;
    VisorDePrueba visor(anfitrion.puerto());
    ASSERT_TRUE(visor.conectar());
    auto sesion = anfitrion.sesionConInyector();
    ASSERT_TRUE(sesion);
    auto pantallas = enPrincipal([sesion] {
      // The main screen and the extras 0 and 2 get a display, while extra 1 stays without one, so
      // the teardown has to pass over an empty slot in the middle.
      sesion->pantallaVirtual = PantallaVirtual::crear(1, 60, 100, {1280, 800});
      sesion->extras[0]->pantallaVirtual = PantallaVirtual::crear(1, 60, 100, {1024, 768});
      sesion->extras[2]->pantallaVirtual = PantallaVirtual::crear(1, 60, 100, {800, 600});
      return std::vector{sesion->pantallaVirtual, sesion->extras[0]->pantallaVirtual,
                         sesion->extras[2]->pantallaVirtual};
    });
    {
      // The settings are shared with the session's own tasks, so they are changed under its lock.
      // The bit stands for the viewer's request to keep the displays.
      std::lock_guard bloqueo(sesion->candado);
      sesion->ajustesDePantalla.bits = conservar ? BitDeAjustesDePantalla::conservarPantallas : 0;
    }
    // Weak pointers let the test see later whether the displays were destroyed without keeping
    // them alive itself.
    std::vector<std::weak_ptr<PantallaVirtual>> debiles(pantallas.begin(), pantallas.end());
    // Drops the test's hold on the session, so that it can go away, along with the displays it
    // refers to, once the viewer has left.
    sesion.reset();

    irse(visor);
    ASSERT_TRUE(terminadaAlIrse(anfitrion));
    anfitrion.asentar();
    const auto libres = enPrincipal([] { return PantallaVirtual::libres(); });
    if (conservar) {
      // Compared as lists, so the order counts as well: the main display first and then the extras
      // by their index.
      EXPECT_EQ(libres, pantallas);
    } else {
      EXPECT_TRUE(libres.empty());
      // The test's own pointers have to go before the check. If one of the weak pointers still
      // finds its display after settling, something on the host is holding on to it.
      pantallas.clear();
      anfitrion.asentar();
      for (const auto& d : debiles) EXPECT_TRUE(d.expired());
    }
  }
}

TEST(SesionIntegracion, UnCierreMientrasConectaNoDejaNadaEnMarcha) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.abrir());
  visor.enviar(visor.registro(Tipo::hola));
  auto oferta = visor.siguiente();
  ASSERT_TRUE(oferta);
  auto respuesta = visor.responder(oferta->sdp);

  // The main thread is busy when the session wants to start its watchers.
  std::promise<void> soltar;
  auto suelto = soltar.get_future().share();
  asio::post(pl::hiloPrincipal(), [suelto] { suelto.wait(); });
  visor.enviar(visor.registro(Tipo::respuesta, respuesta));
  std::shared_ptr<SesionDelAnfitrion> sesion;
  // Waits up to 10 s for the session to be current and to have its terminar callback, the sign
  // that connecting has begun. The lock is taken inside the loop body and is gone before each
  // sleep.
  for (int i = 0; i < 2000; ++i) {
    if ((sesion = anfitrion.sesion())) {
      std::lock_guard bloqueo(sesion->candado);
      if (sesion->terminar) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(sesion);
  // A short real wait for the session to get as far as the blocked main thread. No state shows
  // that moment, so it cannot be polled.
  std::this_thread::sleep_for(50ms);
  // The stop runs while the main thread is still held, because the promise is fulfilled on the
  // next line. If detener waited for the main thread, the test would hang here.
  anfitrion.detener();
  soltar.set_value();
  anfitrion.asentar();

  // The work queued for the main thread now runs on a session that is already closed. It must
  // notice that and start neither the watchers nor the capture, and no connection may be
  // announced.
  EXPECT_FALSE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}, 200ms));
  EXPECT_TRUE(pl::AsercionesDeEnergia::vivas().empty());
  EXPECT_EQ(pl::SimulacionDeCaptura::flujosVivos(), 0);
  // No watcher ticks on: whatever one-shot wait was still due has passed.
  anfitrion.avanzar(5s);
  anfitrion.asentar();
  EXPECT_EQ(anfitrion.reloj->temporizadoresPendientes(), 0u);
  // The fields are read under the session's lock, like everywhere else in these tests. Each one is
  // something a late start would have filled in: tasks, watchers, the power assertion or a pending
  // capture.
  std::lock_guard bloqueo(sesion->candado);
  EXPECT_TRUE(sesion->tareas.empty());
  EXPECT_FALSE(sesion->vigias);
  EXPECT_FALSE(sesion->vigiaDelPuntero);
  EXPECT_FALSE(sesion->despierta);
  EXPECT_FALSE(sesion->recaptura.valida());
}

// --- Watchers over the real channel --------------------------------------------------

TEST(SesionIntegracion, ElPortapapelesLlegaPorControlYUnTextoDemasiadoGrandeNoLoCierra) {
  AnfitrionDePrueba anfitrion;
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  // Waiting for the screen message makes sure the session is fully running, so that the copy below
  // happens with the clipboard watcher in place.
  ASSERT_TRUE(visor.esperarMensaje<Mensaje::Pantalla>());

  pl::Portapapeles::copiarTexto("hola desde la Mac");
  auto texto = visor.esperarMensaje<Mensaje::Portapapeles>();
  ASSERT_TRUE(texto);
  EXPECT_EQ(texto->texto, "hola desde la Mac");

  // Larger than WebRTC's peers take in one message.
  const auto maximo = visor.control->maximoDeMensaje();
  ASSERT_TRUE(maximo);
  // One character over the limit. The log gives one byte more than the text has, as the message
  // adds a byte of its own: with a limit of 1000, the text has 1001 bytes and the message 1002.
  pl::Portapapeles::copiarTexto(std::string(*maximo + 1, 'x'));
  ASSERT_TRUE(anfitrion.esperarLinea("Portapapeles: el texto copiado ocupa " + std::to_string(*maximo + 2) +
                                     " bytes y el visor admite hasta " + std::to_string(*maximo) +
                                     " por mensaje; no se manda"));
  // Copied once the log shows that the large text was dropped, so the watcher sees each one as a
  // separate change.
  pl::Portapapeles::copiarTexto("después");
  // Waits for the second clipboard message. The list built afterwards would show the large text
  // between the two if any of it had been sent.
  ASSERT_TRUE(visor.mensajes->esperar([](const std::vector<Mensaje>& v) {
    return std::ranges::count_if(v, [](const Mensaje& m) { return m.como<Mensaje::Portapapeles>() != nullptr; }) == 2;
  }));
  std::vector<std::string> textos;
  for (const auto& m : visor.recibidos())
    if (auto p = m.como<Mensaje::Portapapeles>()) textos.push_back(p->texto);
  EXPECT_EQ(textos, (std::vector<std::string>{"hola desde la Mac", "después"}));
  // Sending a message over the limit could close the channel and end the session with it. The open
  // channel and the absent log line show that the text was held back before it was sent.
  EXPECT_TRUE(visor.control->abierto());
  EXPECT_EQ(anfitrion.cuantas("La sesión terminó: el visor cerró el canal de control"), 0u);
}


// --- Display state shared by overlapping sessions --------------------------------

TEST(ServidorIntegracion, LasSesionesQueSeVanNoTocanLasPantallasDeLaActual) {
  AnfitrionDePrueba anfitrion(AnfitrionDePrueba::conRelojVirtual());
  const auto fisica = anfitrion.pantalla;
  VisorDePrueba::Opciones a, b;
  a.nombre = "iPad A";
  b.nombre = "iPad B";
  VisorDePrueba primero(anfitrion.puerto(), a);
  ASSERT_TRUE(primero.conectar());
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad A"}));
  // Lets A's capture start on the physical screen before its virtual display is put in place.
  anfitrion.avanzar(500ms);  // A's first capture
  auto sesionA = anfitrion.sesion();
  // A shows a virtual display it asked to keep for the next session.
  auto deA = enPrincipal([sesionA] {
    sesionA->pantallaVirtual = PantallaVirtual::crear(1, 60, 100, {1280, 800});
    return sesionA->pantallaVirtual;
  });
  ASSERT_TRUE(deA);
  {
    std::lock_guard bloqueo(sesionA->candado);
    // With this bit A's close has a display to save, so the test sees it act on the pool while it
    // must leave the monitors alone.
    sesionA->ajustesDePantalla.bits = BitDeAjustesDePantalla::conservarPantallas;
  }
  sesionA.reset();

  // B takes over and switches the Mac's monitors off for its own display,
  // while A's close still waits.
  VisorDePrueba segundo(anfitrion.puerto(), b);
  ASSERT_TRUE(segundo.conectar());
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad B"}));
  auto sesionB = anfitrion.sesion();
  auto deB = enPrincipal([sesionB] {
    sesionB->pantallaVirtual = PantallaVirtual::crear(1, 60, 100, {1024, 768});
    return sesionB->pantallaVirtual;
  });
  ASSERT_TRUE(deB);
  // The new display needs this time to come online. The 200 ms stay under the 0.3 s that A keeps
  // its connection, so both sessions exist during the next steps.
  anfitrion.avanzar(200ms);  // online
  ASSERT_TRUE(pl::Pantallas::estaEnLinea(deB->id()));
  // The identifier is passed in because the monitors are switched off in favour of that display.
  // The work runs on the main thread, like the creation of the display.
  enPrincipal([sesionB, id = deB->id()] { sesionB->apagarOEspejarMonitores(id); });
  ASSERT_FALSE(pl::SimulacionDePantallas::habilitada(fisica));
  EXPECT_EQ(anfitrion.cuantas("Cerrando la sesión"), 0u);

  // A closes 0.3 s after the take-over and reports its end.
  anfitrion.avanzar(500ms);
  ASSERT_TRUE(terminada(anfitrion, "la conexión se cayó o se cerró"));
  anfitrion.asentar();
  EXPECT_EQ(anfitrion.cuantas("Cerrando la sesión"), 1u);
  // A saved its own display in the pool and nothing else. B's is still in use and must not be
  // there.
  EXPECT_EQ(enPrincipal([] { return PantallaVirtual::libres(); }), std::vector{deA});
  EXPECT_FALSE(pl::SimulacionDePantallas::habilitada(fisica));
  // The record of switched-off monitors must outlast A's close as well, since it lists what has to
  // be switched on again later.
  EXPECT_EQ(MonitoresFisicos::apagadosAnotados(), std::vector<pl::IdDePantalla>{fisica});

  // A viewer that greets and goes before answering leaves them alone too.
  {
    VisorDePrueba tercero(anfitrion.puerto());
    ASSERT_TRUE(tercero.abrir());
    tercero.enviar(tercero.registro(Tipo::hola));
    ASSERT_TRUE(tercero.siguiente());
    tercero.canal->cerrar();
  }
  // The text of the line is ignored and the condition looks at the total: the second closing is
  // the one of the third viewer, after A's.
  ASSERT_TRUE(anfitrion.esperarLineaQue(
      [&](const std::string&) { return anfitrion.cuantas("Cerrando la sesión") == 2; }, 10s));
  anfitrion.asentar();
  EXPECT_EQ(enPrincipal([] { return PantallaVirtual::libres(); }), std::vector{deA});
  EXPECT_FALSE(pl::SimulacionDePantallas::habilitada(fisica));
  EXPECT_EQ(MonitoresFisicos::apagadosAnotados(), std::vector<pl::IdDePantalla>{fisica});
  // The third viewer never answered, so it took the place of no one and B's session is still the
  // current one.
  EXPECT_EQ(anfitrion.sesion(), sesionB);

  // B's own end brings them back.
  irse(segundo);
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Desconectado{}));
  // Gives the teardown and the monitors their time on the virtual clock. The switch back on
  // belongs to the end of the session that is current, and it clears the record too.
  anfitrion.avanzar(2s);
  anfitrion.asentar();
  EXPECT_TRUE(pl::SimulacionDePantallas::habilitada(fisica));
  EXPECT_TRUE(MonitoresFisicos::apagadosAnotados().empty());
}

}  // namespace
}  // namespace zv
