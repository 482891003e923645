/*
 * Tests a simulated macOS event system: events are created, posted, passed through taps and
 * finally delivered, swallowed, suppressed or refused. A delivered event updates shared state
 * (pointer position, held keys and buttons, the front app's text, the screen lock), and the
 * history numbers each entry and notes its fate, which is what the tests read back. That state is
 * global, so a MacDeEventos is built first in each test and supplies the virtual clock. Taps see
 * events only while enabled, alive and attached to the main run loop. Hardware input takes a
 * separate entry point with its own rules.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Plataforma/AppKit/Portapapeles.h"
#include "Plataforma/Eventos/Evento.h"
#include "Plataforma/Eventos/EventosLocales.h"
#include "Plataforma/Eventos/FuenteDeEventos.h"
#include "Plataforma/Eventos/HistorialDeEventos.h"
#include "Plataforma/Eventos/PublicacionDeEventos.h"
#include "Plataforma/Eventos/PunteroDelSistema.h"
#include "Plataforma/Eventos/TapDeEventos.h"
#include "Plataforma/Eventos/TextoDeLaAppAlFrente.h"
#include "comun/MacDeEventos.h"

using namespace zv::plataforma;
using namespace std::chrono_literals;
using zv::pruebas::MacDeEventos;
using T = TipoDeEvento;
using C = CampoDeEvento;

namespace {

// These helpers dereference the new event at once, so they must not be used while a creation
// failure armed with fallarCreaciones is still pending.
Evento raton(T tipo, Punto p, BotonDeEvento b = BotonDeEvento::izquierdo, const FuenteDeEventos* f = nullptr) {
  return *Evento::crearDeRaton(f, tipo, p, b);
}
Evento tecla(CodigoDeTecla t, bool abajo, std::uint64_t banderas = 0, std::u16string_view texto = {}) {
  auto e = *Evento::crearDeTeclado(nullptr, t, abajo);
  e.fijarBanderas(banderas);
  e.fijarTextoUnicode(texto);
  return e;
}
// The HID location is the default because it is the earliest: an event posted there meets the HID
// taps and then the session taps.
void publicar(const Evento& e, UbicacionDeTap u = UbicacionDeTap::hid) { publicarEvento(u, e); }

// A tap that notes its name for every event it sees and passes it.
std::shared_ptr<TapDeEventos> tapQueAnota(std::vector<std::string>& vistos, std::string nombre, UbicacionDeTap u,
                                          ColocacionDeTap c, MascaraDeEventos mascara = ~MascaraDeEventos{0},
                                          OpcionDeTap o = OpcionDeTap::filtroActivo) {
  // The callback keeps a reference to vistos but its own copy of the name, so the vector has to
  // outlive the tap; the tests declare it first for that reason.
  auto tap = TapDeEventos::crear(
      u, c, o, mascara,
      [&vistos, nombre](TapDeEventos&, T, Evento& e, std::intptr_t) {
        vistos.push_back(nombre);
        return &e;
      },
      0);
  // Without this step the tap exists but sees nothing. The caller must also hold on to the
  // returned pointer, since dropping it removes the tap.
  tap->crearFuenteDeBucle()->agregarAlBuclePrincipal();
  return tap;
}

TEST(Eventos, CadaEventoNaceConSuFuenteSusCamposYSuLugar) {
  MacDeEventos mac;
  auto fuente = FuenteDeEventos::crear(EstadoDeFuente::sistemaHID);
  ASSERT_TRUE(fuente);
  fuente->fijarDatosDeUsuario(77);
  EXPECT_EQ(fuente->intervaloDeSupresionLocal(), 0.25);

  auto otro = *Evento::crearDeRaton(fuente.get(), T::otroAbajo, {10, 20}, BotonDeEvento::central);
  EXPECT_EQ(otro.tipo(), T::otroAbajo);
  EXPECT_EQ(otro.lugar(), (Punto{10, 20}));
  EXPECT_EQ(otro.campo(C::numeroDeBoton), 2);
  EXPECT_EQ(otro.campo(C::pidDeOrigen), ::getpid());
  EXPECT_EQ(otro.campo(C::estadoDeOrigen), 1);
  EXPECT_EQ(otro.campo(C::datosDeUsuarioDeOrigen), 77);
  EXPECT_EQ(otro.banderas(), 0u);
  // The helper passes the left button by default, yet the field reads 1: for a right-button type
  // the type decides, not the argument.
  EXPECT_EQ(raton(T::derechoArrastrado, {}).campo(C::numeroDeBoton), 1);

  // Without a source the process is still stamped.
  auto teclaSinFuente = *Evento::crearDeTeclado(nullptr, 12, false);
  EXPECT_EQ(teclaSinFuente.tipo(), T::teclaArriba);
  EXPECT_EQ(teclaSinFuente.tecla(), 12);
  EXPECT_EQ(teclaSinFuente.campo(C::pidDeOrigen), ::getpid());
  EXPECT_FALSE(teclaSinFuente.tieneCampo(C::estadoDeOrigen));

  // Wheel and blank events are given no position; they take the pointer's, so it is moved
  // somewhere recognisable first.
  PunteroDelSistema::mover({300, 400});
  auto rueda = *Evento::crearDeRueda(fuente.get(), UnidadDeDesplazamiento::linea, 1, -3, 9, 9);
  EXPECT_EQ(rueda.tipo(), T::ruedaDeDesplazamiento);
  EXPECT_EQ(rueda.unidades(), UnidadDeDesplazamiento::linea);
  EXPECT_EQ(rueda.lugar(), (Punto{300, 400}));
  EXPECT_EQ(rueda.campo(C::ejeDeRueda1), -3);
  EXPECT_EQ(rueda.campo(C::ejeDeRueda2), 0);  // only one wheel asked for
  // Four wheels are more than an event can carry, so creation returns nothing instead of cutting
  // the count.
  EXPECT_FALSE(Evento::crearDeRueda(nullptr, UnidadDeDesplazamiento::pixel, 4, 0, 0, 0));

  auto blanco = *Evento::crear(nullptr);
  EXPECT_EQ(blanco.tipo(), T::nulo);
  EXPECT_EQ(blanco.lugar(), (Punto{300, 400}));

  mac.reloj.avanzar(2s);
  // Timestamps are nanoseconds of the virtual clock, so the difference is exact: 2 s is
  // 2,000,000,000.
  EXPECT_EQ(Evento::crear(nullptr)->marcaDeTiempo() - blanco.marcaDeTiempo(), 2'000'000'000u);
}

TEST(Eventos, LasCreacionesFallanCuandoLaPruebaLoPide) {
  MacDeEventos mac;
  FuenteDeEventos::fallarCreaciones(1);
  EXPECT_FALSE(FuenteDeEventos::crear(EstadoDeFuente::sistemaHID));
  EXPECT_TRUE(FuenteDeEventos::crear(EstadoDeFuente::sistemaHID));
  // One counter serves the different ways of creating an event: the keyboard and the blank one use
  // up a failure each, and the third attempt works.
  Evento::fallarCreaciones(2);
  EXPECT_FALSE(Evento::crearDeTeclado(nullptr, 0, true));
  EXPECT_FALSE(Evento::crear(nullptr));
  EXPECT_TRUE(Evento::crearDeTeclado(nullptr, 0, true));
}

TEST(Eventos, LoEntregadoMueveElPunteroYSostieneTeclasYBotones) {
  MacDeEventos mac;
  publicar(raton(T::izquierdoAbajo, {10, 20}));
  auto otro = raton(T::otroAbajo, {11, 21}, BotonDeEvento::central);
  // Replaces the 2 that the central button gave. The held-button list below shows 3, so it is the
  // field that counts at delivery, not the button passed at creation.
  otro.fijarCampo(C::numeroDeBoton, 3);
  publicar(otro);
  publicar(tecla(56, true));
  publicar(tecla(56, true));  // a repeat holds it once
  EXPECT_EQ(PunteroDelSistema::lugar(), (Punto{11, 21}));
  EXPECT_EQ(HistorialDeEventos::botonesAbajo(), (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(HistorialDeEventos::teclasAbajo(), (std::vector<CodigoDeTecla>{56}));

  publicar(*Evento::crearDeRueda(nullptr, UnidadDeDesplazamiento::pixel, 2, 5, 5, 0));
  EXPECT_EQ(PunteroDelSistema::lugar(), (Punto{11, 21}));  // a scroll does not move it

  // One key-up is enough after two key-downs, because holding is a state and not a count.
  publicar(tecla(56, false));
  publicar(raton(T::izquierdoArriba, {12, 22}));
  publicar(otro);  // the same button again: still one
  // Changing the type leaves button and place alone, so this releases button 3 and leaves the
  // pointer at {11, 21} after the left release had taken it to {12, 22}.
  otro.fijarTipo(T::otroArriba);
  publicar(otro);
  EXPECT_TRUE(HistorialDeEventos::nadaAbajo());
  EXPECT_EQ(PunteroDelSistema::lugar(), (Punto{11, 21}));

  auto entradas = mac.nuevas();
  // Nine posts, nine entries: repeats, the scroll and the second press of a held button are
  // recorded even when they change no state.
  ASSERT_EQ(entradas.size(), 9u);
  for (std::size_t i = 0; i < entradas.size(); ++i) {
    EXPECT_EQ(entradas[i].secuencia, i + 1);
    EXPECT_EQ(entradas[i].destino, DestinoDelEvento::entregado);
    EXPECT_FALSE(entradas[i].local);
  }
  EXPECT_EQ(entradas[1].evento.campo(C::numeroDeBoton), 3);
}

TEST(Eventos, LaAppAlFrenteRecibeElTextoYLasTeclasDeLinea) {
  MacDeEventos mac;
  publicar(tecla(0, true, 0, u"hé😀"));
  publicar(tecla(0, false, 0, u"hé😀"));  // a key-up types nothing
  // Key codes 36 and 48 carry no text here, and still give the newline and the tab in the expected
  // string.
  publicar(tecla(36, true));
  publicar(tecla(48, true));
  publicar(tecla(4, true));                                    // a key code alone types nothing
  publicar(tecla(9, true, banderasDeEvento::comando, u"v"));  // a shortcut types nothing
  // Shift, unlike Command, does not turn a key with text into a shortcut.
  publicar(tecla(0, true, banderasDeEvento::mayusculas, u"A"));
  EXPECT_EQ(TextoDeLaAppAlFrente::texto(), "hé😀\n\tA");
  TextoDeLaAppAlFrente::vaciar();
  EXPECT_EQ(TextoDeLaAppAlFrente::texto(), "");
}

TEST(Eventos, ComandoVPegaEnLaAppAlFrenteLoQueTieneElPortapapeles) {
  MacDeEventos mac;
  // Posts both halves of the keystroke; the expected text shows one paste per call, so the key-up
  // must not paste again.
  auto pegar = [](std::uint64_t banderas = banderasDeEvento::comando) {
    publicar(tecla(9, true, banderas));
    publicar(tecla(9, false, banderas));
  };
  Portapapeles::copiarTexto("año 😀");
  pegar();
  pegar(banderasDeEvento::comando | banderasDeEvento::mayusculas);  // Shift-Command-V pastes too
  pegar(banderasDeEvento::comando | banderasDeEvento::control);     // not a paste
  pegar(0);                                                          // a bare key types nothing
  EXPECT_EQ(TextoDeLaAppAlFrente::texto(), "año 😀año 😀");

  // Files win over the text of the same copy; another URL pastes as text.
  Portapapeles::copiar({std::string("nombres"), URLDeArchivo{"/tmp/a b.txt"}, OtraURL{"https://ejemplo.org/"},
                        URLDeArchivo{"/tmp/c.pdf"}});
  EXPECT_EQ(Portapapeles::texto(), "nombres");
  pegar();
  EXPECT_EQ(TextoDeLaAppAlFrente::archivosPegados(),
            (std::vector<std::filesystem::path>{"/tmp/a b.txt", "/tmp/c.pdf"}));
  Portapapeles::copiar({OtraURL{"https://ejemplo.org/"}});
  // With no file URL in the copy there is no file list at all, and pasting falls back to the URL's
  // text.
  EXPECT_FALSE(Portapapeles::leerURLsDeArchivo());
  pegar();
  // "nombres" is absent: the copy that held files put them in the pasted-files list and typed
  // nothing.
  EXPECT_EQ(TextoDeLaAppAlFrente::texto(), "año 😀año 😀https://ejemplo.org/");

  // Each copy and each clearing is one change; writing adds to the change.
  const auto antes = Portapapeles::cuentaDeCambios();
  // Clearing returns the new change count. The two writes after it add their objects to the
  // cleared contents and leave the count where it is.
  EXPECT_EQ(Portapapeles::vaciar(), antes + 1);
  EXPECT_FALSE(Portapapeles::texto());
  Portapapeles::escribirObjetos({URLDeArchivo{"/tmp/d"}});
  Portapapeles::escribirObjetos({std::string("e")});
  EXPECT_EQ(Portapapeles::cuentaDeCambios(), antes + 1);
  EXPECT_EQ(Portapapeles::contenido(), (std::vector<ObjetoDelPortapapeles>{URLDeArchivo{"/tmp/d"}, std::string("e")}));

  TextoDeLaAppAlFrente::vaciar();
  EXPECT_TRUE(TextoDeLaAppAlFrente::archivosPegados().empty());
}

TEST(Eventos, ControlComandoQEntregadoBloqueaLaPantalla) {
  MacDeEventos mac;
  publicar(tecla(12, true, banderasDeEvento::comando));  // Command-Q quits, does not lock
  std::vector<std::string> vistos;
  // Swallows key-downs at the first location, so the shortcut never gets delivered; the lock hangs
  // on delivery, not on posting.
  auto traga = TapDeEventos::crear(UbicacionDeTap::hid, ColocacionDeTap::alPrincipio, OpcionDeTap::filtroActivo,
                                   mascaraDe(T::teclaAbajo), [](TapDeEventos&, T, Evento&, std::intptr_t) -> Evento* {
                                     return nullptr;
                                   },
                                   0);
  traga->crearFuenteDeBucle()->agregarAlBuclePrincipal();
  publicar(tecla(12, true, banderasDeEvento::control | banderasDeEvento::comando));
  EXPECT_FALSE(HistorialDeEventos::pantallaBloqueada());
  traga.reset();
  publicar(tecla(12, true, banderasDeEvento::control | banderasDeEvento::comando | banderasDeEvento::mayusculas));
  publicar(tecla(12, false, banderasDeEvento::control | banderasDeEvento::comando));
  // The value is the sequence number of the event that locked the screen: Command-Q was 1, the
  // swallowed shortcut 2 and this one 3. Shift does not prevent the lock, and the key-up that
  // follows does not change the number.
  EXPECT_EQ(HistorialDeEventos::pantallaBloqueada(), 3u);
  HistorialDeEventos::desbloquearPantalla();
  EXPECT_FALSE(HistorialDeEventos::pantallaBloqueada());
}

TEST(Taps, VenEnOrdenDeUbicacionYColocacionSegunSuMascara) {
  MacDeEventos mac;
  std::vector<std::string> vistos;
  // Created out of order on purpose: cabeza, made third, must still run first because of its
  // placement; teclas follows cola, as both go to the end; and the session tap runs after the HID
  // ones whatever its age.
  auto cola = tapQueAnota(vistos, "cola", UbicacionDeTap::hid, ColocacionDeTap::alFinal);
  auto sesion = tapQueAnota(vistos, "sesion", UbicacionDeTap::sesion, ColocacionDeTap::alPrincipio);
  auto cabeza = tapQueAnota(vistos, "cabeza", UbicacionDeTap::hid, ColocacionDeTap::alPrincipio);
  auto teclas = tapQueAnota(vistos, "teclas", UbicacionDeTap::hid, ColocacionDeTap::alFinal,
                            mascaraDe(T::teclaAbajo) | mascaraDe(T::teclaArriba));
  EXPECT_EQ(TapDeEventos::vivos().size(), 4u);

  publicar(tecla(1, true));
  EXPECT_EQ(vistos, (std::vector<std::string>{"cabeza", "cola", "teclas", "sesion"}));
  vistos.clear();
  publicar(raton(T::ratonMovido, {1, 1}));
  EXPECT_EQ(vistos, (std::vector<std::string>{"cabeza", "cola", "sesion"}));
  vistos.clear();
  publicar(tecla(1, false), UbicacionDeTap::sesion);  // past the HID taps already
  EXPECT_EQ(vistos, (std::vector<std::string>{"sesion"}));

  // Disabled, out of its run loop, or dropped: the tap sees nothing.
  vistos.clear();
  cabeza->activar(false);
  // The helper already attached this tap through another source object. Removing it through a new
  // one works, so both act on the same membership.
  auto fuente = cola->crearFuenteDeBucle();
  fuente->quitarDelBuclePrincipal();
  EXPECT_FALSE(fuente->enElBucle());
  sesion.reset();
  publicar(tecla(1, true));
  EXPECT_EQ(vistos, (std::vector<std::string>{"teclas"}));
  // A disabled tap and a detached one still exist; just the one whose last reference went is gone
  // from the list.
  EXPECT_EQ(TapDeEventos::vivos().size(), 3u);
}

TEST(Taps, UnFiltroActivoCambiaOTragaYUnOyenteSoloMira) {
  MacDeEventos mac;
  std::vector<std::string> vistos;
  auto oyente = TapDeEventos::crear(UbicacionDeTap::hid, ColocacionDeTap::alPrincipio, OpcionDeTap::soloEscuchar,
                                    ~MascaraDeEventos{0},
                                    [](TapDeEventos&, T, Evento& e, std::intptr_t) -> Evento* {
                                      e.fijarBanderas(banderasDeEvento::opcion);  // lost: it holds a copy
                                      return nullptr;                            // ignored
                                    },
                                    0);
  auto filtro = TapDeEventos::crear(UbicacionDeTap::hid, ColocacionDeTap::alFinal, OpcionDeTap::filtroActivo,
                                    ~MascaraDeEventos{0},
                                    [](TapDeEventos&, T, Evento& e, std::intptr_t usuario) -> Evento* {
                                      if (e.tecla() == 7) return nullptr;
                                      // usuario is the value given as the last argument of crear,
                                      // so finding 5 in the delivered event shows both that it
                                      // reached the callback and that a filter's change is kept.
                                      e.fijarCampo(C::autorrepeticion, usuario);
                                      return &e;
                                    },
                                    5);
  auto despues = tapQueAnota(vistos, "despues", UbicacionDeTap::hid, ColocacionDeTap::alFinal);
  oyente->crearFuenteDeBucle()->agregarAlBuclePrincipal();
  filtro->crearFuenteDeBucle()->agregarAlBuclePrincipal();

  publicar(tecla(6, true));
  publicar(tecla(7, true));
  auto entradas = mac.nuevas();
  ASSERT_EQ(entradas.size(), 2u);
  EXPECT_EQ(entradas[0].destino, DestinoDelEvento::entregado);
  EXPECT_EQ(entradas[0].evento.campo(C::autorrepeticion), 5);
  EXPECT_EQ(entradas[0].evento.banderas(), 0u);
  // A swallowed event still gets its history entry, marked as such, but changes no state: key 7 is
  // not among the held keys below.
  EXPECT_EQ(entradas[1].destino, DestinoDelEvento::tragado);
  EXPECT_EQ(vistos, (std::vector<std::string>{"despues"}));  // a swallowed event goes no further
  EXPECT_EQ(HistorialDeEventos::teclasAbajo(), (std::vector<CodigoDeTecla>{6}));
}

TEST(Taps, UnaRetrollamadaPuedePublicarYSoltarSuPropioTap) {
  MacDeEventos mac;
  std::shared_ptr<TapDeEventos> tap;
  // The callback drops the last outside reference to its own tap, so whoever calls it must hold
  // one of its own until it returns, or the running lambda and its captures would be destroyed
  // under it.
  tap = TapDeEventos::crear(UbicacionDeTap::hid, ColocacionDeTap::alPrincipio, OpcionDeTap::filtroActivo,
                            mascaraDe(T::teclaAbajo), [&tap](TapDeEventos&, T, Evento& e, std::intptr_t) {
                              tap.reset();  // the last reference goes while it runs
                              // Outside its own mask, or it would see this too.
                              publicarEvento(UbicacionDeTap::hid, *Evento::crearDeTeclado(nullptr, 99, false));
                              return &e;
                            },
                            0);
  tap->crearFuenteDeBucle()->agregarAlBuclePrincipal();
  publicar(tecla(1, true));
  publicar(tecla(2, true));
  auto entradas = mac.nuevas();
  ASSERT_EQ(entradas.size(), 3u);
  // The event posted from the callback reached the system first.
  EXPECT_EQ(entradas[0].evento.tecla(), 99);
  // The outer event is numbered after its callback returns, hence behind the one posted inside.
  // Key 2 then passes with no tap left to see it.
  EXPECT_EQ(entradas[1].evento.tecla(), 1);
  EXPECT_EQ(entradas[2].evento.tecla(), 2);
  EXPECT_TRUE(TapDeEventos::vivos().empty());
}

TEST(Taps, ElSistemaLosApagaYAvisaALosQueEstanEnSuBucle) {
  MacDeEventos mac;
  std::vector<T> avisos;
  // Both taps share this callback, so the length of avisos also shows whether the tap outside the
  // run loop was told.
  auto retrollamada = [&avisos](TapDeEventos& tap, T tipo, Evento& e, std::intptr_t) {
    avisos.push_back(tipo);
    if (tipo == T::tapDesactivadoPorTiempo) tap.activar(true);  // from inside the callback
    return &e;
  };
  auto enBucle = TapDeEventos::crear(UbicacionDeTap::hid, ColocacionDeTap::alPrincipio, OpcionDeTap::filtroActivo,
                                     ~MascaraDeEventos{0}, retrollamada, 0);
  auto fuera = TapDeEventos::crear(UbicacionDeTap::hid, ColocacionDeTap::alPrincipio, OpcionDeTap::filtroActivo,
                                   ~MascaraDeEventos{0}, retrollamada, 0);
  enBucle->crearFuenteDeBucle()->agregarAlBuclePrincipal();

  TapDeEventos::desactivarPorElSistema(MotivoDeDesactivacion::tiempo);
  // Two taps are switched off but there is one notice. The attached tap turned itself on again
  // from it; the other had no way to know and stays off.
  EXPECT_EQ(avisos, (std::vector<T>{T::tapDesactivadoPorTiempo}));
  EXPECT_TRUE(enBucle->activo());
  EXPECT_FALSE(fuera->activo());

  TapDeEventos::desactivarPorElSistema(MotivoDeDesactivacion::entradaDelUsuario);
  EXPECT_EQ(avisos.back(), T::tapDesactivadoPorElUsuario);
  // The callback reacts to the timeout notice alone, so after this reason the tap remains off.
  EXPECT_FALSE(enBucle->activo());
  EXPECT_TRUE(mac.nuevas().empty());  // notices are not events of the system
}

TEST(Taps, CrearUnoPideAccesibilidadYPuedeFallar) {
  MacDeEventos mac;
  auto pasa = [](TapDeEventos&, T, Evento& e, std::intptr_t) { return &e; };
  auto crear = [&] {
    return TapDeEventos::crear(UbicacionDeTap::hid, ColocacionDeTap::alPrincipio, OpcionDeTap::filtroActivo, 1, pasa,
                               0);
  };
  Permisos::fijarAccesibilidad(false);
  EXPECT_FALSE(crear());
  Permisos::fijarAccesibilidad(true);
  // Armed after permission is back, so that the refusal below can come from nothing but the forced
  // failure.
  TapDeEventos::fallarCreaciones(1);
  EXPECT_FALSE(crear());
  auto tap = crear();
  ASSERT_TRUE(tap);
  EXPECT_TRUE(tap->activo());
  // A new tap is enabled but not attached; it needs both before events reach it.
  EXPECT_FALSE(tap->enElBucle());
}

TEST(Eventos, SinAccesibilidadLoPublicadoNoLlegaPeroElHardwareSi) {
  MacDeEventos mac;
  Permisos::fijarAccesibilidad(false);
  publicar(raton(T::izquierdoAbajo, {5, 5}));
  EXPECT_EQ(EventosLocales::tecla(3, true), DestinoDelEvento::entregado);
  auto entradas = mac.nuevas();
  ASSERT_EQ(entradas.size(), 2u);
  // The refused click keeps its place in the history with the reason, so a post without permission
  // can be told from one that never happened.
  EXPECT_EQ(entradas[0].destino, DestinoDelEvento::sinPermiso);
  EXPECT_TRUE(entradas[1].local);
  // Hardware input belongs to no process and carries pid 0, where posted events carry the
  // poster's.
  EXPECT_EQ(entradas[1].evento.campo(C::pidDeOrigen), 0);
  // The pointer's starting place: the refused click at {5, 5} did not move it.
  EXPECT_EQ(PunteroDelSistema::lugar(), (Punto{756, 491}));
  EXPECT_EQ(HistorialDeEventos::teclasAbajo(), (std::vector<CodigoDeTecla>{3}));
  EXPECT_TRUE(HistorialDeEventos::botonesAbajo().empty());
}

TEST(Eventos, ElHardwarePasaPorLosTapsYCallaTrasLoPublicadoPorUnaFuenteConSupresion) {
  MacDeEventos mac;
  std::vector<std::string> vistos;
  auto tap = tapQueAnota(vistos, "tap", UbicacionDeTap::hid, ColocacionDeTap::alPrincipio);
  EXPECT_EQ(EventosLocales::raton(T::ratonMovido, {1, 2}), DestinoDelEvento::entregado);
  EXPECT_EQ(PunteroDelSistema::lugar(), (Punto{1, 2}));
  EXPECT_EQ(vistos.size(), 1u);

  auto conSupresion = FuenteDeEventos::crear(EstadoDeFuente::sistemaHID);  // 0.25 s
  // Posting an event made with this source opens a quiet period, during which local input is held
  // back.
  publicar(raton(T::ratonMovido, {3, 3}, BotonDeEvento::izquierdo, conSupresion.get()));
  EXPECT_EQ(EventosLocales::tecla(0, true), DestinoDelEvento::suprimido);
  mac.reloj.avanzar(200ms);
  EXPECT_EQ(EventosLocales::rueda(2), DestinoDelEvento::suprimido);
  mac.reloj.avanzar(50ms);
  // 200 + 50 ms is exactly the 0.25 s interval, and input passes again at that very moment: the
  // end of the period is not part of it.
  EXPECT_EQ(EventosLocales::rueda(2), DestinoDelEvento::entregado);

  auto sinSupresion = FuenteDeEventos::crear(EstadoDeFuente::sistemaHID);
  // An interval of 0 turns suppression off, so the key right after the post goes through with no
  // time elapsed.
  sinSupresion->fijarIntervaloDeSupresionLocal(0);
  publicar(raton(T::ratonMovido, {4, 4}, BotonDeEvento::izquierdo, sinSupresion.get()));
  EXPECT_EQ(EventosLocales::tecla(0, true), DestinoDelEvento::entregado);
  EXPECT_TRUE(HistorialDeEventos::botonesAbajo().empty());
  // Five seen: the first local move, the two posted moves, the scroll after the quiet period and
  // the last key. The suppressed key and scroll are missing.
  EXPECT_EQ(vistos.size(), 5u);  // a held-back event never reaches the taps
}

TEST(Historial, GuardaLoUltimoHastaSuCapacidadYSigueNumerando) {
  MacDeEventos mac;
  // Of five events the three newest stay, numbered 3 to 5: dropping old entries does not renumber
  // the rest.
  HistorialDeEventos::fijarCapacidad(3);
  for (CodigoDeTecla t = 0; t < 5; ++t) publicar(tecla(t, true));
  auto entradas = HistorialDeEventos::entradas();
  ASSERT_EQ(entradas.size(), 3u);
  EXPECT_EQ(entradas.front().secuencia, 3u);
  EXPECT_EQ(entradas.back().evento.tecla(), 4);
  // The argument is excluded: after 4 there is just entry 5.
  EXPECT_EQ(HistorialDeEventos::desde(4).size(), 1u);
  HistorialDeEventos::vaciar();
  EXPECT_TRUE(HistorialDeEventos::entradas().empty());
  publicar(tecla(9, false));
  // Clearing empties the entries but keeps the numbering, so the next event is 6 and a reader that
  // remembers the last number it saw is not misled. Held keys survive as well, and a key-up for 9,
  // which was not down, changes nothing.
  EXPECT_EQ(HistorialDeEventos::ultimaSecuencia(), 6u);
  EXPECT_EQ(HistorialDeEventos::teclasAbajo(), (std::vector<CodigoDeTecla>{0, 1, 2, 3, 4}));
}

TEST(Eventos, VariosHilosPublicanALaVezSinPerderNada) {
  MacDeEventos mac;
  // Atomic because the posts that trigger the callback come from four threads at once.
  std::atomic<int> vistos{0};
  auto tap = TapDeEventos::crear(UbicacionDeTap::hid, ColocacionDeTap::alPrincipio, OpcionDeTap::filtroActivo,
                                 ~MascaraDeEventos{0}, [&vistos](TapDeEventos&, T, Evento& e, std::intptr_t) {
                                   ++vistos;
                                   return &e;
                                 },
                                 0);
  tap->crearFuenteDeBucle()->agregarAlBuclePrincipal();
  constexpr int hilos = 4, vueltas = 300;
  std::vector<std::thread> lista;
  for (int h = 0; h < hilos; ++h) {
    lista.emplace_back([h] {
      for (int i = 0; i < vueltas; ++i) {
        // Each thread presses and releases its own key code, so no thread can release another's
        // key and the final state must be empty.
        publicar(tecla(static_cast<CodigoDeTecla>(h), true));
        publicar(tecla(static_cast<CodigoDeTecla>(h), false));
      }
    });
  }
  for (auto& h : lista) h.join();
  // 4 threads × 300 rounds × 2 events = 2400. As numbering has no gaps, the last number doubles as
  // the count, and a lost update would leave it lower.
  EXPECT_EQ(HistorialDeEventos::ultimaSecuencia(), std::uint64_t{hilos * vueltas * 2});
  EXPECT_EQ(vistos, hilos * vueltas * 2);
  EXPECT_TRUE(HistorialDeEventos::nadaAbajo());
}

}  // namespace
