/*
 * Plays key, modifier and click input into a FiltroDeTeclas and checks the events it returns. The
 * first test runs scripts held as data: hacer turns a step into a call on the filter, and
 * textoDeEventos turns the expected and actual events into text to compare. Further tests look at
 * the filter's state, at clicks and at the filter built from a Windows profile. The last test
 * feeds random input and replays the output on a set of host keys, which finds stuck keys without
 * predicting exact events. The filter remembers earlier calls, so the order of steps within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Nucleo/Protocolo/FiltroDeTeclas.h"
#include "Nucleo/Protocolo/PerfilesDeTeclas.h"
#include "pruebas/Nucleo/Protocolo/ModificadoresCortos.h"

using namespace zv;

namespace {

using namespace zv::pruebas::modificadores;

// Builds an expected press; the set is the one the event itself must carry, after any conversion.
EventoDeTecla P(std::uint16_t u, Modificadores m) { return {u, true, m}; }
EventoDeTecla S(std::uint16_t u, Modificadores m) { return {u, false, m}; }

// Comparing text instead of vectors makes a failure show the whole sequence. A press of 6 without
// modifiers becomes "P6/0 ", so order, direction, code and modifier set all count.
std::string textoDeEventos(const std::vector<EventoDeTecla>& eventos) {
  std::string s;
  for (const auto& e : eventos)
    s +=
        (e.presionada ? "P" : "S") + std::to_string(e.codigoHID) + "/" + std::to_string(e.modificadores.rawValue) + " ";
  return s;
}

ConversionDeTeclas conv(std::uint16_t de, Modificadores conDe, std::uint16_t a, Modificadores conA) {
  return ConversionDeTeclas({de, conDe}, {a, conA});
}

// One scripted step and the events it must give.
struct Mod {
  std::uint16_t codigo;
  bool presionada;
  Modificadores m;
};
// Same fields as Mod, but the distinct type is what makes hacer call tecla instead of modificador.
struct Tecla {
  std::uint16_t codigo;
  bool presionada;
  Modificadores m;
};
struct SoltarTodo {};
// An empty esperado is a real expectation: the step must emit nothing.
struct PasoDelFiltro {
  std::variant<Mod, Tecla, SoltarTodo> accion;
  std::vector<EventoDeTecla> esperado;
};

struct Guion {
  const char* nombre;
  std::vector<ConversionDeTeclas> conversiones;
  bool esperarModificadores;
  std::vector<PasoDelFiltro> pasos;
};

// soltarTodo is the fall-through for whatever is neither Mod nor Tecla, so a new alternative in
// the variant needs its own branch here or it would release everything.
std::vector<EventoDeTecla> hacer(FiltroDeTeclas& f, const PasoDelFiltro& p) {
  if (auto m = std::get_if<Mod>(&p.accion)) return f.modificador(m->codigo, m->presionada, m->m);
  if (auto t = std::get_if<Tecla>(&p.accion)) return f.tecla(t->codigo, t->presionada, t->m);
  return f.soltarTodo();
}

TEST(FiltroDeTeclasPrueba, GuionesDeEventosExactos) {
  // Modifiers that appear in a conversion's source set are withheld when pressed, because the
  // filter can't know yet whether a conversion will use them. With only cmdC, Command (227) waits
  // while Shift (225) goes out at once; a second conversion from Command+Shift makes Shift wait
  // too.
  const auto cmdC = conv(6, cmd, 6, ctl);
  const auto cmdQ = conv(20, cmd, 61, opc);
  const auto cmdZ = conv(29, cmd, 29, ctl);
  // A key without modifiers sent as one that holds Command: Command itself
  // is not deferred.
  const auto aConComando = conv(4, ninguno, 5, cmd);
  // In the Command+C script the press of 227 emits nothing, then key 6 presses 224 before 6, and
  // its release lifts 6 before 224. The conversion used up the withheld Command, so releasing 227
  // emits nothing either. In the scripts that end with soltarTodo, converted targets are released
  // first, then plain keys, then modifiers, and these events carry an empty set.
  const std::vector<Guion> guiones = {
      {"un modificador diferido solo es un toque",
       {},
       true,
       {{Mod{227, true, cmd}, {}}, {Mod{227, false, ninguno}, {P(227, cmd), S(227, ninguno)}}}},
      {"Comando+C sale como Control+C",
       {cmdC},
       false,
       {{Mod{227, true, cmd}, {}},
        {Tecla{6, true, cmd}, {P(224, ctl), P(6, ctl)}},
        {Tecla{6, false, cmd}, {S(6, ctl), S(224, ninguno)}},
        {Mod{227, false, ninguno}, {}}}},
      {"otro juego de modificadores suelta lo retenido antes de la tecla",
       {cmdC},
       false,
       {{Mod{227, true, cmd}, {}},
        {Mod{225, true, cmd | may}, {P(225, cmd | may)}},
        {Tecla{6, true, cmd | may}, {P(227, cmd | may), P(6, cmd | may)}},
        {Tecla{6, false, cmd | may}, {S(6, cmd | may)}},
        {Mod{227, false, may}, {S(227, may)}},
        {Mod{225, false, ninguno}, {S(225, ninguno)}}}},
      {"con dos conversiones del mismo origen vale la primera",
       {cmdC, conv(6, cmd, 25, ctl)},
       false,
       {{Tecla{6, true, cmd}, {P(224, ctl), P(6, ctl)}}}},
      {"Comando izquierdo ya enviado y un destino con Comando: se cuenta dos veces",
       {aConComando},
       false,
       {{Mod{227, true, cmd}, {P(227, cmd)}},
        {Tecla{4, true, ninguno}, {P(5, cmd)}},
        {Tecla{4, false, ninguno}, {S(5, cmd)}},
        {Mod{227, false, ninguno}, {S(227, ninguno)}}}},
      {"Comando derecho enviado: el destino cuenta el izquierdo y lo suelta",
       {aConComando},
       false,
       {{Mod{231, true, cmd}, {P(231, cmd)}},
        {Tecla{4, true, ninguno}, {P(5, cmd)}},
        {Tecla{4, false, ninguno}, {S(5, cmd), S(227, ninguno)}},
        {Mod{231, false, ninguno}, {S(231, ninguno)}}}},
      {"una tecla convertida que se repite suelta Control una sola vez",
       {cmdZ},
       false,
       {{Mod{227, true, cmd}, {}},
        {Tecla{29, true, cmd}, {P(224, ctl), P(29, ctl)}},
        {Tecla{29, true, cmd}, {P(29, ctl)}},
        {Tecla{29, true, cmd}, {P(29, ctl)}},
        {Tecla{29, false, cmd}, {S(29, ctl), S(224, ninguno)}},
        {Mod{227, false, ninguno}, {}},
        {SoltarTodo{}, {}}}},
      {"un modificador enviado que se repite se suelta con una sola liberación",
       {},
       false,
       {{Mod{225, true, may}, {P(225, may)}},
        {Mod{225, true, may}, {}},
        {Mod{225, false, ninguno}, {S(225, ninguno)}},
        {SoltarTodo{}, {}}}},
      {"un diferido que se repite tras enviarse no vuelve a retenerse",
       {},
       true,
       {{Mod{227, true, cmd}, {}},
        {Tecla{4, true, cmd}, {P(227, cmd), P(4, cmd)}},
        {Mod{227, true, cmd}, {}},
        {Tecla{4, false, cmd}, {S(4, cmd)}},
        {Mod{227, false, ninguno}, {S(227, ninguno)}},
        {SoltarTodo{}, {}}}},
      {"la misma tecla con otro destino suelta el primero",
       {cmdQ, conv(20, cmd | may, 41, ninguno)},
       false,
       {{Mod{227, true, cmd}, {}},
        {Tecla{20, true, cmd}, {P(226, opc), P(61, opc)}},
        {Mod{225, true, cmd | may}, {}},
        {Tecla{20, true, cmd | may}, {S(61, opc), P(41, ninguno)}},
        {Tecla{20, false, cmd | may}, {S(41, ninguno), S(226, ninguno)}},
        {SoltarTodo{}, {}}}},
      {"la tecla convertida que sigue sin el modificador suelta la conversión",
       {cmdQ},
       false,
       {{Mod{227, true, cmd}, {}},
        {Tecla{20, true, cmd}, {P(226, opc), P(61, opc)}},
        {Mod{227, false, ninguno}, {}},
        {Tecla{20, true, ninguno}, {S(61, opc), S(226, ninguno), P(20, ninguno)}},
        {Tecla{20, false, ninguno}, {S(20, ninguno)}},
        {SoltarTodo{}, {}}}},
      {"una tecla directa que pasa a convertirse se suelta primero",
       {cmdQ},
       false,
       {{Tecla{20, true, ninguno}, {P(20, ninguno)}},
        {Mod{227, true, cmd}, {}},
        {Tecla{20, true, cmd}, {S(20, cmd), P(226, opc), P(61, opc)}},
        {Tecla{20, false, cmd}, {S(61, opc), S(226, ninguno)}}}},
      {"soltarTodo suelta destinos y cuentas en orden ascendente",
       {cmdC, cmdQ},
       false,
       {{Mod{225, true, may}, {P(225, may)}},
        {Mod{227, true, may | cmd}, {}},
        {Tecla{20, true, cmd}, {P(226, opc), P(61, opc)}},
        {Tecla{6, true, cmd}, {P(224, ctl), P(6, ctl)}},
        {SoltarTodo{}, {S(6, ninguno), S(61, ninguno), S(224, ninguno), S(225, ninguno), S(226, ninguno)}},
        {SoltarTodo{}, {}},
        // Still physically down after it: its release goes out all the same.
        {Mod{225, false, ninguno}, {S(225, ninguno)}}}},
      {"soltarTodo suelta también las teclas sin conversión, antes de los modificadores",
       {cmdQ},
       false,
       {{Tecla{4, true, ninguno}, {P(4, ninguno)}},
        {SoltarTodo{}, {S(4, ninguno)}},
        {SoltarTodo{}, {}},
        {Tecla{61, true, ninguno}, {P(61, ninguno)}},
        {Mod{225, true, may}, {P(225, may)}},
        {Tecla{29, true, may}, {P(29, may)}},
        {Mod{225, false, ninguno}, {S(225, ninguno)}},
        {Mod{227, true, cmd}, {}},
        {Tecla{20, true, cmd}, {P(226, opc), P(61, opc)}},
        // 61 is down both by itself and as a target: released once.
        {SoltarTodo{}, {S(61, ninguno), S(29, ninguno), S(226, ninguno)}},
        // Still physically down after it: a plain release, as for any key.
        {Tecla{29, false, cmd}, {S(29, cmd)}}}},
  };
  for (const auto& g : guiones) {
    SCOPED_TRACE(g.nombre);
    // A new filter for each script keeps held keys and modifier counts from leaking into the next
    // one. No click conversions are passed, so what is withheld depends on the key conversions and
    // the flag alone.
    FiltroDeTeclas f(g.conversiones, {}, g.esperarModificadores);
    // A mismatch doesn't stop the script, and later steps build on the same state, so the first
    // failing step number is the one to look at.
    for (std::size_t i = 0; i < g.pasos.size(); ++i)
      EXPECT_EQ(textoDeEventos(hacer(f, g.pasos[i])), textoDeEventos(g.pasos[i].esperado)) << "paso " << i;
  }
}

TEST(FiltroDeTeclasPrueba, ConstruccionYEstado) {
  const ConversionDeClic derecho(cmd, ConversionDeClic::Destino::derecho);
  const ConversionDeClic vacio(ninguno, ConversionDeClic::Destino::central);
  // The deferred set is the union of all source sets: Command and Shift from the key conversion,
  // Command again from the click, nothing from the empty one.
  FiltroDeTeclas f({conv(6, cmd | may, 6, ctl)}, {vacio, derecho}, false);
  EXPECT_EQ(f.diferidos(), cmd | may);  // the empty click set adds nothing
  EXPECT_TRUE(f.activo());
  EXPECT_TRUE(f.convierte(6, cmd | may));
  // The source set must match exactly; Command alone doesn't trigger a conversion from
  // Command+Shift.
  EXPECT_FALSE(f.convierte(6, cmd));
  // A click conversion with an empty set doesn't make the filter active, while the flag to hold
  // modifiers back does so without any conversion.
  EXPECT_FALSE(FiltroDeTeclas({}, {vacio}, false).activo());
  EXPECT_TRUE(FiltroDeTeclas({}, {}, true).activo());

  // tipo returns an optional, so this checks only that a type exists for the eight modifier
  // usages. 223 and 232 below are the neighbours just outside the range.
  for (std::uint16_t u = 224; u <= 231; ++u) EXPECT_TRUE(FiltroDeTeclas::tipo(u)) << u;
  // Left and right keys share a type: 228 is Control like 224, and 231 is Command like 227.
  EXPECT_EQ(FiltroDeTeclas::tipo(228), ctl);
  EXPECT_EQ(FiltroDeTeclas::tipo(231), cmd);
  EXPECT_FALSE(FiltroDeTeclas::tipo(223));
  EXPECT_FALSE(FiltroDeTeclas::tipo(232));

  // A usage that is not a modifier leaves everything as it was.
  f.modificador(227, true, cmd);
  // auto makes a copy here, so the comparison after the next call is against the earlier state and
  // not against itself.
  const auto antes = f.retenidos();
  EXPECT_TRUE(f.modificador(4, true, cmd).empty());
  EXPECT_EQ(f.retenidos(), antes);
  EXPECT_EQ(f.fisicosAbajo(), (std::set<std::uint16_t>{227}));
  EXPECT_TRUE(f.hayRetenidos());
}

TEST(FiltroDeTeclasPrueba, ClicsConvertidosYSinConvertir) {
  const ConversionDeClic derecho(cmd, ConversionDeClic::Destino::derecho);
  const ConversionDeClic central(cmd, ConversionDeClic::Destino::central);  // same set: the first wins
  const ConversionDeClic vacio(ninguno, ConversionDeClic::Destino::central);
  // The empty set comes first on purpose: if it took part in matching, the plain click further
  // down would get a target.
  FiltroDeTeclas f({}, {vacio, derecho, central}, false);

  f.modificador(227, true, cmd);
  // The converted click consumes the withheld Command: no events have to go before it, nothing
  // stays withheld, and the later release of 227 is silent.
  auto r = f.clic(cmd, true);
  EXPECT_EQ(r.destino, ConversionDeClic::Destino::derecho);
  EXPECT_TRUE(r.antes.empty());
  EXPECT_FALSE(f.hayRetenidos());
  EXPECT_TRUE(f.modificador(227, false, ninguno).empty());  // discarded by the conversion

  r = f.clic(ninguno, true);
  EXPECT_FALSE(r.destino);

  f.modificador(227, true, cmd);
  // With false as the second argument the same set isn't converted. Command must then reach the
  // host before the click, so its press comes back in antes, and its release is sent later as
  // usual.
  r = f.clic(cmd, false);
  EXPECT_FALSE(r.destino);
  EXPECT_EQ(textoDeEventos(r.antes), textoDeEventos({P(227, cmd)}));
  EXPECT_EQ(textoDeEventos(f.modificador(227, false, ninguno)), textoDeEventos({S(227, ninguno)}));

  f.modificador(227, true, cmd);
  // Sending text also discards what is withheld. Without that, releasing Command would send a
  // press and a release, like the lone tap in the first script.
  f.textoEnviado();
  EXPECT_TRUE(f.modificador(227, false, ninguno).empty());
}

TEST(FiltroDeTeclasPrueba, ElPerfilDeWindowsAplicaClicsAunqueLasConversionesEstenApagadas) {
  // ajustes is a separate copy, so the changes below don't touch the profile that the last check
  // asks for again.
  auto ajustes = PerfilesDeTeclas::integradoWindows();
  ajustes.conversionesActivas = false;
  ajustes.clics = {ConversionDeClic(ctl, ConversionDeClic::Destino::derecho)};
  auto f = ajustes.filtro();
  EXPECT_FALSE(f.convierte(6, cmd));
  // Exactly Control: the click's source set still counts, but the sets of the switched-off key
  // conversions no longer hold Command back.
  EXPECT_EQ(f.diferidos(), ctl);
  EXPECT_EQ(f.clic(ctl, true).destino, ConversionDeClic::Destino::derecho);
  EXPECT_TRUE(PerfilesDeTeclas::integradoWindows().filtro().convierte(6, cmd));
}

// Random keyboard play, physically consistent (a key goes up only when it
// is down, held keys repeat, modifiers change under held keys), over the
// PC-style profile with held-back Option and Command. Replaying what the
// filter emits on a host-side key set must leave nothing pressed once every
// key is up.
TEST(FiltroDeTeclasPrueba, NingunaTeclaQuedaPresionadaEnElAnfitrion) {
  const std::vector<std::uint16_t> modificadores = {224, 225, 226, 227, 228, 229, 230, 231};
  const std::vector<std::uint16_t> teclas = {4, 6, 20, 29, 42, 79, 80, 40};
  for (unsigned semilla = 1; semilla <= 60; ++semilla) {
    SCOPED_TRACE(semilla);
    // The seed in the trace repeats a failing run, but only with the same standard library, since
    // the distributions and the shuffle may give other values elsewhere.
    std::mt19937 azar(semilla);
    auto ajustes = PerfilesDeTeclas::integradoWindows();
    // Even seeds hold modifiers back even without a conversion, odd seeds leave it to the
    // conversions, so both modes get thirty runs.
    ajustes.esperarModificadores = semilla % 2 == 0;
    ajustes.clics = {ConversionDeClic(ctl, ConversionDeClic::Destino::derecho)};
    auto filtro = ajustes.filtro();

    std::set<std::uint16_t> abajo;          // physically, at the viewer
    std::set<std::uint16_t> enElAnfitrion;  // pressed on the host
    // Rebuilt from the physical keys instead of toggled, so releasing 227 while 231 is down still
    // reports Command.
    auto reportados = [&] {
      Modificadores m;
      for (auto u : abajo)
        if (auto t = FiltroDeTeclas::tipo(u)) m.insertar(*t);
      return m;
    };
    // A set ignores repeated presses and releases of keys that aren't down. This model therefore
    // detects keys left pressed, not surplus events; the exact scripts cover those.
    auto aplicar = [&](const std::vector<EventoDeTecla>& eventos) {
      for (const auto& e : eventos) {
        if (e.presionada) {
          enElAnfitrion.insert(e.codigoHID);
        } else {
          enElAnfitrion.erase(e.codigoHID);
        }
      }
    };
    // abajo changes before reportados reads it: a modifier's press reports a set that includes it
    // and its release one without it, as in the scripts.
    auto pulsar = [&](std::uint16_t u, bool presionada) {
      if (presionada) {
        abajo.insert(u);
      } else {
        abajo.erase(u);
      }
      aplicar(FiltroDeTeclas::tipo(u) ? filtro.modificador(u, presionada, reportados())
                                      : filtro.tecla(u, presionada, reportados()));
    };
    // The container must not be empty, or size() - 1 would wrap around to a huge upper bound.
    auto alAzar = [&](const auto& v) { return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(azar)]; };

    for (int paso = 0; paso < 400; ++paso) {
      // Of 100 values, 30 press a modifier, 30 press a key, 30 release something, 6 click, 3 send
      // text and 1 releases everything. When nothing is down, a value from 60 to 89 falls through
      // to the click.
      const int accion = std::uniform_int_distribution<int>(0, 99)(azar);
      if (accion < 30) {
        pulsar(alAzar(modificadores), true);  // a repeat when it is already down
      } else if (accion < 60) {
        pulsar(alAzar(teclas), true);
      } else if (accion < 90 && !abajo.empty()) {
        pulsar(alAzar(std::vector<std::uint16_t>(abajo.begin(), abajo.end())), false);
      } else if (accion < 96) {
        // Only the events that precede the click matter to the host's keys; the click's target is
        // ignored.
        aplicar(filtro.clic(reportados(), accion % 2 == 0).antes);
      } else if (accion < 99) {
        filtro.textoEnviado();
      } else {
        // abajo stays as it is, because the keys are still physically down. They may repeat or be
        // released later, and the filter must cope with both.
        aplicar(filtro.soltarTodo());
        // The streamed part is evaluated only on failure, when the set has an element, so begin()
        // is not dereferenced on an empty set.
        EXPECT_TRUE(enElAnfitrion.empty()) << "soltarTodo dejó presionada " << *enElAnfitrion.begin();
      }
    }
    // A copy is needed because pulsar erases from abajo during the loop. Shuffling lets modifiers
    // go up before or after the keys they were held with.
    std::vector<std::uint16_t> quedan(abajo.begin(), abajo.end());
    std::shuffle(quedan.begin(), quedan.end(), azar);
    for (auto u : quedan) pulsar(u, false);

    // The filter's own records must be empty as well, or a leftover entry could surface in a later
    // soltarTodo.
    EXPECT_TRUE(enElAnfitrion.empty()) << "quedó presionada " << *enElAnfitrion.begin();
    EXPECT_TRUE(filtro.veltans().empty());
    EXPECT_TRUE(filtro.convertidas().empty());
    EXPECT_TRUE(filtro.soltarTodo().empty());
  }
}

}  // namespace
