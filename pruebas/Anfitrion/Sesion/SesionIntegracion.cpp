// A host's server and sessions against viewers built from the core library,
// over loopback: the handshake, the greeting, the loops that end a session,
// the take-over and the teardown.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>

#include "Anfitrion/Pantallas/PantallaVirtual.h"
#include "Anfitrion/Sesion/BloqueoLocal.h"
#include "Nucleo/Medios/SonidoDeLaMac.h"
#include "Plataforma/AppKit/Portapapeles.h"
#include "Plataforma/Captura/SimulacionDeCaptura.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Eventos/HistorialDeEventos.h"
#include "Plataforma/Eventos/TapDeEventos.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/IOKit/AsercionesDeEnergia.h"
#include "Plataforma/IOKit/RegistroIO.h"
#include "Plataforma/Servicios/Permisos.h"
#include "comun/AnfitrionDePrueba.h"
#include "comun/VisorDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using pruebas::AnfitrionDePrueba;
using pruebas::VisorDePrueba;
using Aviso = Servidor::Aviso;
using Tipo = Presentacion::Tipo;
using namespace std::chrono_literals;

const auto llaveDelCodigo = CodigoDeEmparejamiento::llave("ABCD-EFGH");

std::size_t cuenta(const std::string& texto, const std::string& patron) {
  std::size_t n = 0;
  for (auto p = texto.find(patron); p != std::string::npos; p = texto.find(patron, p + 1)) ++n;
  return n;
}

// What a step on the main thread returns, run from the test thread.
template <class F>
auto enPrincipal(F f) {
  return pl::ejecutarYEsperar([f = std::move(f)]() mutable { return pl::enPrincipal(std::move(f)); });
}

// The viewer leaves the way a closed app does: its peer connection closes.
void irse(VisorDePrueba& visor) { visor.conexion->cerrar(); }

bool terminada(AnfitrionDePrueba& anfitrion, const std::string& motivo) {
  return anfitrion.esperarLinea("La sesión terminó: " + motivo);
}

// --- Handshake -----------------------------------------------------------------

TEST(ServidorIntegracion, CadaRegistroSeCompruebaAntesDeContestarlo) {
  AnfitrionDePrueba anfitrion;

  {  // A valid greeting gets an offer of the host, signed with the code's key.
    VisorDePrueba visor(anfitrion.puerto());
    ASSERT_TRUE(visor.abrir());
    visor.enviar(visor.registro(Tipo::hola));
    auto oferta = visor.siguiente();
    ASSERT_TRUE(oferta);
    EXPECT_EQ(oferta->tipo, Tipo::oferta);
    EXPECT_EQ(oferta->nombre, "Mac de prueba");
    EXPECT_FALSE(oferta->motivo);
    EXPECT_TRUE(oferta->esValida(llaveDelCodigo, pl::Reloj::fecha()));
    EXPECT_EQ(cuenta(oferta->sdp, "m=video "), 4u) << oferta->sdp;
  }
  {  // Exactly 60 s old still passes.
    VisorDePrueba visor(anfitrion.puerto());
    ASSERT_TRUE(visor.abrir());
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
    EXPECT_EQ(r->sdp, "");
    EXPECT_FALSE(r->motivo);
    EXPECT_EQ(r->nombre, "Mac de prueba");
    EXPECT_FALSE(r->esValida(llaveDelCodigo, pl::Reloj::fecha()));
    EXPECT_FALSE(r->esValida(CodigoDeEmparejamiento::llave("WXYZ-2345"), pl::Reloj::fecha()));
    EXPECT_TRUE(visor.cerradoPorElAnfitrion());
  }
  {  // An answer before any greeting is skipped; the connection stays usable.
    VisorDePrueba visor(anfitrion.puerto());
    ASSERT_TRUE(visor.abrir());
    visor.enviar(visor.registro(Tipo::respuesta, "v=0\r\n"));
    EXPECT_FALSE(visor.siguiente(300ms));
    visor.enviar(visor.registro(Tipo::hola));
    auto oferta = visor.siguiente();
    ASSERT_TRUE(oferta);
    EXPECT_EQ(oferta->tipo, Tipo::oferta);
  }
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
  for (const auto& caso : {Caso{false, false, grabacion}, Caso{true, false, accesibilidad}}) {
    pl::Permisos::fijarGrabacionDePantalla(caso.grabacion);
    pl::Permisos::fijarAccesibilidad(caso.accesibilidad);
    VisorDePrueba visor(anfitrion.puerto());
    ASSERT_TRUE(visor.abrir());
    visor.enviar(visor.registro(Tipo::hola));
    auto r = visor.siguiente();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tipo, Tipo::falla);
    EXPECT_EQ(r->motivo, caso.texto);
    EXPECT_TRUE(r->esValida(llaveDelCodigo, pl::Reloj::fecha()));
    EXPECT_TRUE(visor.cerradoPorElAnfitrion());
    EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Fallo{caso.texto}));
  }
}

// --- Connecting and the greeting ---------------------------------------------------

TEST(SesionIntegracion, UnSaludoValidoConectaYElVisorDecodificaLaPantalla) {
  AnfitrionDePrueba anfitrion;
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
  for (const auto& m : visor.recibidos())
    if (!m.como<Mensaje::Pantalla>() && !m.como<Mensaje::FormaDelPuntero>() &&
        !m.como<Mensaje::PosicionDelPuntero>() && !m.como<Mensaje::Latido>())
      saludo.push_back(m);
  ASSERT_GE(saludo.size(), 3u);
  EXPECT_EQ(saludo[0], Mensaje(Mensaje::CapacidadesDelAnfitrion{95}));
  EXPECT_EQ(saludo[1], Mensaje(Mensaje::DireccionesFisicas{{{0x3c, 0x22, 0xfb, 1, 2, 3}}}));
  EXPECT_EQ(saludo[2], Mensaje(Mensaje::MasCapacidadesDelAnfitrion{7}));
  // The pointer watcher tells where the pointer is on the captured screen.
  EXPECT_TRUE(visor.esperarMensaje<Mensaje::PosicionDelPuntero>());
}

TEST(SesionIntegracion, QuienRecibeElMicrofonoLoDiceEnSuCapacidad) {
  pl::PreferenciasDelUsuario::estandar().fijar("recibeMicrofono", true);
  AnfitrionDePrueba anfitrion;
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  auto capacidades = visor.esperarMensaje<Mensaje::CapacidadesDelAnfitrion>();
  pl::PreferenciasDelUsuario::estandar().quitar("recibeMicrofono");
  ASSERT_TRUE(capacidades);
  EXPECT_EQ(capacidades->bits, 223);
}


// --- Take-over, replay, restart ---------------------------------------------------

TEST(ServidorIntegracion, ElUltimoEnResponderSeQuedaConLaMac) {
  AnfitrionDePrueba anfitrion;
  VisorDePrueba::Opciones a, b;
  a.nombre = "iPad A";
  b.nombre = "iPad B";
  VisorDePrueba primero(anfitrion.puerto(), a);
  ASSERT_TRUE(primero.conectar());
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad A"}));
  auto sesionA = anfitrion.sesion();

  VisorDePrueba segundo(anfitrion.puerto(), b);
  ASSERT_TRUE(segundo.conectar());
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad B"}));
  EXPECT_TRUE(primero.esperarMensaje<Mensaje::SesionTomada>());
  const auto tomada = std::chrono::steady_clock::now();
  EXPECT_TRUE(primero.controlCerrado());
  EXPECT_GE(std::chrono::steady_clock::now() - tomada, 200ms);
  ASSERT_TRUE(terminada(anfitrion, "la conexión se cayó o se cerró"));
  anfitrion.asentar();

  // A's end was reported and closed nothing twice; B stays, and no one was
  // told the Mac is free.
  EXPECT_EQ(anfitrion.cuantas("Cerrando la sesión"), 1u);
  EXPECT_NE(anfitrion.sesion(), sesionA);
  EXPECT_TRUE(std::ranges::none_of(anfitrion.avisos(), [](const Aviso& x) { return x.como<Aviso::Desconectado>(); }));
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
  const auto avisosAntes = anfitrion.avisos().size();

  // Someone who captured both records replays them on a connection of its own.
  VisorDePrueba intruso(anfitrion.puerto());
  ASSERT_TRUE(intruso.abrir());
  intruso.enviar(visor.enviados.at(0));
  auto oferta = intruso.siguiente();
  ASSERT_TRUE(oferta);
  EXPECT_EQ(oferta->tipo, Tipo::oferta);
  intruso.enviar(visor.enviados.at(1));
  auto r = intruso.siguiente();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tipo, Tipo::rechazo);
  EXPECT_TRUE(intruso.cerradoPorElAnfitrion());

  anfitrion.asentar();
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
  const auto respuesta = viejo.responder(oferta->sdp);

  // The code changes: the server is stopped and another one takes over.
  anfitrion.detener();
  EXPECT_TRUE(viejo.cerradoPorElAnfitrion());
  viejo.enviar(viejo.registro(Tipo::respuesta, respuesta));
  anfitrion.vaciarAvisos();
  anfitrion.arrancar("WXYZ-2345");
  anfitrion.asentar();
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
    visor.canal->cerrar();
  }
  ASSERT_TRUE(anfitrion.esperarLinea("Cerrando la sesión"));
  anfitrion.asentar();
  EXPECT_EQ(anfitrion.cuantas("Cerrando la sesión"), 1u);
  EXPECT_EQ(enPrincipal([] { return PantallaVirtual::libres(); }), std::vector{guardada});
}


// --- The loops that end a session, on the virtual clock -------------------------------

AnfitrionDePrueba::Opciones conRelojVirtual() {
  AnfitrionDePrueba::Opciones o;
  o.relojVirtual = true;
  return o;
}

bool notoElLatido(const std::shared_ptr<SesionDelAnfitrion>& sesion) {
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
  const Caso casos[] = {
      {"sin latido nunca", false, false, 60s, false},
      {"12 s justos", true, false, 12s, false},
      {"14 s", true, false, 14s, true},
      {"solo entrada", true, true, 14s, true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    AnfitrionDePrueba anfitrion(conRelojVirtual());
    VisorDePrueba visor(anfitrion.puerto());
    ASSERT_TRUE(visor.conectar());
    ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
    auto sesion = anfitrion.sesion();
    if (caso.latido) {
      visor.enviarMensaje(Mensaje::Latido{});
      ASSERT_TRUE(notoElLatido(sesion));
    }
    for (auto t = 0s; t < caso.silencio; t += 2s) {
      if (caso.porEntrada) visor.enviarPorEntrada(Mensaje::Raton{EventoDeRaton::Mover{0.5f, 0.5f}});
      anfitrion.avanzar(2s);
    }
    anfitrion.asentar();
    const bool termino = anfitrion.cuantas("La sesión terminó: el visor no mandó nada en 12 s") == 1;
    EXPECT_EQ(termino, caso.termina);
    EXPECT_EQ(anfitrion.esperarAviso(Aviso::Desconectado{}, caso.termina ? 5s : 10ms), caso.termina);
    // The host beats every 2 s while "control" is open.
    if (!caso.termina) EXPECT_TRUE(visor.esperarMensaje<Mensaje::Latido>());
  }
}

TEST(SesionIntegracion, UnaConexionQueNoLlegaTerminaALos30Segundos) {
  AnfitrionDePrueba anfitrion(conRelojVirtual());
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.abrir());
  visor.enviar(visor.registro(Tipo::hola));
  auto oferta = visor.siguiente();
  ASSERT_TRUE(oferta);
  // The viewer answers and is gone before any check: nothing will connect.
  auto respuesta = std::regex_replace(visor.responder(oferta->sdp), std::regex("a=candidate:[^\r]*\r\n"), "");
  visor.conexion->cerrar();
  visor.enviar(visor.registro(Tipo::respuesta, respuesta));
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
  EXPECT_FALSE(pl::AsercionesDeEnergia::vivas().empty());

  anfitrion.avanzar(29900ms);
  anfitrion.asentar();
  EXPECT_EQ(anfitrion.cuantas("La sesión terminó: la conexión no llegó a conectarse en 30 s"), 0u);
  anfitrion.avanzar(100ms);
  EXPECT_TRUE(terminada(anfitrion, "la conexión no llegó a conectarse en 30 s"));
  EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Desconectado{}));
  anfitrion.asentar();
  EXPECT_TRUE(pl::AsercionesDeEnergia::vivas().empty());
}

TEST(SesionIntegracion, UnVisorQueDesapareceTieneDiezSegundosParaVolver) {
  AnfitrionDePrueba anfitrion(conRelojVirtual());
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
  anfitrion.avanzar(1s);  // the first capture
  anfitrion.asentar();
  ASSERT_EQ(pl::SimulacionDeCaptura::flujosVivos(), 1);

  visor.desaparecer();
  ASSERT_TRUE(anfitrion.esperarLinea("Estado de la conexión: 3", 30s));
  anfitrion.avanzar(9900ms);
  anfitrion.asentar();
  EXPECT_EQ(anfitrion.cuantas("La sesión terminó: la conexión no volvió en 10.0 seconds"), 0u);
  anfitrion.avanzar(100ms);
  EXPECT_TRUE(terminada(anfitrion, "la conexión no volvió en 10.0 seconds"));
  EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Desconectado{}));
  anfitrion.asentar();
  EXPECT_EQ(anfitrion.cuantas("Cerrando la sesión"), 1u);
  EXPECT_TRUE(pl::AsercionesDeEnergia::vivas().empty());
  EXPECT_EQ(pl::SimulacionDeCaptura::flujosVivos(), 0);
}

TEST(SesionIntegracion, ElVisorQueCierraControlTerminaLaSesion) {
  AnfitrionDePrueba anfitrion;
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
  visor.control->cerrar();
  EXPECT_TRUE(terminada(anfitrion, "el visor cerró el canal de control"));
  EXPECT_TRUE(anfitrion.esperarAviso(Aviso::Desconectado{}));
}

}  // namespace
}  // namespace zv
