/*
 * Drives InyectorDeEntrada with the mouse, scroll, key and text input of a remote viewer and
 * checks the Mac events it posts. A test feeds the injector through aplicarEvento, pulsarTecla or
 * escribirTexto, then drains the new events from the fixture and compares their type, place and
 * fields. HistorialDeEventos is the second witness: it tells which keys and buttons the posted
 * events have left down. A drain hands over what was posted since the drain before it, so where
 * the drains stand decides which events an index refers to. The last test runs two input threads
 * against a retirement.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Plataforma/Eventos/EventosLocales.h"
#include "Plataforma/Eventos/PunteroDelSistema.h"
#include "Plataforma/Eventos/TextoDeLaAppAlFrente.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/MacDeEventos.h"

using namespace zv;
using namespace std::chrono_literals;
namespace pl = zv::plataforma;
using T = pl::TipoDeEvento;
using C = pl::CampoDeEvento;
using R = EventoDeRaton;

namespace {


// Moves, drags and buttons, but not the wheel, which has its own drain. A mouse type missing here
// would be invisible to the counts that the tests make of ratones().
const std::initializer_list<T> tiposDeRaton = {T::izquierdoAbajo,      T::izquierdoArriba,   T::derechoAbajo,
                                               T::derechoArriba,       T::ratonMovido,       T::izquierdoArrastrado,
                                               T::derechoArrastrado,   T::otroAbajo,         T::otroArriba,
                                               T::otroArrastrado};
const std::initializer_list<T> tiposDeTecla = {T::teclaAbajo, T::teclaArriba};

class InyectorPrueba : public ::testing::Test {
 protected:
  // Not at the origin, with sides whose fractions are exact in 32-bit floats.
  pl::Rectangulo marco{100, 50, 1024, 512};
  // Declared before the injector so that it is built first and destroyed last; the injector
  // creates its event source while it is being constructed.
  pruebas::MacDeEventos mac;
  std::shared_ptr<InyectorDeEntrada> inyector = std::make_shared<InyectorDeEntrada>(marco);

  // These drains consume what they return. Some tests call one and drop the result just to clear
  // the events of their setup.
  std::vector<pl::Evento> ratones() { return mac.nuevosDeTipo(tiposDeRaton); }
  std::vector<pl::Evento> ruedas() { return mac.nuevosDeTipo({T::ruedaDeDesplazamiento}); }
  std::vector<pl::Evento> teclas() { return mac.nuevosDeTipo(tiposDeTecla); }
  void tecla(std::uint16_t uso, bool presionada, Modificadores m = {}) { inyector->pulsarTecla({uso, presionada, m}); }
};

// A key event as the record shows it: down or up, key, text.
struct Pulsacion {
  bool abajo;
  pl::CodigoDeTecla tecla;
  std::u16string texto;
  // Compares all three members, which lets EXPECT_EQ compare whole vectors of key events.
  bool operator==(const Pulsacion&) const = default;
};
// Reduces events to what the text tests compare, and checks on the way that none carries modifier
// flags: a capital letter travels in the event's text, not as Shift.
std::vector<Pulsacion> pulsaciones(const std::vector<pl::Evento>& eventos) {
  std::vector<Pulsacion> lista;
  for (auto& e : eventos) {
    EXPECT_EQ(e.banderas(), 0u);
    lista.push_back({e.tipo() == T::teclaAbajo, e.tecla(), std::u16string(e.textoUnicode())});
  }
  return lista;
}
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Pulsacion. It
// prints the length of the text in UTF-16 units, not the text.
void PrintTo(const Pulsacion& p, std::ostream* os) {
  *os << (p.abajo ? "abajo " : "arriba ") << p.tecla << " (" << p.texto.size() << " unidades)";
}

TEST_F(InyectorPrueba, LaFuenteEsDelSistemaHIDSinSupresion) {
  ASSERT_TRUE(inyector->fuente());
  EXPECT_EQ(inyector->fuente()->estado(), pl::EstadoDeFuente::sistemaHID);
  // With no suppression interval, a key on the Mac's own keyboard is still delivered right after
  // an injected event, as the local key below shows.
  EXPECT_EQ(inyector->fuente()->intervaloDeSupresionLocal(), 0);
  inyector->aplicarEvento(R::Mover{0.5f, 0.5f});
  EXPECT_EQ(pl::EventosLocales::tecla(0, true), pl::DestinoDelEvento::entregado);

  // Without a source the events still go, made without one.
  pl::FuenteDeEventos::fallarCreaciones(1);
  // The one failed creation is spent in this constructor. The fixture's injector already has its
  // source and is not affected.
  InyectorDeEntrada sinFuente(marco);
  EXPECT_FALSE(sinFuente.fuente());
  sinFuente.aplicarEvento(R::Mover{0, 0});
  // Holds one move from each injector: first the fixture's, with the state of its source, then the
  // one made without a source, which lacks the field altogether.
  auto eventos = ratones();
  ASSERT_EQ(eventos.size(), 2u);
  EXPECT_EQ(eventos[0].campo(C::estadoDeOrigen), 1);
  EXPECT_FALSE(eventos[1].tieneCampo(C::estadoDeOrigen));
}

TEST_F(InyectorPrueba, LasPosicionesVanAlMarcoYLoQueNoEsNumeroSeDescarta) {
  struct Caso {
    float x, y;
    pl::Punto esperado;
  };
  // A place is the frame's origin plus the fraction of its side: 0.5 gives 100 + 512 = 612, and
  // 0.25 gives 50 + 128 = 178. Fractions are held to 0..1 first, so an infinity lands on an edge.
  const Caso casos[] = {
      {-0.2f, 1.7f, {100, 562}},  // clamped to the edges
      {0.5f, 0.25f, {612, 178}},
      {INFINITY, -INFINITY, {1124, 50}},
      {1, 0, {1124, 50}},
  };
  for (const auto& c : casos) inyector->aplicarEvento(R::Mover{c.x, c.y});
  // NaN has no nearest edge, so one such coordinate is enough to drop a move or a press. The count
  // below shows that none of these three was posted.
  inyector->aplicarEvento(R::Mover{NAN, 0.5f});
  inyector->aplicarEvento(R::MoverEnOrden{0.5f, NAN, 1});
  inyector->aplicarEvento(R::Boton{BotonDeRaton::izquierdo, true, NAN, 0});
  auto eventos = ratones();
  ASSERT_EQ(eventos.size(), std::size(casos));
  for (std::size_t i = 0; i < eventos.size(); ++i) {
    EXPECT_EQ(eventos[i].tipo(), T::ratonMovido);
    EXPECT_EQ(eventos[i].lugar(), casos[i].esperado) << i;
    EXPECT_EQ(eventos[i].campo(C::numeroDeBoton), 0);
  }
  EXPECT_FALSE(eventos[0].tieneCampo(C::deltaX));  // nothing before the first
  // Deltas are the difference between places in points: 612 - 100 = 512 and 178 - 562 = -384.
  EXPECT_EQ(eventos[1].campo(C::deltaX), 512);
  EXPECT_EQ(eventos[1].campo(C::deltaY), -384);

  // The dropped events left the last place as it was.
  inyector->aplicarEvento(R::Mover{0, 0});
  eventos = ratones();
  ASSERT_EQ(eventos.size(), 1u);
  // Measured from the last valid place, (1124, 50), to (100, 50).
  EXPECT_EQ(eventos[0].campo(C::deltaX), -1024);
  EXPECT_EQ(eventos[0].campo(C::deltaY), 0);
  // The ordered move with no place did not take its number.
  inyector->aplicarEvento(R::MoverEnOrden{0, 0, 1});
  // Had the dropped move recorded its number 1, this one would count as a duplicate and nothing
  // would be posted.
  EXPECT_EQ(ratones().size(), 1u);
}

TEST_F(InyectorPrueba, LosDeltasSeRedondeanLejosDelCero) {
  // With sides of 3 points, half the frame is 1.5 points, a tie in both directions. Adding a half
  // and rounding down would give -1 on the way back instead of -2.
  InyectorDeEntrada pequeno({0, 0, 3, 3});
  for (float x : {0.0f, 0.5f, 0.0f}) pequeno.aplicarEvento(R::Mover{x, x});
  auto eventos = ratones();
  ASSERT_EQ(eventos.size(), 3u);
  EXPECT_EQ(eventos[1].campo(C::deltaX), 2);  // 1.5
  EXPECT_EQ(eventos[2].campo(C::deltaY), -2);  // -1.5
}

TEST_F(InyectorPrueba, ArrastraSegunElBotonQueSostiene) {
  struct Caso {
    BotonDeRaton boton;
    T abajo, arrastre, arriba;
    std::int64_t numero;
  };
  // Buttons past the right one share the same three event types, so just the button number tells
  // them apart.
  const Caso casos[] = {
      {BotonDeRaton::izquierdo, T::izquierdoAbajo, T::izquierdoArrastrado, T::izquierdoArriba, 0},
      {BotonDeRaton::derecho, T::derechoAbajo, T::derechoArrastrado, T::derechoArriba, 1},
      {BotonDeRaton::central, T::otroAbajo, T::otroArrastrado, T::otroArriba, 2},
      {BotonDeRaton::adelante, T::otroAbajo, T::otroArrastrado, T::otroArriba, 4},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.numero);
    inyector->aplicarEvento(R::Boton{c.boton, true, 0.25f, 0.25f, 1});
    inyector->aplicarEvento(R::Mover{0.5f, 0.5f});
    // Read in mid-drag: the history must show this button, and no other, as down.
    EXPECT_EQ(pl::HistorialDeEventos::botonesAbajo(), (std::vector<std::uint32_t>{std::uint32_t(c.numero)}));
    inyector->aplicarEvento(R::Boton{c.boton, false, 0.5f, 0.5f, 1});
    inyector->aplicarEvento(R::Mover{0.25f, 0.25f});
    auto eventos = ratones();
    ASSERT_EQ(eventos.size(), 4u);
    EXPECT_EQ(eventos[0].tipo(), c.abajo);
    EXPECT_EQ(eventos[0].campo(C::numeroDeBoton), c.numero);
    EXPECT_FALSE(eventos[0].tieneCampo(C::deltaX));  // buttons carry no deltas
    EXPECT_EQ(eventos[1].tipo(), c.arrastre);
    EXPECT_EQ(eventos[1].campo(C::numeroDeBoton), c.numero);
    // The press sets the place that the drag is measured from, even in the first case, where no
    // move came before it: (0.5 - 0.25) * 1024 = 256.
    EXPECT_EQ(eventos[1].campo(C::deltaX), 256);
    EXPECT_EQ(eventos[2].tipo(), c.arriba);
    EXPECT_EQ(eventos[2].campo(C::numeroDeBoton), c.numero);
    EXPECT_EQ(eventos[3].tipo(), T::ratonMovido);
    EXPECT_TRUE(pl::HistorialDeEventos::botonesAbajo().empty());
  }
}

TEST_F(InyectorPrueba, LosMovimientosEnOrdenDescartanLosViejos) {
  auto aplicados = [&](std::initializer_list<std::uint16_t> numeros) {
    // A new injector for each sequence, so that no number carries over. The first number is
    // accepted whatever it is, as 10, 65535 and 0 show below.
    InyectorDeEntrada nuevo(marco);
    for (auto n : numeros) nuevo.aplicarEvento(R::MoverEnOrden{0.5f, 0.5f, n});
    return ratones().size();
  };
  // 10, 11 and 12 pass; the repeated 11 and the late 9 are dropped.
  EXPECT_EQ(aplicados({10, 11, 11, 9, 12}), 3u);
  // Numbers wrap at 16 bits, so 0 is one step ahead of 65535 and not far behind it.
  EXPECT_EQ(aplicados({65535, 0}), 2u);
  EXPECT_EQ(aplicados({0, 32768, 32767}), 2u);  // 32768 ahead counts as old
}

TEST_F(InyectorPrueba, CuentaLosClicsPorTiempoYDistancia) {
  // Distances of 5 and 6 points as fractions of the frame's width of 1024. They are exact in
  // floats, so the limit is tested right at 6 points.
  constexpr float x = 0.5f, y = 0.5f, cinco = 5.0f / 1024, seis = 6.0f / 1024;
  // Posts one button event and returns its click count, or -1 when nothing came out. A count of 0
  // in the event leaves the counting to the injector.
  auto boton = [&](BotonDeRaton b, bool presionado, float dx, std::uint8_t clics = 0) {
    inyector->aplicarEvento(R::Boton{b, presionado, x + dx, y, clics});
    auto eventos = ratones();
    EXPECT_EQ(eventos.size(), 1u);
    return eventos.empty() ? -1 : eventos[0].campo(C::estadoDeClic);
  };
  const auto izq = BotonDeRaton::izquierdo;
  EXPECT_EQ(boton(izq, true, 0), 1);
  EXPECT_EQ(boton(izq, false, 0), 1);
  mac.reloj.avanzar(300ms);
  // 300 ms and 5 points after the first press, both within the limits, so this is a double click.
  // A release repeats the count of its press.
  EXPECT_EQ(boton(izq, true, cinco), 2);
  EXPECT_EQ(boton(izq, false, cinco), 2);
  mac.reloj.avanzar(450ms);
  // 450 ms is past the limit of 0.4 s, so the count starts again at 1.
  EXPECT_EQ(boton(izq, true, cinco), 1);
  // A count the viewer gives is posted as is and not remembered.
  EXPECT_EQ(boton(izq, true, cinco, 3), 3);
  EXPECT_EQ(boton(izq, false, cinco, 3), 3);
  // Continues from the injector's own 1, not from the viewer's 3, which would have led to 4.
  EXPECT_EQ(boton(izq, true, cinco), 2);
  // Both limits are strict: 6 points apart, or 0.4 s later, starts again.
  EXPECT_EQ(boton(izq, true, cinco + seis), 1);
  mac.reloj.avanzar(400ms);
  EXPECT_EQ(boton(izq, true, cinco + seis), 1);
  // The count is shared between the buttons.
  EXPECT_EQ(boton(BotonDeRaton::derecho, true, cinco + seis), 2);
}

TEST_F(InyectorPrueba, LaRuedaVaEnPixelesRedondeados) {
  inyector->aplicarEvento(R::Rueda{2.5f, -0.5f});
  auto eventos = ruedas();
  ASSERT_EQ(eventos.size(), 1u);
  EXPECT_EQ(eventos[0].unidades(), pl::UnidadDeDesplazamiento::pixel);
  // The second value of the wheel event goes to axis 1 and the first to axis 2. Halves round away
  // from zero: -0.5 becomes -1 and 2.5 becomes 3.
  EXPECT_EQ(eventos[0].campo(C::ejeDeRueda1), -1);
  EXPECT_EQ(eventos[0].campo(C::ejeDeRueda2), 3);
  EXPECT_FALSE(eventos[0].tieneCampo(C::faseDeDesplazamiento));
}

TEST_F(InyectorPrueba, ElDesplazamientoContinuoGuardaLosRestos) {
  auto desplazar = [&](float dy, FaseDeDesplazamiento fase, bool continuo = true,
                       FaseDeImpulso impulso = FaseDeImpulso::ninguna) {
    inyector->aplicarEvento(R::Desplazar{0, dy, fase, impulso, continuo});
  };
  // The sums run 0.4, 0.8 and 1.2: the first two post 0 whole pixels, the third posts 1 and keeps
  // 0.2.
  for (int i = 0; i < 3; ++i) desplazar(0.4f, FaseDeDesplazamiento::sigue);
  auto eventos = ruedas();
  ASSERT_EQ(eventos.size(), 3u);
  EXPECT_EQ(eventos[0].campo(C::ejeDeRueda1), 0);
  EXPECT_EQ(eventos[1].campo(C::ejeDeRueda1), 0);
  EXPECT_EQ(eventos[2].campo(C::ejeDeRueda1), 1);
  EXPECT_EQ(eventos[2].unidades(), pl::UnidadDeDesplazamiento::pixel);
  EXPECT_EQ(eventos[2].campo(C::desplazamientoContinuo), 1);
  EXPECT_NEAR(inyector->resto().second, 0.2, 1e-6);

  desplazar(0.4f, FaseDeDesplazamiento::ninguna, false);  // lines, remainders kept
  eventos = ruedas();
  ASSERT_EQ(eventos.size(), 1u);
  EXPECT_EQ(eventos[0].unidades(), pl::UnidadDeDesplazamiento::linea);
  EXPECT_EQ(eventos[0].campo(C::ejeDeRueda1), 0);
  EXPECT_EQ(eventos[0].campo(C::desplazamientoContinuo), 0);
  EXPECT_NEAR(inyector->resto().second, 0.2, 1e-6);

  // Without the reset the 0.2 left over would make this 0.6.
  desplazar(0.4f, FaseDeDesplazamiento::empieza);  // a new gesture starts from nothing
  EXPECT_NEAR(inyector->resto().second, 0.4, 1e-6);
  desplazar(-1.5f, FaseDeDesplazamiento::sigue);  // truncated toward zero, the sign kept
  // The remainder of 0.4 joins in: 0.4 - 1.5 = -1.1, which posts -1 and leaves -0.1. back() skips
  // the event that began the gesture, still waiting in the same drain.
  EXPECT_EQ(ruedas().back().campo(C::ejeDeRueda1), -1);
  EXPECT_NEAR(inyector->resto().second, -0.1, 1e-6);
  // The start of an impulse clears the remainders too, so the -0.1 is gone although this event
  // moves nothing.
  desplazar(0, FaseDeDesplazamiento::ninguna, true, FaseDeImpulso::empieza);
  EXPECT_EQ(inyector->resto(), (std::pair<double, double>{0, 0}));

  // What cannot be carried is dropped, remainders untouched.
  desplazar(0.3f, FaseDeDesplazamiento::sigue);
  ruedas();
  // 3e9 is finite but beyond a signed 32-bit integer, so it is refused like NaN and the
  // infinities.
  for (float malo : {NAN, INFINITY, -INFINITY, 3e9f}) {
    desplazar(malo, FaseDeDesplazamiento::sigue);
    // A gesture start normally clears the remainders. A refused one must not, so the value has to
    // be checked before the reset.
    desplazar(malo, FaseDeDesplazamiento::empieza);
    desplazar(malo, FaseDeDesplazamiento::sigue, false);
    inyector->aplicarEvento(R::Rueda{malo, 0});
    inyector->aplicarEvento(R::Rueda{0, malo});
  }
  inyector->aplicarEvento(R::Rueda{2147483520.0f, 0});  // the largest float below 2^31 fits
  // This one event is the large wheel step. The twenty refused ones before it posted nothing, not
  // even an event with zeros.
  EXPECT_EQ(ruedas().size(), 1u);
  EXPECT_NEAR(inyector->resto().second, 0.3, 1e-6);
}

TEST_F(InyectorPrueba, LasFasesDelGestoVanEnSusCampos) {
  const std::pair<FaseDeDesplazamiento, std::int64_t> fases[] = {
      {FaseDeDesplazamiento::ninguna, 0}, {FaseDeDesplazamiento::empieza, 1},   {FaseDeDesplazamiento::sigue, 2},
      {FaseDeDesplazamiento::termina, 4}, {FaseDeDesplazamiento::cancelada, 8}, {FaseDeDesplazamiento::puedeEmpezar, 128},
  };
  const FaseDeImpulso impulsos[] = {FaseDeImpulso::ninguna, FaseDeImpulso::empieza, FaseDeImpulso::sigue,
                                    FaseDeImpulso::termina};
  for (auto [fase, numero] : fases) {
    // All 24 pairs are tried because the two phases go to separate fields, and neither may alter
    // the other.
    for (auto impulso : impulsos) {
      inyector->aplicarEvento(R::Desplazar{1, 2, fase, impulso, true});
      auto eventos = ruedas();
      ASSERT_EQ(eventos.size(), 1u);
      EXPECT_EQ(eventos[0].campo(C::faseDeDesplazamiento), numero);
      EXPECT_EQ(eventos[0].campo(C::faseDeImpulso), static_cast<std::int64_t>(impulso));
    }
  }
}

TEST_F(InyectorPrueba, CadaTeclaDeLaTablaYNadaMas) {
  // Usage -> virtual key, as the Mac numbers its keys.
  const std::map<std::uint16_t, pl::CodigoDeTecla> esperadas = {
      {0x04, 0},   {0x05, 11},  {0x06, 8},   {0x07, 2},   {0x08, 14},  {0x09, 3},   {0x0A, 5},   {0x0B, 4},
      {0x0C, 34},  {0x0D, 38},  {0x0E, 40},  {0x0F, 37},  {0x10, 46},  {0x11, 45},  {0x12, 31},  {0x13, 35},
      {0x14, 12},  {0x15, 15},  {0x16, 1},   {0x17, 17},  {0x18, 32},  {0x19, 9},   {0x1A, 13},  {0x1B, 7},
      {0x1C, 16},  {0x1D, 6},   {0x1E, 18},  {0x1F, 19},  {0x20, 20},  {0x21, 21},  {0x22, 23},  {0x23, 22},
      {0x24, 26},  {0x25, 28},  {0x26, 25},  {0x27, 29},  {0x28, 36},  {0x29, 53},  {0x2A, 51},  {0x2B, 48},
      {0x2C, 49},  {0x2D, 27},  {0x2E, 24},  {0x2F, 33},  {0x30, 30},  {0x31, 42},  {0x33, 41},  {0x34, 39},
      {0x35, 50},  {0x36, 43},  {0x37, 47},  {0x38, 44},  {0x39, 57},  {0x3A, 122}, {0x3B, 120}, {0x3C, 99},
      {0x3D, 118}, {0x3E, 96},  {0x3F, 97},  {0x40, 98},  {0x41, 100}, {0x42, 101}, {0x43, 109}, {0x44, 103},
      {0x45, 111}, {0x4A, 115}, {0x4B, 116}, {0x4C, 117}, {0x4D, 119}, {0x4E, 121}, {0x4F, 124}, {0x50, 123},
      {0x51, 125}, {0x52, 126}, {0x64, 10},  {0xE0, 59},  {0xE1, 56},  {0xE2, 58},  {0xE3, 55},  {0xE4, 62},
      {0xE5, 60},  {0xE6, 61},  {0xE7, 54},
  };
  // A std::map silently drops a repeated key, so the count also catches a usage written twice in
  // the list above.
  ASSERT_EQ(esperadas.size(), 83u);
  EXPECT_EQ(InyectorDeEntrada::teclasPorUso().size(), 83u);
  // Tries each usage below 0x200, then samples in steps of 0x101, which change both bytes. Values
  // such as 0x104 or 0x604 would expose a lookup that keeps just the low byte, 0x04. The counter
  // is 32 bits wide because a 16-bit one could not pass 0xFFFF and the loop would not end.
  for (std::uint32_t uso = 0; uso <= 0xFFFF; uso += uso < 0x200 ? 1 : 0x101) {
    tecla(static_cast<std::uint16_t>(uso), true);
    tecla(static_cast<std::uint16_t>(uso), false);
    auto eventos = teclas();
    auto it = esperadas.find(static_cast<std::uint16_t>(uso));
    if (it == esperadas.end()) {
      EXPECT_TRUE(eventos.empty()) << std::hex << uso;
      continue;
    }
    ASSERT_EQ(eventos.size(), 2u) << std::hex << uso;
    EXPECT_EQ(eventos[0].tipo(), T::teclaAbajo);
    EXPECT_EQ(eventos[0].tecla(), it->second) << std::hex << uso;
    EXPECT_EQ(eventos[1].tipo(), T::teclaArriba);
    EXPECT_EQ(eventos[1].tecla(), it->second);
  }
  EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());
}

TEST_F(InyectorPrueba, LasBanderasSonLasDeLosModificadoresNombrados) {
  // Shift stays down for the rest of the test, yet the last event below has no Shift flag: flags
  // come from the modifiers sent with a key, not from the keys being held.
  tecla(0xE1, true, Modificadores::mayusculas);
  tecla(0x04, true, Modificadores::mayusculas);
  tecla(0x04, false, Modificadores{0xFF});
  tecla(0x04, true, {Modificadores::control, Modificadores::opcion, Modificadores::comando});
  auto eventos = teclas();
  ASSERT_EQ(eventos.size(), 4u);
  EXPECT_EQ(eventos[1].banderas(), 0x20000u);
  // The four named modifiers together. Taking away Shift, 0x20000, leaves the 0x1C0000 of the next
  // check.
  EXPECT_EQ(eventos[2].banderas(), 0x1E0000u);  // the unnamed bits are ignored
  EXPECT_EQ(eventos[3].banderas(), 0x1C0000u);
}

TEST_F(InyectorPrueba, LaRepeticionDeUnaTeclaSeSueltaConUnaSolaSubida) {
  // A repeat is posted as one more key-down. Holding is a state and not a count, so a single
  // release undoes all three.
  for (int i = 0; i < 3; ++i) tecla(0x04, true);
  tecla(0x04, false);
  auto eventos = teclas();
  ASSERT_EQ(eventos.size(), 4u);
  EXPECT_EQ(eventos[2].tipo(), T::teclaAbajo);
  EXPECT_EQ(eventos[3].tipo(), T::teclaArriba);
  EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());
}

TEST_F(InyectorPrueba, ElTextoVaEnTrozosDeCaracteresEnterosYLasLineasComoTeclas) {
  const std::u16string familia = u"👨‍👩‍👧‍👦";  // one character of 11 units
  // One character of 26 units: e and 25 combining acute accents.
  std::string largoUtf8 = "e";
  for (int i = 0; i < 25; ++i) largoUtf8 += "\u0301";
  const std::u16string largo = u"e" + std::u16string(25, u'\u0301');
  // A chunk of text is a down and an up of key 0, both carrying the same text.
  auto trozo = [](std::u16string t) {
    return std::vector<Pulsacion>{{true, 0, t}, {false, 0, t}};
  };
  auto mas = [](std::vector<Pulsacion> a, const std::vector<Pulsacion>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Return (36) and Tab (48) go as real keys without text.
  const std::vector<Pulsacion> retorno = {{true, 36, u""}, {false, 36, u""}};
  const std::vector<Pulsacion> tabulador = {{true, 48, u""}, {false, 48, u""}};
  struct Caso {
    std::string texto;
    std::vector<Pulsacion> esperadas;
  };
  // A chunk takes up to 20 UTF-16 units, so 25 letters split into 20 and 5. The family has 11
  // units and does not fit after 14 letters, so it moves whole to the next chunk. "\r\n" is one
  // Return, but "\n\r" is two. Empty text posts nothing.
  const Caso casos[] = {
      {"ab\r\ncd", mas(mas(trozo(u"ab"), retorno), trozo(u"cd"))},
      {"\n\r", mas(retorno, retorno)},
      {std::string(25, 'x'), mas(trozo(std::u16string(20, u'x')), trozo(std::u16string(5, u'x')))},
      {"\t\t", mas(tabulador, tabulador)},
      {"abcdefghijklmn👨‍👩‍👧‍👦", mas(trozo(u"abcdefghijklmn"), trozo(familia))},
      {"ab" + largoUtf8, mas(trozo(u"ab"), trozo(largo))},  // never split, so alone
      {"a\xFF", trozo(u"a\uFFFD")},  // broken UTF-8 is typed as the replacement character
      {"", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    inyector->escribirTexto(c.texto);
    EXPECT_EQ(pulsaciones(teclas()), c.esperadas);
  }
  EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());
}

TEST_F(InyectorPrueba, ElTextoLlegaALaAppAlFrente) {
  inyector->escribirTexto("Hola,\r\nmundo\tñandú 😀");
  // The Return and Tab keys come back as a line break and a tab, and the "\r\n" as a single break.
  EXPECT_EQ(pl::TextoDeLaAppAlFrente::texto(), "Hola,\nmundo\tñandú 😀");
}

TEST_F(InyectorPrueba, SoltarTodoSueltaTeclasYBotonesDondeEstaElPuntero) {
  pl::SumideroDeRegistro registro;
  tecla(0xE1, true);  // Shift, 56
  tecla(0x04, true);  // a, 0
  tecla(0x05, true);
  tecla(0x05, false);
  inyector->aplicarEvento(R::Boton{BotonDeRaton::derecho, true, 0.1f, 0.1f, 0});
  inyector->aplicarEvento(R::Boton{BotonDeRaton::atras, true, 0.1f, 0.1f, 0});
  inyector->aplicarEvento(R::Boton{BotonDeRaton::izquierdo, true, 0.1f, 0.1f, 0});
  pl::PunteroDelSistema::mover({700, 300});  // the Mac's own mouse went elsewhere
  // Clears the events of the setup, so that the indices below count just the releases.
  mac.nuevas();

  inyector->soltarTodo();
  auto eventos = mac.nuevas();
  // Two keys and three buttons; the key for 0x05 was already released. Keys come out in order of
  // their codes, 0 before 56, although 56 was pressed first. Buttons come out as left, other,
  // right, whatever the order of the presses.
  ASSERT_EQ(eventos.size(), 5u);
  EXPECT_EQ(eventos[0].evento.tipo(), T::teclaArriba);
  EXPECT_EQ(eventos[0].evento.tecla(), 0);
  EXPECT_EQ(eventos[1].evento.tecla(), 56);
  EXPECT_EQ(eventos[1].evento.banderas(), 0u);
  EXPECT_EQ(eventos[2].evento.tipo(), T::izquierdoArriba);
  EXPECT_EQ(eventos[3].evento.tipo(), T::otroArriba);
  EXPECT_EQ(eventos[3].evento.campo(C::numeroDeBoton), 3);
  EXPECT_EQ(eventos[4].evento.tipo(), T::derechoArriba);
  // Releases go where the pointer is now, not where the buttons were pressed, so letting go does
  // not pull the pointer back.
  for (int i = 2; i < 5; ++i) EXPECT_EQ(eventos[i].evento.lugar(), (pl::Punto{700, 300}));
  EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());
  // One log line names the released keys by code; the buttons are not mentioned.
  EXPECT_EQ(registro.textos(), (std::vector<std::string>{"Teclas soltadas al terminar: [0, 56]"}));

  // The first call emptied the record of what is held, so a second one posts nothing and logs
  // nothing.
  inyector->soltarTodo();
  EXPECT_TRUE(mac.nuevas().empty());
  EXPECT_EQ(registro.textos().size(), 1u);
}

TEST_F(InyectorPrueba, VariosBotonesOtrosSeSiguenYSeSueltanTodos) {
  auto otro = [&](BotonDeRaton b, bool presionado) { inyector->aplicarEvento(R::Boton{b, presionado, 0.5f, 0.5f, 1}); };
  otro(BotonDeRaton::central, true);
  otro(BotonDeRaton::atras, true);
  otro(BotonDeRaton::adelante, true);
  otro(BotonDeRaton::adelante, false);
  inyector->aplicarEvento(R::Mover{0.25f, 0.25f});  // drags with one still down
  ratones();
  EXPECT_EQ(pl::HistorialDeEventos::botonesAbajo(), (std::vector<std::uint32_t>{2, 3}));
  otro(BotonDeRaton::central, false);
  // With button 2 released and 3 still down, the move remains a drag and takes the number of the
  // button that is left.
  inyector->aplicarEvento(R::Mover{0.5f, 0.5f});
  auto eventos = ratones();
  ASSERT_EQ(eventos.size(), 2u);
  EXPECT_EQ(eventos[1].tipo(), T::otroArrastrado);
  EXPECT_EQ(eventos[1].campo(C::numeroDeBoton), 3);
  otro(BotonDeRaton::central, true);
  inyector->soltarTodo();
  eventos = ratones();
  // The new press of button 2 and then two releases. These go by button number: 2 comes first
  // although 3 has been down longer.
  ASSERT_EQ(eventos.size(), 3u);
  EXPECT_EQ(eventos[1].campo(C::numeroDeBoton), 2);
  EXPECT_EQ(eventos[2].campo(C::numeroDeBoton), 3);
  EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());
  inyector->aplicarEvento(R::Mover{0.25f, 0.25f});
  EXPECT_EQ(ratones().at(0).tipo(), T::ratonMovido);
}

TEST_F(InyectorPrueba, UnaSueltaSinLugarSaleDondeEstaElPuntero) {
  inyector->aplicarEvento(R::Boton{BotonDeRaton::izquierdo, true, 0.1f, 0.1f, 0});
  // A press without a place is dropped, but dropping a release would leave the button held. It is
  // posted at the pointer instead, which is still where the press put it.
  inyector->aplicarEvento(R::Boton{BotonDeRaton::izquierdo, false, NAN, NAN, 0});
  auto eventos = ratones();
  ASSERT_EQ(eventos.size(), 2u);
  EXPECT_EQ(eventos[1].tipo(), T::izquierdoArriba);
  EXPECT_EQ(eventos[1].lugar(), eventos[0].lugar());
  EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());
}

TEST_F(InyectorPrueba, LoQueElSistemaNoCreaSeSaltaSinQuedarSostenido) {
  pl::Evento::fallarCreaciones(1);
  // The failed creation falls on this key-down. The move after it is posted as usual, which
  // accounts for the one event below.
  tecla(0x04, true);
  inyector->aplicarEvento(R::Mover{0.5f, 0.5f});
  EXPECT_EQ(mac.nuevas().size(), 1u);
  pl::SumideroDeRegistro registro;
  inyector->soltarTodo();  // the key that never went down is not released
  EXPECT_TRUE(mac.nuevas().empty());
  EXPECT_TRUE(registro.textos().empty());
}

TEST_F(InyectorPrueba, RetiradoSueltaTodoYNoPublicaNadaMas) {
  tecla(0xE3, true);
  inyector->aplicarEvento(R::Boton{BotonDeRaton::izquierdo, true, 0.5f, 0.5f, 0});
  inyector->retirar();
  EXPECT_TRUE(inyector->retirado());
  EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());
  // Discards the releases that retiring posted, so that the final check covers just the calls made
  // afterwards.
  mac.nuevas();
  tecla(0x04, true);
  inyector->aplicarEvento(R::Mover{0, 0});
  inyector->aplicarEvento(R::Boton{BotonDeRaton::derecho, true, 0, 0, 0});
  inyector->aplicarEvento(R::Rueda{1, 1});
  inyector->escribirTexto("hola");
  inyector->soltarTodo();
  // Retiring again is harmless: nothing is held any more, so nothing is posted.
  inyector->retirar();
  EXPECT_TRUE(mac.nuevas().empty());
}

// The control and entrada channels call one injector at once while the
// session retires it: nothing may stay held, nothing may follow the retire.
TEST_F(InyectorPrueba, DosCanalesALaVezYUnRetiroNoDejanNadaSostenido) {
  for (int ronda = 0; ronda < 20; ++ronda) {
    SCOPED_TRACE(ronda);
    // A retired injector stays retired, so each round needs a new one.
    auto compartido = std::make_shared<InyectorDeEntrada>(marco);
    // Holds both channels at the start until the session thread runs, so that their input overlaps
    // with the retirement.
    std::atomic<bool> listo{false};
    auto canal = [&](unsigned semilla) {
      // The seed depends on the round, so the sequence of inputs repeats from run to run; how the
      // threads interleave does not.
      std::mt19937 azar(semilla);
      while (!listo.load()) std::this_thread::yield();
      for (int i = 0; i < 400; ++i) {
        // Eight neighbouring usages, 0x04 to 0x0B, all of them in the key table. With so few, the
        // channels often press and release the same key.
        const auto uso = static_cast<std::uint16_t>(0x04 + azar() % 8);
        compartido->pulsarTecla({uso, azar() % 2 == 0, {}});
        const auto boton = static_cast<BotonDeRaton>(azar() % 5);
        compartido->aplicarEvento(R::Boton{boton, azar() % 2 == 0, 0.5f, 0.5f, 0});
        compartido->aplicarEvento(R::Mover{float(azar() % 100) / 100, 0.5f});
      }
    };
    std::thread control(canal, 1 + ronda), entrada(canal, 100 + ronda);
    // Needs no atomic: the session thread writes it and the main thread reads it after join.
    std::uint64_t marca = 0;
    std::thread sesion([&] {
      listo = true;
      // Waits from 0 to 190 yields depending on the round, so that the retirement lands at
      // different points of the input.
      for (int i = 0; i < ronda * 10; ++i) std::this_thread::yield();
      compartido->retirar();
      // Taken once retirar has returned, while the channels may still be calling. An event with a
      // later sequence number would therefore have been posted after the retirement.
      marca = pl::HistorialDeEventos::ultimaSecuencia();
    });
    control.join();
    entrada.join();
    sesion.join();
    EXPECT_TRUE(pl::HistorialDeEventos::desde(marca).empty());
    EXPECT_TRUE(pl::HistorialDeEventos::teclasAbajo().empty());
    EXPECT_TRUE(pl::HistorialDeEventos::botonesAbajo().empty());
  }
}

}  // namespace
