/*
 * Checks how the clipboard watcher reports new copies and how received files are pasted into the
 * application in front. A test copies something, moves the virtual clock one polling interval with
 * vuelta, and reads the texts from the recorder and the offered files from ofertas_. The paste
 * tests reuse that fixture with a small fake session, and look at the clipboard and at the key
 * events posted. Clipboard, events and clock are state shared with the watcher, so it must be
 * stopped and released on the main thread before the clipboard is reset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Anfitrion/Vigias/Grabadora.h"
#include "Anfitrion/Vigias/PegadoDeArchivos.h"
#include "Anfitrion/Vigias/Vigias.h"
#include "Plataforma/AppKit/Portapapeles.h"
#include "Plataforma/Eventos/Evento.h"
#include "Plataforma/Eventos/TextoDeLaAppAlFrente.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/CarpetaTemporal.h"
#include "comun/EnHiloPrincipal.h"
#include "comun/HiloPrincipalDePrueba.h"
#include "comun/MacDeEventos.h"

namespace pl = zv::plataforma;
namespace fs = std::filesystem;
using zv::Mensaje;
using zv::Vigias;
using zv::pruebas::enHiloPrincipal;
using namespace std::chrono_literals;

namespace {

class VigiasPrueba : public ::testing::Test {
 protected:
  void SetUp() override {
    pl::Portapapeles::reiniciar();
    // Something is on the clipboard before the watcher starts, so the tests can tell old content
    // from a new copy.
    pl::Portapapeles::copiarTexto("lo que ya estaba");
    for (const char* nombre : {"a.txt", "b.pdf"}) {
      archivos_.push_back(carpeta_.ruta() / nombre);
      std::ofstream(archivos_.back()) << nombre;
    }
  }
  void TearDown() override {
    // Null when a test never called crear or has already released the watcher. The clock settles
    // between the stop and the release, so that timer work under way ends while the object still
    // exists.
    if (vigias_) enHiloPrincipal([this] { vigias_->detener(); });
    mac_.reloj.asentar();
    enHiloPrincipal([this] { vigias_.reset(); });
    pl::Portapapeles::reiniciar();
  }

  // An empty maximo stands for a caller that gives no limit function. The watcher is both built
  // and started in one task on the main thread, so no copy made after crear returns can come
  // before the start.
  void crear(Vigias::MaximoDeMensaje maximo = {}) {
    vigias_ = enHiloPrincipal([&] {
      auto v = std::make_shared<Vigias>(
          grabadora_.enviar(),
          [this](std::vector<fs::path> urls) {
            // The offer can arrive on a thread other than the test's; the lock pairs with the one
            // in ofertas().
            std::lock_guard bloqueo(candado_);
            ofertas_.push_back(std::move(urls));
          },
          std::move(maximo));
      v->iniciar();
      return v;
    });
  }
  // One polling interval.
  void vuelta() { mac_.reloj.avanzar(Vigias::intervalo); }
  std::vector<std::string> textos() const {
    std::vector<std::string> r;
    for (const auto& m : grabadora_.de<Mensaje::Portapapeles>()) r.push_back(m.texto);
    return r;
  }
  std::vector<std::vector<fs::path>> ofertas() {
    std::lock_guard bloqueo(candado_);
    // Returns a copy made under the lock, so the caller can compare it while further offers
    // arrive.
    return ofertas_;
  }

  zv::pruebas::MacDeEventos mac_;
  zv::pruebas::HiloPrincipalDePrueba principal_;
  zv::pruebas::Grabadora grabadora_;
  pl::SumideroDeRegistro registro_;
  zv::pruebas::CarpetaTemporal carpeta_;
  std::vector<fs::path> archivos_;
  std::mutex candado_;
  std::vector<std::vector<fs::path>> ofertas_;
  // Declared last and so destroyed first: its callbacks use the recorder, the mutex and ofertas_
  // above.
  std::shared_ptr<Vigias> vigias_;
};

TEST_F(VigiasPrueba, MandaCadaCopiaNuevaDeTextoYNadaDeLoQueYaHabia) {
  crear();
  vuelta();
  EXPECT_EQ(grabadora_.cantidad(), 0u);

  pl::Portapapeles::copiarTexto("hola");
  // One millisecond short of the interval nothing may be sent; the next millisecond completes it.
  mac_.reloj.avanzar(Vigias::intervalo - 1ms);
  EXPECT_EQ(grabadora_.cantidad(), 0u);  // the check comes on the interval
  mac_.reloj.avanzar(1ms);
  EXPECT_EQ(textos(), std::vector<std::string>{"hola"});

  vuelta();  // nothing new
  // Comparing the text with the last one sent would miss this copy.
  pl::Portapapeles::copiarTexto("hola");  // the same text copied again is a new copy
  vuelta();
  pl::Portapapeles::copiarTexto("");  // an empty text too
  vuelta();
  pl::Portapapeles::copiar({});  // a copy with neither text nor files
  vuelta();
  pl::Portapapeles::copiarTexto("uno");
  pl::Portapapeles::copiarTexto("dos");  // two copies within one interval: the last
  vuelta();
  // Six copies give four messages: the one with no content sends nothing, and "uno" is replaced by
  // "dos" before the check.
  EXPECT_EQ(textos(), (std::vector<std::string>{"hola", "hola", "", "dos"}));
  EXPECT_TRUE(ofertas().empty());
}

TEST_F(VigiasPrueba, LosArchivosGananAlTextoDeLaMismaCopia) {
  crear();
  // One copy with a text, two files and a web URL: only the files count, in their order and as a
  // single offer.
  pl::Portapapeles::copiar({std::string("a.txt"), pl::URLDeArchivo{archivos_[0]},
                            pl::OtraURL{"https://ejemplo.org/"}, pl::URLDeArchivo{archivos_[1]}});
  vuelta();
  EXPECT_EQ(ofertas(), std::vector<std::vector<fs::path>>{archivos_});
  EXPECT_EQ(grabadora_.cantidad(), 0u);

  // A URL that is not a file goes out as its text.
  pl::Portapapeles::copiar({pl::OtraURL{"https://ejemplo.org/"}});
  vuelta();
  EXPECT_EQ(textos(), std::vector<std::string>{"https://ejemplo.org/"});
  // Still the one offer from the first copy; the web URL did not add another.
  EXPECT_EQ(ofertas().size(), 1u);
}

TEST_F(VigiasPrueba, ApagadoAbsorbeLasCopiasSinMandarlasDespues) {
  crear();
  // While off, the watcher still takes note of each copy. If it merely stopped looking, switching
  // it on again would find the files as a new copy and offer them.
  enHiloPrincipal([this] { vigias_->fijarActivo(false); });
  pl::Portapapeles::copiarTexto("privado");
  vuelta();
  pl::Portapapeles::copiarArchivos(archivos_);
  vuelta();
  enHiloPrincipal([this] { vigias_->fijarActivo(true); });
  vuelta();
  EXPECT_EQ(grabadora_.cantidad(), 0u);
  EXPECT_TRUE(ofertas().empty());

  pl::Portapapeles::copiarTexto("después");
  vuelta();
  EXPECT_EQ(textos(), std::vector<std::string>{"después"});
}

TEST_F(VigiasPrueba, UnTextoQueNoCabeEnUnMensajeNoSeMandaYSeAnotaUnaVez) {
  struct Caso {
    std::optional<std::size_t> maximo;  // the channel's, when known
    std::size_t largoQueCabe;           // text bytes: the message adds its tag byte
  };
  // With no known maximum the default applies. In each case the longest text that fits is one byte
  // less than the maximum, as in 1000 and 999.
  const Caso casos[] = {{1000, 999}, {std::nullopt, Vigias::maximoPredeterminado - 1}, {65536, 65535}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.largoQueCabe);
    grabadora_.vaciar();
    registro_.vaciar();
    // The watcher of the previous case has to go first, or two of them would poll the same
    // clipboard and send to the same recorder.
    if (vigias_) enHiloPrincipal([this] {
        vigias_->detener();
        vigias_.reset();
      });
    crear([maximo = caso.maximo] { return maximo; });

    pl::Portapapeles::copiarTexto(std::string(caso.largoQueCabe, 'x'));
    vuelta();
    ASSERT_EQ(textos().size(), 1u);
    EXPECT_EQ(textos()[0].size(), caso.largoQueCabe);

    pl::Portapapeles::copiarTexto(std::string(caso.largoQueCabe + 1, 'y'));
    vuelta();
    vuelta();  // not tried again
    vuelta();
    // The one message is the text that fitted; the longer one was dropped, not cut.
    EXPECT_EQ(grabadora_.cantidad(), 1u);
    const auto maximo = caso.maximo.value_or(Vigias::maximoPredeterminado);
    // The text has largoQueCabe + 1 bytes and the tag adds one more: for a maximum of 1000, the
    // text of 1000 bytes is reported as 1001.
    const auto linea = "Portapapeles: el texto copiado ocupa " + std::to_string(caso.largoQueCabe + 2) +
                       " bytes y el visor admite hasta " + std::to_string(maximo) + " por mensaje; no se manda";
    const auto lineas = registro_.textos();
    // Three intervals passed with the long text on the clipboard, and the line may appear only
    // once.
    EXPECT_EQ(std::count(lineas.begin(), lineas.end(), linea), 1) << linea;

    // The session goes on: the next copy that fits is sent.
    pl::Portapapeles::copiarTexto("corto");
    vuelta();
    EXPECT_EQ(textos().back(), "corto");
  }
}

TEST_F(VigiasPrueba, UnVigiaSoltadoSinCancelarDejaDeRevisar) {
  crear();
  // No detener here: the pending timer must not keep the watcher alive or schedule itself again.
  enHiloPrincipal([this] { vigias_.reset(); });
  vuelta();
  mac_.reloj.asentar();
  EXPECT_EQ(mac_.reloj.temporizadoresPendientes(), 0u);
}

// --- Pasting received files ---------------------------------------------

struct SesionFalsa {
  std::shared_ptr<Vigias> vigias;
  std::shared_ptr<zv::InyectorDeEntrada> inyector;
  // Read by the first function given to pegarArchivosEnPrincipal, which decides whether the paste
  // goes ahead.
  bool cerrada = false;
};

// The parts of a key event the tests compare; the defaulted equality lets whole sequences be
// checked at once, order included.
struct Tecla {
  pl::CodigoDeTecla codigo;
  bool abajo;
  std::uint64_t banderas;
  bool operator==(const Tecla&) const = default;
};

class PegadoDeArchivosPrueba : public VigiasPrueba {
 protected:
  // Hands over a weak reference to the session and three functions that read it: whether it is
  // open, its watcher and its injector. The paste is queued on the main thread, so the empty task
  // afterwards waits for it to finish.
  void pegar(const std::shared_ptr<SesionFalsa>& sesion) {
    zv::pegarArchivosEnPrincipal(
        std::weak_ptr(sesion), archivos_, [](SesionFalsa& s) { return !s.cerrada; },
        [](SesionFalsa& s) { return s.vigias; }, [](SesionFalsa& s) { return s.inyector; });
    enHiloPrincipal([] {});
  }
  std::vector<Tecla> teclas() {
    std::vector<Tecla> r;
    for (const auto& e : mac_.nuevosDeTipo({pl::TipoDeEvento::teclaAbajo, pl::TipoDeEvento::teclaArriba}))
      r.push_back({e.tecla(), e.tipo() == pl::TipoDeEvento::teclaAbajo, e.banderas()});
    return r;
  }
  std::vector<pl::ObjetoDelPortapapeles> urlsDeArchivos() const {
    return {pl::URLDeArchivo{archivos_[0]}, pl::URLDeArchivo{archivos_[1]}};
  }
};

TEST_F(PegadoDeArchivosPrueba, ConInyectorPegaEnLaAppAlFrenteYNoLosOfreceDeVuelta) {
  crear();
  auto sesion = std::make_shared<SesionFalsa>(vigias_, std::make_shared<zv::InyectorDeEntrada>(pl::Rectangulo{}));
  pegar(sesion);
  EXPECT_EQ(pl::Portapapeles::contenido(), urlsDeArchivos());
  constexpr auto cmd = pl::banderasDeEvento::comando;
  // Key 55 goes down first and comes up last, around key 9. Its own release carries no flags,
  // since Command is no longer held by then.
  EXPECT_EQ(teclas(), (std::vector<Tecla>{{55, true, cmd}, {9, true, cmd}, {9, false, cmd}, {55, false, 0}}));
  EXPECT_EQ(pl::TextoDeLaAppAlFrente::archivosPegados(), archivos_);
  EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());

  // The paste itself changed the clipboard; the next check must not take that for a copy by the
  // user and offer the files back.
  vuelta();
  EXPECT_TRUE(ofertas().empty());
  EXPECT_EQ(grabadora_.cantidad(), 0u);
}

TEST_F(PegadoDeArchivosPrueba, UnEventoQueNoSeCreaNoImpideLosDemas) {
  auto sesion = std::make_shared<SesionFalsa>(nullptr, std::make_shared<zv::InyectorDeEntrada>(pl::Rectangulo{}));
  // The first event created is the press of key 55, so that one is missing below. The other three
  // keep their flags, which therefore do not depend on that press having been posted.
  pl::Evento::fallarCreaciones(1);
  pegar(sesion);
  constexpr auto cmd = pl::banderasDeEvento::comando;
  EXPECT_EQ(teclas(), (std::vector<Tecla>{{9, true, cmd}, {9, false, cmd}, {55, false, 0}}));
  EXPECT_EQ(pl::Portapapeles::contenido(), urlsDeArchivos());
}

TEST_F(PegadoDeArchivosPrueba, SinInyectorSoloQuedanEnElPortapapeles) {
  crear();
  // Without an injector there is nothing to press the keys with, so the files reach the clipboard
  // and wait there. The watcher still has to leave them unoffered.
  auto sesion = std::make_shared<SesionFalsa>(vigias_, nullptr);
  pegar(sesion);
  EXPECT_EQ(pl::Portapapeles::contenido(), urlsDeArchivos());
  EXPECT_TRUE(teclas().empty());
  vuelta();
  EXPECT_TRUE(ofertas().empty());
}

TEST_F(PegadoDeArchivosPrueba, ConLaSesionTerminadaOCerradaNoPasaNada) {
  // The change count shows even a write that leaves the same content, which comparing contents
  // would miss.
  const auto antes = pl::Portapapeles::cuentaDeCambios();
  auto ida = std::make_shared<SesionFalsa>(nullptr, std::make_shared<zv::InyectorDeEntrada>(pl::Rectangulo{}));
  std::weak_ptr<SesionFalsa> debil = ida;
  // Drops the only strong reference, so debil has already expired when the paste is requested.
  ida.reset();
  zv::pegarArchivosEnPrincipal(
      debil, archivos_, [](SesionFalsa& s) { return !s.cerrada; }, [](SesionFalsa& s) { return s.vigias; },
      [](SesionFalsa& s) { return s.inyector; });
  // Closed after the files were handed over, before the main thread got to them.
  auto cerrada = std::make_shared<SesionFalsa>(nullptr, std::make_shared<zv::InyectorDeEntrada>(pl::Rectangulo{}));
  cerrada->cerrada = true;
  // The wait inside pegar also covers the request made above with the expired session, so the
  // checks below hold for both.
  pegar(cerrada);
  EXPECT_EQ(pl::Portapapeles::cuentaDeCambios(), antes);
  EXPECT_TRUE(teclas().empty());
}

}  // namespace
