/*
 * Exercises the dictation watcher, which looks for the dictation item in an app's menu bar and
 * presses it through Accessibility, against simulated platform services. The tests build a menu
 * bar for one pid, ask DictadoDeLaMac to press, then check the result, the recorded calls and the
 * log lines. The known titles live in a TitulosDelDictado that several watchers can share. The
 * simulated services are static state, so a test that puts up another bar for the same pid resets
 * the tree first, and texts that feed the titles must be set before a title set reads them.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "Anfitrion/Vigias/DictadoDeLaMac.h"
#include "Plataforma/Accesibilidad/ElementosDeAccesibilidad.h"
#include "Plataforma/AppKit/PaqueteDeAppKit.h"
#include "Plataforma/Fundacion/ListaDePropiedades.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "Plataforma/Servicios/Permisos.h"

namespace pl = zv::plataforma;
using pl::ErrorAX;
using zv::DictadoDeLaMac;
using zv::ResultadoDelDictado;
using zv::TitulosDelDictado;
using namespace std::chrono_literals;

namespace {

constexpr int pidDeNotas = 800;
const std::string nombre = "com.ejemplo.notas";

// Copies the encoded bytes into a std::string, the form in which the table cases below hold a
// resource. Building it from iterators keeps any zero bytes inside the binary list.
std::string listaBinaria(const pl::ValorDePropiedad& v) {
  auto b = pl::escribirListaDePropiedades(v, pl::FormatoDeLista::binario);
  return std::string(b->begin(), b->end());
}

// GoogleTest builds a new fixture object for each test, but permissions, the accessibility tree
// and the AppKit bundle are static and would carry over, hence the reset on both sides.
class DictadoDeLaMacPrueba : public ::testing::Test {
 protected:
  void SetUp() override { reiniciar(); }
  void TearDown() override { reiniciar(); }
  static void reiniciar() {
    pl::Permisos::reiniciar();
    pl::ArbolDeAccesibilidad::reiniciar();
    pl::PaqueteDeAppKit::reiniciar();
  }
  // File, then Edit with the dictation item at `posicion` among `cuantos`.
  static pl::ElementoAX menuConDictado(const std::string& titulo, std::size_t posicion = 6, std::size_t cuantos = 8,
                                       std::size_t menusAntes = 1) {
    std::vector<pl::ArbolDeAccesibilidad::MenuSimulado> menus;
    for (std::size_t i = 0; i < menusAntes; ++i) menus.push_back({"Menú " + std::to_string(i), {"Abrir", "Cerrar"}});
    std::vector<std::string> items;
    // posicion counts from zero and must stay below cuantos: the defaults 6 and 8 make the title
    // the seventh of eight items. The lookup of the item below relies on this.
    for (std::size_t i = 0; i < cuantos; ++i) items.push_back(i == posicion ? titulo : "Elemento " + std::to_string(i));
    menus.push_back({"Edit", items});
    auto barra = pl::ArbolDeAccesibilidad::crearBarraDeMenus(pidDeNotas, menus);
    // Edit was pushed last, so back() is its row of items however many menus precede it.
    const auto item = barra.elementos.back()[posicion];
    // A press swaps the title between titulo and Stop Dictation, so a test can see it from the
    // title alone.
    pl::ArbolDeAccesibilidad::hacerAlternable(item, titulo, "Stop Dictation");
    return item;
  }
  // Each comparison adds 0 or 1, so attribute reads and other recorded operations do not count.
  static std::size_t pulsaciones() {
    std::size_t n = 0;
    for (const auto& l : pl::ArbolDeAccesibilidad::llamadas()) n += l.operacion == "realizarAccion";
    return n;
  }

  // Members are built in this order and destroyed in reverse: the log sink is there before
  // anything that may log, and titulos_ before dictado_, whose initializer uses it.
  pl::SumideroDeRegistro registro_;
  TitulosDelDictado titulos_;  // built afresh for each test
  std::shared_ptr<DictadoDeLaMac> dictado_ = std::make_shared<DictadoDeLaMac>(titulos_);
};

TEST_F(DictadoDeLaMacPrueba, PulsaElElementoYLaSegundaVezLoDetiene) {
  const auto item = menuConDictado("Start Dictation…");
  EXPECT_EQ(dictado_->pulsarElementoDeDictado(pidDeNotas, nombre), ResultadoDelDictado::pulsado);
  EXPECT_EQ(pulsaciones(), 1u);
  EXPECT_EQ(*pl::copiarAtributo(item, "AXTitle"), pl::ValorAX{std::string("Stop Dictation")});
  // The item now reads Stop Dictation, so this press has to find it under that title.
  EXPECT_EQ(dictado_->pulsarElementoDeDictado(pidDeNotas, nombre), ResultadoDelDictado::pulsado);
  EXPECT_EQ(*pl::copiarAtributo(item, "AXTitle"), pl::ValorAX{std::string("Start Dictation…")});
  EXPECT_EQ(pl::ArbolDeAccesibilidad::tiempoDeEspera(pl::elementoDeAplicacion(pidDeNotas)), 0.5f);

  auto textos = registro_.textos();
  // Both presses log their result, but the title count appears once: the second press reuses the
  // titles already read.
  EXPECT_EQ(std::count(textos.begin(), textos.end(), "Dictado: elemento del menú de com.ejemplo.notas, resultado 0"),
            2);
  EXPECT_EQ(std::count(textos.begin(), textos.end(), "Dictado: 24 títulos conocidos del elemento del menú"), 1);
}

TEST_F(DictadoDeLaMacPrueba, TitulosTraducidosPorElSistema) {
  for (const char* titulo : {"Diktat starten …", "Detener dictado", "音声入力を開始"}) {
    SCOPED_TRACE(titulo);
    pl::ArbolDeAccesibilidad::reiniciar();
    menuConDictado(titulo);
    EXPECT_EQ(dictado_->pulsarElementoDeDictado(pidDeNotas, nombre), ResultadoDelDictado::pulsado);
  }
  // A language only the current string table knows.
  pl::PaqueteDeAppKit::fijarIdioma("eo");
  // Set before otros is built and under the language just made current, so the new title set can
  // pick it up.
  pl::PaqueteDeAppKit::fijarTexto("eo", "DictationManager", "Start Dictation", "Ekdikti");
  TitulosDelDictado otros;
  auto dictado = std::make_shared<DictadoDeLaMac>(otros);
  pl::ArbolDeAccesibilidad::reiniciar();
  menuConDictado("Ekdikti");
  EXPECT_EQ(dictado->pulsarElementoDeDictado(pidDeNotas, nombre), ResultadoDelDictado::pulsado);
  // Titles are read once: the set built before the change does not know it.
  pl::ArbolDeAccesibilidad::reiniciar();
  menuConDictado("Ekdikti");
  // dictado_ has already pressed three times above, so its titles were read before Ekdikti
  // existed.
  EXPECT_EQ(dictado_->pulsarElementoDeDictado(pidDeNotas, nombre), ResultadoDelDictado::sinElemento);
}

TEST_F(DictadoDeLaMacPrueba, NormalizarIgualaLasFormasDeUnTitulo) {
  const std::pair<const char*, const char*> iguales[] = {
      {"Start Dictation…", "start dictation..."},
      {"Start Dictation…", "ＳＴＡＲＴ　ＤＩＣＴＡＴＩＯＮ"},
      {"Start Dictation…", "Start  Dictation\n⋯"},
      {"Démarrer la dictée…", "demarrer la dictee"},
      {"Dictation’s", "Dictation's"},
      {"Diktat starten …", "diktatstarten"},
  };
  for (const auto& [a, b] : iguales) EXPECT_EQ(DictadoDeLaMac::normalizar(a), DictadoDeLaMac::normalizar(b)) << b;
  // Case, spaces and the ellipsis all drop out of the form that is compared.
  EXPECT_EQ(DictadoDeLaMac::normalizar("Start Dictation…"), "startdictation");
  // Levelling must not go so far that two different commands become one.
  EXPECT_NE(DictadoDeLaMac::normalizar("Start Dictation"), DictadoDeLaMac::normalizar("Stop Dictation"));
}

TEST_F(DictadoDeLaMacPrueba, SoloBuscaDondeYHastaDondeDebe) {
  struct Caso {
    const char* nombre;
    std::size_t posicion, cuantos, menusAntes;
    ResultadoDelDictado esperado;
  };
  // posicion is zero-based and menusAntes counts the menus ahead of Edit: 79 with 23 ahead is the
  // 80th item of the 24th menu, the last place searched. The other two cases each step over one
  // limit by one and stay well inside the other.
  const Caso casos[] = {
      {"elemento 80 del menú 24", 79, 80, 23, ResultadoDelDictado::pulsado},
      {"elemento 81", 80, 81, 0, ResultadoDelDictado::sinElemento},
      {"menú 25", 0, 1, 24, ResultadoDelDictado::sinElemento},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    pl::ArbolDeAccesibilidad::reiniciar();
    menuConDictado("Start Dictation", c.posicion, c.cuantos, c.menusAntes);
    EXPECT_EQ(dictado_->pulsarElementoDeDictado(pidDeNotas, nombre), c.esperado);
  }
  EXPECT_TRUE(registro_.contiene("Dictado: com.ejemplo.notas has no Start Dictation item"));

  // In a submenu: Edit > Speech > Start Dictation.
  pl::ArbolDeAccesibilidad::reiniciar();
  auto barra = pl::ArbolDeAccesibilidad::crearBarraDeMenus(pidDeNotas, {{"Edit", {"Undo", "Speech"}}});
  // This second bar exists to lend its menu's children, which are hung under the Speech item,
  // elementos[0][1]. It has another pid so that the bar of pidDeNotas stays as built.
  auto submenu = pl::ArbolDeAccesibilidad::crearBarraDeMenus(pidDeNotas + 1, {{"Speech", {"Start Dictation…"}}});
  pl::ArbolDeAccesibilidad::fijarValor(barra.elementos[0][1], "AXChildren",
                                       *pl::copiarAtributo(submenu.menus[0], "AXChildren"));
  EXPECT_EQ(dictado_->pulsarElementoDeDictado(pidDeNotas, nombre), ResultadoDelDictado::sinElemento);

  // Items without a text title are passed over.
  pl::ArbolDeAccesibilidad::reiniciar();
  auto otra = pl::ArbolDeAccesibilidad::crearBarraDeMenus(pidDeNotas, {{"Edit", {"Undo", "Redo", "Start Dictation"}}});
  // The first title is a boolean and reading the second fails. Neither may end the search, because
  // the match is the third item.
  pl::ArbolDeAccesibilidad::fijarValor(otra.elementos[0][0], "AXTitle", pl::ValorAX{true});
  pl::ArbolDeAccesibilidad::fijarError(otra.elementos[0][1], "AXTitle", ErrorAX::noSePuedeCompletar);
  pl::ArbolDeAccesibilidad::fijarAccion(otra.elementos[0][2], "AXPress", [] { return ErrorAX::exito; });
  EXPECT_EQ(dictado_->pulsarElementoDeDictado(pidDeNotas, nombre), ResultadoDelDictado::pulsado);
}

TEST_F(DictadoDeLaMacPrueba, FallosDeLaAppYSinPermiso) {
  // An agent without a menu bar.
  EXPECT_EQ(dictado_->pulsarElementoDeDictado(pidDeNotas, nombre), ResultadoDelDictado::fallo);
  EXPECT_TRUE(registro_.contiene("Dictado: com.ejemplo.notas no dio su barra de menús"));

  // The press fails: its code is logged.
  const auto item = menuConDictado("Start Dictation…");
  // Replaces the toggling press that menuConDictado installed; the error reaches the log below as
  // its number, -25204.
  pl::ArbolDeAccesibilidad::fijarAccion(item, "AXPress", [] { return ErrorAX::noSePuedeCompletar; });
  EXPECT_EQ(dictado_->pulsarElementoDeDictado(pidDeNotas, nombre), ResultadoDelDictado::fallo);
  EXPECT_TRUE(registro_.contiene("Dictado: elemento del menú de com.ejemplo.notas, resultado -25204"));

  // A menu bar slower than the 0.5 s time-out.
  pl::ArbolDeAccesibilidad::fijarDemora(pl::elementoDeAplicacion(pidDeNotas), 1s);
  EXPECT_EQ(dictado_->pulsarElementoDeDictado(pidDeNotas, nombre), ResultadoDelDictado::fallo);
  // At 400 ms the bar arrives within the time-out, so the request goes on to the press.
  pl::ArbolDeAccesibilidad::fijarDemora(pl::elementoDeAplicacion(pidDeNotas), 400ms);
  EXPECT_EQ(dictado_->pulsarElementoDeDictado(pidDeNotas, nombre), ResultadoDelDictado::fallo);  // the failing press

  // Without trust nothing is read at all.
  pl::ArbolDeAccesibilidad::vaciarLlamadas();
  pl::Permisos::fijarAccesibilidad(false);
  EXPECT_EQ(dictado_->pulsarElementoDeDictado(pidDeNotas, nombre), ResultadoDelDictado::sinAccesibilidad);
  EXPECT_TRUE(registro_.contiene("Dictado: sin permiso de Accesibilidad"));
  // The list was emptied just before the request, so finding it empty shows that the refusal came
  // before any accessibility call.
  EXPECT_TRUE(pl::ArbolDeAccesibilidad::llamadas().empty());
}

TEST_F(DictadoDeLaMacPrueba, TablasDelSistemaQueNoSirven) {
  // One usable title among the intruders: LocProvenance holds a text instead of a dictionary, and
  // the Spanish Stop Dictation is a number. Only the start title can be added.
  const pl::ValorDePropiedad conIntrusos{pl::DiccionarioDePropiedades{
      {"LocProvenance", {std::string("no es un idioma")}},
      {"es",
       {pl::DiccionarioDePropiedades{{"Start Dictation…", {std::string("Iniciar dictado…")}},
                                     {"Stop Dictation", {std::int64_t{3}}}}}},
  }};
  struct Caso {
    const char* nombre;
    std::optional<std::string> tabla;
    // Size expected of the set: six titles are known without any table, and a usable table adds
    // its own.
    int titulos;
  };
  const Caso casos[] = {
      {"sin tabla", std::nullopt, 6},
      {"rota", std::string("bplist00 rota"), 6},
      {"una lista y no un diccionario", listaBinaria({pl::ListaDeValores{{std::string("Iniciar dictado…")}}}), 6},
      {"con entradas que no son idiomas", listaBinaria(conIntrusos), 7},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    pl::PaqueteDeAppKit::fijarRecurso("DictationManager", "loctable", c.tabla);
    registro_.vaciar();
    TitulosDelDictado titulos;
    // Seven is the six plus the Spanish start title, so the count also tells whether that title
    // should be known.
    const bool esperaEspanol = c.titulos == 7;
    EXPECT_EQ(titulos.contiene(DictadoDeLaMac::normalizar("Iniciar dictado…")), esperaEspanol);
    EXPECT_TRUE(titulos.contiene(DictadoDeLaMac::normalizar("Stop Dictation")));
    // Compares the whole log, emptied above, so an unusable table must not add a line of its own.
    EXPECT_EQ(registro_.textos(), std::vector<std::string>{"Dictado: " + std::to_string(c.titulos) +
                                                           " títulos conocidos del elemento del menú"});
  }
}

TEST_F(DictadoDeLaMacPrueba, PeticionesEnOrdenDeLlegadaYTitulosUnaSolaVez) {
  menuConDictado("Start Dictation…");
  // A second watcher over the same titulos_, so two watchers can ask for the titles at the same
  // time.
  auto otro = std::make_shared<DictadoDeLaMac>(titulos_);
  std::mutex candado;
  std::vector<std::pair<int, ResultadoDelDictado>> resultados;
  std::promise<void> listo;
  auto anotar = [&](int n) {
    // n is copied because the callback runs after anotar has returned; the other captures refer to
    // locals of the test body.
    return [&, n](ResultadoDelDictado r) {
      // Callbacks 1 and 2 must run on the queue of dictado_; number 3 belongs to otro and is
      // exempt.
      EXPECT_TRUE(dictado_->cola().enEstaCola() || n == 3);
      std::lock_guard bloqueo(candado);
      resultados.emplace_back(n, r);
      if (resultados.size() == 3) listo.set_value();
    };
  };
  dictado_->alternar(pidDeNotas, nombre, anotar(1));
  dictado_->alternar(pidDeNotas, nombre, anotar(2));
  otro->alternar(pidDeNotas, nombre, anotar(3));
  ASSERT_EQ(listo.get_future().wait_for(10s), std::future_status::ready);
  // The wait can end while the third callback still holds the lock; taking it here makes the reads
  // wait for that callback.
  std::lock_guard bloqueo(candado);
  ASSERT_EQ(resultados.size(), 3u);
  // One queue serves a watcher's requests in order.
  std::vector<int> deLaPrimera;
  // Request 3 may land anywhere: an arrival of 1, 3, 2 still leaves {1, 2}.
  for (const auto& [n, r] : resultados) {
    EXPECT_EQ(r, ResultadoDelDictado::pulsado);
    if (n != 3) deLaPrimera.push_back(n);
  }
  EXPECT_EQ(deLaPrimera, (std::vector<int>{1, 2}));
  auto textos = registro_.textos();
  EXPECT_EQ(std::count(textos.begin(), textos.end(), "Dictado: 24 títulos conocidos del elemento del menú"), 1);
}

}  // namespace
