// The app model on the simulated Mac, with a listener that cannot be made
// (no socket is opened here; the served paths are tested with real
// sockets in AnfitrionIntegracion).

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Anfitrion/App/Anfitrion.h"
#include "Anfitrion/Pantallas/PantallaVirtual.h"
#include "Anfitrion/Pantallas/VigiaDeMonitores.h"
#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Nucleo/Red/Llavero.h"
#include "Plataforma/AppKit/Aplicacion.h"
#include "Plataforma/Fundacion/Equipo.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/Fundacion/TextosLocalizados.h"
#include "Plataforma/Llavero/ElementosDelLlavero.h"
#include "Plataforma/Pantallas/AvisosDePantallas.h"
#include "Plataforma/Pantallas/Pantallas.h"
#include "Plataforma/Pantallas/SimulacionDePantallas.h"
#include "Plataforma/Red/Oyente.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "Plataforma/Servicios/ServicioDeApp.h"
#include "comun/EnHiloPrincipal.h"
#include "comun/MaquinaDePrueba.h"
#include "comun/PaqueteDePrueba.h"
#include "comun/ProcesosDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;
using P = Anfitrion::Propiedad;
using Estado = Anfitrion::Estado;
using M = MonitoresFisicos;

// Gives each test a model cut off from real state: preferences in a temporary folder, no stored
// pairing code, a fixed computer name and a listener that cannot be created. Because of that last
// point a model from crear() starts out in Fallo. Tests call crear() first, then change the model
// through en() and read the effects in avisos, registro and the preferences.
class AnfitrionPrueba : public pruebas::PruebaDeMaquina {
 protected:
  AnfitrionPrueba() {
    // The standard preferences file is shared by the whole process, so its path is remembered
    // before it is replaced and put back at the end of the destructor.
    archivoAnterior = pl::PreferenciasDelUsuario::estandar().archivo();
    pl::PreferenciasDelUsuario::fijarArchivoEstandar(carpeta.ruta() / "preferencias.json");
    Llavero::borrar(Anfitrion::cuentaDelCodigo);
    pl::ServicioDeApp::reiniciar();
    // While this is set, each attempt to listen fails and logs a line starting "No se pudo
    // escuchar". The tests count those lines to know how often the server was started.
    pl::Oyente::fijarFalloAlCrear(EMFILE);
    pl::fijarNombreDelEquipo(std::optional<std::string>("Mac de Ana"));
    paquete.ponerListaDeLaTapa();
    // A watcher that only waits for this process.
    pruebas::escribirGuion(paquete.ruta() / "Contents/MacOS/zv-vesk-vigia",
                           "while kill -0 \"$1\" 2>/dev/null; do sleep 1; done\n");
  }
  // The model goes first, on the main thread, so that it no longer reacts while the watcher, the
  // pending restore and the process-wide replacements below are taken away.
  ~AnfitrionPrueba() override {
    if (anfitrion) pruebas::enHiloPrincipal([this] { anfitrion.reset(); });
    pruebas::enHiloPrincipal([] {
      quitarVigia();
      M::cancelarRestauracionPendiente();
    });
    reloj.avanzar(3s);
    // Cleared after the clock has moved, so a value set during those three seconds does not reach
    // the next test either.
    M::ultimaRestauracion.reset();
    pl::Oyente::fijarFalloAlCrear(std::nullopt);
    pl::fijarNombreDelEquipo(std::nullopt);
    pl::ElementosDelLlavero::fijarFalloDeLectura(false);
    pl::ElementosDelLlavero::fijarFalloDeEscritura(std::nullopt);
    pl::ServicioDeApp::reiniciar();
    // The model registers it once per process; later tests start without it.
    pl::AvisosDePantallas::quitar(&MonitoresFisicos::alReconfigurarPantallas, nullptr);
    // Members are destroyed after this body, so the preferences stop pointing into carpeta before
    // that folder object goes away.
    pl::PreferenciasDelUsuario::fijarArchivoEstandar(archivoAnterior);
  }

  static pl::PreferenciasDelUsuario& preferencias() { return pl::PreferenciasDelUsuario::estandar(); }

  // Builds the model on the main thread and counts its notices.
  Anfitrion& crear() {
    // The old model is released before the new one is made, so a second crear() acts as a
    // relaunch: preferences and keychain keep what the first run stored. A reference returned by
    // an earlier call must not be used after this.
    pruebas::enHiloPrincipal([this] {
      anfitrion.reset();
      anfitrion = Anfitrion::crear();
      suscripcion = anfitrion->observar([this](P p) { ++avisos[p]; });
    });
    // Pending work from the start is let through before the counters are emptied, so avisos holds
    // only what the test itself causes. The log is not emptied, and lines written during the start
    // still count in lineas().
    reloj.asentar();
    avisos.clear();
    return *anfitrion;
  }
  template <class F>
  auto en(F f) {
    return pruebas::enHiloPrincipal(std::move(f));
  }
  // Matches only the beginning of a line, so one short prefix covers variants: "No se pudo
  // escuchar" counts failures on whatever port follows in the text.
  int lineas(const std::string& prefijo) const {
    int n = 0;
    for (const auto& l : registro.textos()) n += l.starts_with(prefijo);
    return n;
  }
  // Where the first line that starts with `prefijo` is in the log.
  std::ptrdiff_t posicion(const std::string& prefijo) const {
    const auto t = registro.textos();
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i].starts_with(prefijo)) return static_cast<std::ptrdiff_t>(i);
    // Callers that compare two positions first assert that the earlier one is at least 0.
    // Otherwise -1 would be less than any real index, and a missing line would pass as having come
    // first.
    return -1;
  }

  std::optional<std::filesystem::path> archivoAnterior;
  pruebas::CarpetaTemporal carpeta;
  pruebas::PaqueteDePrueba paquete;
  pl::SumideroDeRegistro registro;
  std::shared_ptr<Anfitrion> anfitrion;
  Anfitrion::Suscripcion suscripcion;
  // Reading with avisos[p] inserts a zero entry when there is none. Tests that compare the whole
  // map or its size depend on which properties were read before.
  std::map<P, int> avisos;
};

TEST_F(AnfitrionPrueba, CadaPropiedadAvisaSoloCuandoCambiaYGuardaSuClave) {
  auto& a = crear();
  std::vector<LugarDelEnlazor> lugares;
  a.alCambiarDeLugar = [&](LugarDelEnlazor l) { lugares.push_back(l); };

  // In each row `igual` stores the value the model already holds and `distinto` a new one.
  // escritoAlFin uses the format of the escrito helper below, so texts carry quotes and booleans
  // do not: "\"espejo\"" but "true".
  struct Caso {
    P propiedad;
    std::function<void()> igual, distinto;
    const char* clave;        // written on every store; nullptr: none
    std::string escritoAlFin;  // what the key holds after the different store
  };
  const std::vector<Caso> casos{
      {P::codigo, [&] { a.fijarCodigo(a.codigo()); }, [&] { a.fijarCodigo("WXYZ-2345"); }, nullptr, ""},
      {P::estado, [&] { a.fijarEstado(a.estado()); }, [&] { a.fijarEstado(Estado::Fallo{"x"}); }, nullptr, ""},
      {P::permisoDePantalla, [&] { a.fijarPermisoDePantalla(true); }, [&] { a.fijarPermisoDePantalla(false); },
       nullptr, ""},
      {P::permisoDeAccesibilidad, [&] { a.fijarPermisoDeAccesibilidad(true); },
       [&] { a.fijarPermisoDeAccesibilidad(false); }, nullptr, ""},
      {P::direcciones, [&] { a.fijarDirecciones(a.direcciones()); },
       [&] { a.fijarDirecciones({{"en9", "10.9.9.9"}}); }, nullptr, ""},
      {P::abreAlIniciar, [&] { a.fijarAbreAlIniciar(false); }, [&] { a.fijarAbreAlIniciar(true); }, nullptr, ""},
      {P::tapaCerrada, [&] { a.fijarTapaCerrada(0); }, [&] { a.fijarTapaCerrada(2); }, nullptr, ""},
      {P::nombre, [&] { a.fijarNombre("Mac de Ana"); }, [&] { a.fijarNombre("Otra"); }, nullptr, ""},
      {P::puerto, [&] { a.fijarPuerto(47820); }, [&] { a.fijarPuerto(5000); }, nullptr, ""},
      {P::sonidoQueSeManda, [&] { a.fijarSonidoQueSeManda("mac"); }, [&] { a.fijarSonidoQueSeManda("ninguno"); },
       "sonidoQueSeManda", "\"ninguno\""},
      {P::microfonoDelVisor, [&] { a.fijarMicrofonoDelVisor(false); }, [&] { a.fijarMicrofonoDelVisor(true); },
       "recibeMicrofono", "true"},
      {P::dispositivoDelMicrofonoDelVisor, [&] { a.fijarDispositivoDelMicrofonoDelVisor(""); },
       [&] { a.fijarDispositivoDelMicrofonoDelVisor("altavoz-1"); }, "dispositivoDelMicrofono", "\"altavoz-1\""},
      {P::monitorDuranteSesion, [&] { a.fijarMonitorDuranteSesion(M::Modo::apagar); },
       [&] { a.fijarMonitorDuranteSesion(M::Modo::espejo); }, "monitorDuranteSesion", "\"espejo\""},
  };
  // An absent key gives an empty string, while a stored empty text gives two quote characters.
  // That difference lets the microphone device row, whose equal store is "", still prove that its
  // key was written.
  auto escrito = [](const char* clave) -> std::string {
    const auto v = preferencias().valor(clave);
    if (!v) return "";
    if (const auto* t = std::get_if<std::string>(&*v)) return "\"" + *t + "\"";
    if (const auto* b = std::get_if<bool>(&*v)) return *b ? "true" : "false";
    return "?";
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(static_cast<int>(c.propiedad));
    // Removed first, so that finding the key after the equal store shows that this store wrote it.
    if (c.clave) preferencias().quitar(c.clave);
    en(c.igual);
    EXPECT_EQ(avisos[c.propiedad], 0);
    // The persisted ones write their key on an equal store too.
    if (c.clave) {
      EXPECT_NE(escrito(c.clave), "");
    }
    // The second call stores what the first one just left, so a count of 1 shows that the notice
    // follows a change and not a call.
    en(c.distinto);
    en(c.distinto);
    EXPECT_EQ(avisos[c.propiedad], 1);
    if (c.clave) {
      EXPECT_EQ(escrito(c.clave), c.escritoAlFin);
    }
  }
  // The reads above put one entry per row in the map, even for a count of zero. A larger size
  // therefore means that some store also announced a property outside the table.
  EXPECT_EQ(avisos.size(), casos.size()) << "a store announced another property";

  // The place: nothing at all on an equal store; a change is written and
  // then told, once.
  en([&] { a.fijarLugar(LugarDelEnlazor::barra); });
  EXPECT_FALSE(preferencias().valor(LugarDelEnlazor::clave));
  EXPECT_TRUE(lugares.empty());
  en([&] { a.fijarLugar(LugarDelEnlazor::dock); });
  en([&] { a.fijarLugar(LugarDelEnlazor::dock); });
  EXPECT_EQ(avisos[P::lugar], 1);
  EXPECT_EQ(preferencias().texto(LugarDelEnlazor::clave), "dock");
  EXPECT_EQ(lugares, std::vector<LugarDelEnlazor>{LugarDelEnlazor::dock});
  // Going back to the default place is written as "barra"; the key is not removed. It is the
  // second real change, hence two entries in lugares after four stores.
  en([&] { a.fijarLugar(LugarDelEnlazor::barra); });
  EXPECT_EQ(preferencias().texto(LugarDelEnlazor::clave), "barra");
  EXPECT_EQ(lugares.size(), 2u);
}

TEST_F(AnfitrionPrueba, LeeLosAjustesGuardadosAlArrancar) {
  using V = std::optional<pl::ValorDePreferencia>;
  // `equipo` has two levels: an empty outer optional keeps "Mac de Ana", while a filled one
  // holding an empty inner optional means a computer without a name, for which the model falls
  // back to "Mac".
  struct Caso {
    const char* nombre;
    std::map<std::string, V> guardado;
    std::optional<std::optional<std::string>> equipo;  // the Mac's own name, when replaced
    std::function<void(const Anfitrion&)> comprobar;
  };
  const std::vector<Caso> casos{
      {"nada guardado", {}, {}, [](const Anfitrion& a) {
         EXPECT_EQ(a.sonidoQueSeManda(), "mac");
         EXPECT_FALSE(a.microfonoDelVisor());
         EXPECT_EQ(a.dispositivoDelMicrofonoDelVisor(), "");
         EXPECT_EQ(a.nombre(), "Mac de Ana");
         EXPECT_EQ(a.puerto(), 47820);
         EXPECT_EQ(a.monitorDuranteSesion(), M::Modo::apagar);
         EXPECT_EQ(a.lugar(), LugarDelEnlazor::barra);
       }},
      {"todo guardado",
       {{"sonidoQueSeManda", std::string("ninguno")},
        {"recibeMicrofono", true},
        {"dispositivoDelMicrofono", std::string("altavoz-1")},
        {"nombre", std::string("Oficina")},
        {"puerto", std::int64_t{80}},
        {"monitorDuranteSesion", std::string("espejo")},
        {"lugarDelEnlazor", std::string("dock")}},
       {},
       [](const Anfitrion& a) {
         EXPECT_EQ(a.sonidoQueSeManda(), "ninguno");
         EXPECT_TRUE(a.microfonoDelVisor());
         EXPECT_EQ(a.dispositivoDelMicrofonoDelVisor(), "altavoz-1");
         EXPECT_EQ(a.nombre(), "Oficina");
         // A stored port below 1024 is accepted here, although cambiarPuerto refuses 1023: the
         // lower limit applies to changes, not to reading.
         EXPECT_EQ(a.puerto(), 80);
         EXPECT_EQ(a.monitorDuranteSesion(), M::Modo::espejo);
         EXPECT_EQ(a.lugar(), LugarDelEnlazor::dock);
       }},
      {"puerto 0, modo y lugar desconocidos",
       {{"puerto", std::int64_t{0}}, {"monitorDuranteSesion", std::string("x")}, {"lugarDelEnlazor", std::string("Dock")}},
       {},
       [](const Anfitrion& a) {
         EXPECT_EQ(a.puerto(), 47820);
         EXPECT_EQ(a.monitorDuranteSesion(), M::Modo::apagar);
         // Stored names are matched exactly: "Dock" is not "dock", so the place falls back to the
         // menu bar like any unknown text.
         EXPECT_EQ(a.lugar(), LugarDelEnlazor::barra);
       }},
      {"puerto negativo", {{"puerto", std::int64_t{-5}}}, {}, [](const Anfitrion& a) { EXPECT_EQ(a.puerto(), 47820); }},
      {"puerto grande", {{"puerto", std::int64_t{70000}}}, {}, [](const Anfitrion& a) { EXPECT_EQ(a.puerto(), 47820); }},
      {"sin nombre del equipo", {}, std::optional<std::string>(), [](const Anfitrion& a) { EXPECT_EQ(a.nombre(), "Mac"); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The preferences outlive each model, so without this a case would inherit the keys of the one
    // before. A new case that stores another key needs it added to this list.
    for (const char* clave : {"sonidoQueSeManda", "recibeMicrofono", "dispositivoDelMicrofono", "nombre", "puerto",
                              "monitorDuranteSesion", "lugarDelEnlazor"})
      preferencias().quitar(clave);
    for (const auto& [clave, valor] : c.guardado) preferencias().fijar(clave, *valor);
    pl::fijarNombreDelEquipo(c.equipo ? *c.equipo : std::optional<std::string>("Mac de Ana"));
    const auto antes = preferencias().valor("sonidoQueSeManda");
    registro.vaciar();
    c.comprobar(crear());
    // Read, not written back.
    EXPECT_EQ(preferencias().valor("sonidoQueSeManda"), antes);
    const auto puerto = preferencias().entero("puerto");
    // Only values outside 0 to 65535 are reported: -5 and 70000 give one line each. A stored 0
    // also ends as 47820, but silently, as when nothing is stored.
    EXPECT_EQ(lineas("El puerto guardado"), puerto < 0 || puerto > 65535 ? 1 : 0);
  }
}

TEST_F(AnfitrionPrueba, UnArchivoDeAjustesDanadoSeApartaConUnaLineaDeErrorYArrancaConLosPredeterminados) {
  const auto archivo = carpeta.ruta() / "preferencias.json";
  // The comma before the closing brace makes this invalid JSON. The name and port in it are
  // readable, yet neither may be used. The temporary stream closes at the end of the statement, so
  // the text is on disk before the file is set again.
  std::ofstream(archivo) << "{\"nombre\": \"Oficina\", \"puerto\": 50000,}";
  pl::PreferenciasDelUsuario::fijarArchivoEstandar(archivo);
  auto& a = crear();
  EXPECT_EQ(a.nombre(), "Mac de Ana");
  EXPECT_EQ(a.puerto(), 47820);
  int errores = 0;
  for (const auto& l : registro.lineas()) {
    if (!l.texto.starts_with("Preferencias: ")) continue;
    ++errores;
    EXPECT_EQ(l.nivel, pl::NivelDeRegistro::error);
    EXPECT_EQ(l.texto, "Preferencias: " + *preferencias().problema());
  }
  EXPECT_EQ(errores, 1);
  // A good file says nothing.
  registro.vaciar();
  // Same path, second launch: the error must not come back, so the damaged text is no longer what
  // gets read from there.
  pl::PreferenciasDelUsuario::fijarArchivoEstandar(archivo);
  crear();
  EXPECT_EQ(lineas("Preferencias: "), 0);
}

TEST_F(AnfitrionPrueba, CambiarNombreOPuertoGuardaYReiniciaSoloSiCambia) {
  auto& a = crear();
  // Each restart passes through "starting" and, here, fails to listen.
  auto reinicios = [this] { return lineas("No se pudo escuchar"); };
  const int alArrancar = reinicios();
  // crear() leaves the log as it is, so the failed listen of the first start is already counted;
  // later checks compare against a count taken just before each change.
  ASSERT_EQ(alArrancar, 1);

  struct Caso {
    std::string dado;
    std::optional<std::string> queda;  // none: nothing happens
  };
  // Carries the last accepted name from case to case. A refused one must leave the key alone:
  // after "Taller\n", the blank " \t " still finds "Taller\n" stored.
  std::optional<std::string> guardado;  // what "nombre" holds
  // The order matters: the second "Sala" is refused because the case before it left that name in
  // place. Spaces, tabs and no-break spaces are trimmed at the ends, a line break is not, and a
  // name that is blank after trimming changes nothing.
  for (const auto& c : {Caso{"  Oficina\t", "Oficina"}, Caso{"\u00A0Sala\u00A0", "Sala"},
                        Caso{"Sala", std::nullopt}, Caso{"Taller\n", "Taller\n"}, Caso{" \t ", std::nullopt},
                        Caso{"", std::nullopt}}) {
    SCOPED_TRACE(c.dado);
    const std::string antes = a.nombre();
    const int r = reinicios();
    en([&] { a.cambiarNombre(c.dado); });
    EXPECT_EQ(a.nombre(), c.queda.value_or(antes));
    if (c.queda) guardado = c.queda;
    EXPECT_EQ(preferencias().texto("nombre"), guardado);
    EXPECT_EQ(reinicios(), r + (c.queda ? 1 : 0));
  }

  // 1023 is below the limit, the first 1024 is taken, and the second equals the current port, so
  // it neither restarts nor announces. `cambia` is added to the count as 0 or 1.
  for (const auto& [dado, cambia] : std::vector<std::pair<std::uint16_t, bool>>{{1023, false}, {1024, true}, {1024, false}}) {
    const int r = reinicios();
    avisos.clear();
    en([&] { a.cambiarPuerto(dado); });
    EXPECT_EQ(reinicios(), r + cambia) << dado;
    EXPECT_EQ(avisos[P::puerto], cambia ? 1 : 0);
  }
  EXPECT_EQ(a.puerto(), 1024);
  EXPECT_EQ(preferencias().entero("puerto"), 1024);
}

TEST_F(AnfitrionPrueba, ElTextoDelEstado) {
  // Only one text is translated, so the cases show both paths: "Conectado: %@" is looked up with
  // its placeholder and filled afterwards, and texts without an entry appear in Spanish.
  pl::fijarTablaDeTextos(std::map<std::string, std::string, std::less<>>{{"Conectado: %@", "Connected: %@"}});
  auto& a = crear();
  const std::vector<std::pair<Estado, std::string>> casos{
      {Estado::Conectado{"iPad"}, "Connected: iPad"},
      {Estado::Fallo{"puerto ocupado"}, "No se pudo compartir: puerto ocupado"},
      {Estado::Arrancando{}, "Preparando…"},
      {Estado::Esperando{}, "Lista para conectarse"},
  };
  // Esperando has to stay last: the permission checks below need the model left in that state,
  // since the missing-permissions text is expected while waiting.
  for (const auto& [estado, texto] : casos) {
    en([&] { a.fijarEstado(estado); });
    EXPECT_EQ(en([&] { return a.textoDelEstado(); }), texto);
  }
  // Undone here because the fixture's destructor does not restore the table.
  pl::fijarTablaDeTextos(std::nullopt);

  // Waiting with a permission missing, until the polling finds both.
  pl::Permisos::fijarAccesibilidad(false);
  reloj.avanzar(2s);
  EXPECT_EQ(avisos[P::permisoDeAccesibilidad], 1);
  EXPECT_EQ(en([&] { return a.textoDelEstado(); }), "Faltan permisos para compartir la pantalla");
  avisos.clear();
  pl::Permisos::fijarAccesibilidad(true);
  // The polling is slower than one second: halfway the model still reports the old permission, and
  // after the second step it has the new one.
  reloj.avanzar(1s);
  EXPECT_FALSE(a.permisoDeAccesibilidad());
  reloj.avanzar(1s);
  EXPECT_TRUE(a.permisoDeAccesibilidad());
  EXPECT_EQ(en([&] { return a.textoDelEstado(); }), "Lista para conectarse");
  // The state itself never moved; an idle Mac announces nothing more.
  EXPECT_EQ(avisos, (std::map<P, int>{{P::permisoDeAccesibilidad, 1}}));
  reloj.avanzar(10s);
  EXPECT_EQ(avisos, (std::map<P, int>{{P::permisoDeAccesibilidad, 1}}));
}

// Checks the shape only: four characters, a hyphen, four characters, all but the hyphen from the
// alphabet. The size is tested first, which keeps c[4] within the string.
bool pareceUnCodigo(const std::string& c) {
  if (c.size() != 9 || c[4] != '-') return false;
  for (std::size_t i = 0; i < c.size(); ++i)
    if (i != 4 && CodigoDeEmparejamiento::alfabeto.find(c[i]) == std::string_view::npos) return false;
  return true;
}

TEST_F(AnfitrionPrueba, ElCodigoDelLlaveroSeHaceUnaVezYUnFalloDeLecturaNoLoPisa) {
  // Nothing stored: one is made, kept, and read by the next launch.
  const std::string primero = crear().codigo();
  EXPECT_TRUE(pareceUnCodigo(primero)) << primero;
  EXPECT_EQ(Llavero::leer(Anfitrion::cuentaDelCodigo), primero);
  // Each crear() here stands for a launch. The codes are kept in strings of their own because the
  // model they came from is gone by the next one.
  EXPECT_EQ(crear().codigo(), primero);
  EXPECT_EQ(lineas("No se pudo leer el código"), 0);

  // A keychain that cannot be read: a code for this run, the stored one
  // left for the next launch, and one error line.
  pl::ElementosDelLlavero::fijarFalloDeLectura(true);
  const std::string deEstaVez = crear().codigo();
  // Lifted before the checks, since the test's own Llavero::leer below would run into the same
  // failure.
  pl::ElementosDelLlavero::fijarFalloDeLectura(false);
  EXPECT_TRUE(pareceUnCodigo(deEstaVez));
  EXPECT_NE(deEstaVez, primero);
  EXPECT_EQ(Llavero::leer(Anfitrion::cuentaDelCodigo), primero);
  EXPECT_EQ(lineas("No se pudo leer el código de emparejamiento del llavero"), 1);
  EXPECT_EQ(crear().codigo(), primero);

  // An empty stored code would give a key anyone can compute: replaced.
  ASSERT_TRUE(Llavero::guardar("", Anfitrion::cuentaDelCodigo));
  const std::string tercero = crear().codigo();
  EXPECT_TRUE(pareceUnCodigo(tercero));
  EXPECT_EQ(Llavero::leer(Anfitrion::cuentaDelCodigo), tercero);
  EXPECT_EQ(lineas("El código de emparejamiento del llavero está vacío"), 1);

  // A first code the keychain does not take is still used, and said.
  Llavero::borrar(Anfitrion::cuentaDelCodigo);
  pl::ElementosDelLlavero::fijarFalloDeEscritura(pl::EstadoDelLlavero::interaccionNoPermitida);
  EXPECT_TRUE(pareceUnCodigo(crear().codigo()));
  EXPECT_EQ(lineas("No se pudo guardar el código de emparejamiento en el llavero"), 1);
}

// A code change is all or nothing: on success the new code is shown, stored and served after one
// restart. If the keychain refuses it, the shown code, the stored code and the running server all
// stay as they were.
TEST_F(AnfitrionPrueba, CambiarElCodigoLoGuardaYReiniciaOConservaElAnterior) {
  auto& a = crear();
  const std::string antes = a.codigo();
  const int reinicios = lineas("No se pudo escuchar");
  ASSERT_TRUE(en([&] { return a.cambiarCodigo(); }));
  EXPECT_NE(a.codigo(), antes);
  EXPECT_EQ(Llavero::leer(Anfitrion::cuentaDelCodigo), a.codigo());
  EXPECT_EQ(avisos[P::codigo], 1);
  EXPECT_EQ(lineas("No se pudo escuchar"), reinicios + 1);

  // Shown but not kept, the next launch would bring the old one back.
  const std::string vigente = a.codigo();
  pl::ElementosDelLlavero::fijarFalloDeEscritura(pl::EstadoDelLlavero::interaccionNoPermitida);
  EXPECT_FALSE(en([&] { return a.cambiarCodigo(); }));
  EXPECT_EQ(a.codigo(), vigente);
  EXPECT_EQ(Llavero::leer(Anfitrion::cuentaDelCodigo), vigente);
  EXPECT_EQ(lineas("No se pudo escuchar"), reinicios + 1);
  EXPECT_EQ(lineas("No se pudo guardar el código nuevo"), 1);
}

TEST_F(AnfitrionPrueba, UnaEscuchaQueNoSePuedeCrearDejaElFalloYNingunServidor) {
  auto& a = crear();
  const auto* fallo = a.estado().como<Estado::Fallo>();
  ASSERT_TRUE(fallo);
  // The wording of the system's error is left open; the expected status text below is built from
  // whatever the state holds.
  EXPECT_FALSE(fallo->texto.empty());
  // A listener that cannot be created leaves no server, unlike a busy port, where the failure
  // comes once it starts and the server object is kept.
  EXPECT_FALSE(a.servidor);
  EXPECT_EQ(en([&] { return a.textoDelEstado(); }), "No se pudo compartir: " + fallo->texto);
}

TEST_F(AnfitrionPrueba, ElInicioDeSesionYLaTapaSeRegistranYSeLeenDeNuevo) {
  using S = pl::ServicioDeApp;
  auto& a = crear();
  EXPECT_FALSE(a.abreAlIniciar());
  // The values met in this test are 0 for not registered, 2 for registered but awaiting approval,
  // and 1 for approved and active.
  EXPECT_EQ(a.tapaCerrada(), 0);

  en([&] { a.cambiarAbreAlIniciar(true); });
  EXPECT_TRUE(a.abreAlIniciar());
  en([&] { a.cambiarAbreAlIniciar(false); });
  EXPECT_FALSE(a.abreAlIniciar());

  // Refused: the reason is the state's, and the toggle stays off.
  S::fijarFallo(S::appPrincipal().clave(), pl::ErrorDeServicio(1, "Operación no permitida"));
  en([&] { a.cambiarAbreAlIniciar(true); });
  EXPECT_FALSE(a.abreAlIniciar());
  EXPECT_EQ(a.estado(), Estado(Estado::Fallo{"Operación no permitida"}));
  // The same prefix is used for any Fallo, even when the reason is a refused login item and has
  // nothing to do with sharing.
  EXPECT_EQ(en([&] { return a.textoDelEstado(); }), "No se pudo compartir: Operación no permitida");

  // A daemon waits for the user's approval: the settings page opens.
  S::fijarAprobacionPedida(Anfitrion::listaDeLaTapa, true);
  en([&] { a.cambiarTapaCerrada(true); });
  EXPECT_EQ(a.tapaCerrada(), 2);
  EXPECT_EQ(S::vecesAbiertosLosAjustes(), 1);
  S::aprobar(Anfitrion::listaDeLaTapa);
  // The approval is given outside the model, so the test asks once more before expecting 1. The
  // settings page must not open again for it, which the count of 1 further down confirms.
  en([&] { a.cambiarTapaCerrada(true); });
  EXPECT_EQ(a.tapaCerrada(), 1);
  en([&] { a.cambiarTapaCerrada(false); });
  EXPECT_EQ(a.tapaCerrada(), 0);
  EXPECT_EQ(S::vecesAbiertosLosAjustes(), 1);
  // What was registered is found by the next launch.
  S::fijarFallo(S::appPrincipal().clave(), std::nullopt);
  // The refusal set earlier has just been lifted; with it still in place this registration would
  // fail again. The crear() that follows replaces the model, so `a` must not be used after it.
  en([&] { a.cambiarAbreAlIniciar(true); });
  EXPECT_TRUE(crear().abreAlIniciar());
}

TEST_F(AnfitrionPrueba, ArrancarYTerminarDevuelvenLosMonitores) {
  pl::DescripcionDePantalla d;
  d.fabricante = PantallaVirtual::fabricante;
  d.serie = 1;
  const auto virtual_ = pl::SimulacionDePantallas::agregar(d);
  // Turns off the ordinary monitor, leaving the virtual one. The ASSERT inside returns only from
  // this lambda, so a failure is recorded but the test goes on.
  auto apagar = [&] {
    en([&] { M::apagarOEspejar(virtual_); });
    reloj.avanzar(3s);
    ASSERT_FALSE(pl::Pantallas::estaActiva(1));
  };

  // An earlier run left them off: back before anything is served.
  apagar();
  registro.vaciar();
  crear();
  reloj.avanzar(1s);
  EXPECT_TRUE(pl::Pantallas::estaActiva(1));
  ASSERT_GE(posicion("Monitores restaurados (1 apagados"), 0);
  // Since listening always fails here, that log line marks the moment when serving was attempted.
  // If it were missing, its position of -1 would make this comparison fail.
  EXPECT_LT(posicion("Monitores restaurados (1 apagados"), posicion("No se pudo escuchar"));
  // One reconfiguration callback per process, however many models.
  const int registros = pl::AvisosDePantallas::registrosPedidos();
  crear();
  EXPECT_EQ(pl::AvisosDePantallas::registrosPedidos(), registros);

  // Quitting: the watcher goes first, then the monitors come back.
  apagar();
  // The watcher must be running at this point, or the later line about its removal would prove
  // nothing. The pointer is checked first because there may be no process.
  ASSERT_TRUE(en([] { return procesoDelVigia() && procesoDelVigia()->corriendo(); }));
  registro.vaciar();
  // Quitting is played by the notification alone: the model is still alive, so the restore comes
  // from its answer to the notice and not from its destruction.
  pl::CentroDeNotificaciones::predeterminado().publicar({pl::Aplicacion::notificacionAlTerminar, {}});
  reloj.avanzar(1s);
  EXPECT_TRUE(pl::Pantallas::estaActiva(1));
  ASSERT_GE(posicion("Vigía de los monitores quitado"), 0);
  EXPECT_LT(posicion("Vigía de los monitores quitado"), posicion("Monitores restaurados (1 apagados"));
}

}  // namespace
}  // namespace zv
