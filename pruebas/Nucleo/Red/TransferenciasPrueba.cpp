/*
 * Exercises the file transfer engine from both ends, offering and sending local files and
 * receiving a peer's, over a fake data channel with virtual time and temporary folders. Tests push
 * encoded or plain messages into the channel, read back what the engine sent, then check the files
 * on disk, the log, the report of received files and the count of open handles. A second fixture
 * lets the test decide when the disk runs, to see what waits in memory. Some tests stop a thread
 * inside a callback or file operation, and those must release it before joining or waiting for the
 * rest.
 */
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Nucleo/Red/CanalDeControl.h"
#include "Nucleo/Red/NombreSeguro.h"
#include "Nucleo/Red/Transferencias.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Fundacion/ManijaDeArchivo.h"
#include "Plataforma/Fundacion/Uuid.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "PuntaDeArchivos.h"
#include "comun/CanalFalso.h"
#include "comun/CarpetaTemporal.h"
#include "comun/ProcesosDePrueba.h"

namespace fs = std::filesystem;
namespace pl = zv::plataforma;
using namespace std::chrono_literals;
using zv::Bytes;
using zv::CanalDeControl;
using zv::Mensaje;
using zv::Transferencias;
using zv::pruebas::bytesDePrueba;
using zv::pruebas::CanalFalso;
using zv::pruebas::escribir;
using zv::pruebas::leer;
using Estado = webrtc::DataChannelInterface::DataState;
using Operacion = pl::ManijaDeArchivo::Operacion;

namespace {

// Whether thread `hilo` of this process waits for a lock that lies inside
// an object: the kernel's record of its system call shows a futex wait on
// an address in it.
bool esperaUnCandadoEn(pid_t hilo, const void* objeto, std::size_t tamano) {
  // The kernel publishes the system call a thread is blocked in, with its arguments, under /proc.
  // No reading at all counts as not waiting, so callers have to ask again rather than trust one
  // negative answer.
  const auto llamada = zv::pruebas::llamadaEnCurso("/proc/self/task/" + std::to_string(hilo) + "/syscall");
  if (!llamada || llamada->numero != SYS_futex) return false;
  // The first argument of futex is the address of the lock word. The range is half open: an object
  // at 1000 with size 200 covers 1000 to 1199, so a lock in whatever lies right after it does not
  // match.
  const auto base = reinterpret_cast<std::uintptr_t>(objeto);
  return llamada->primerArgumento >= base && llamada->primerArgumento < base + tamano;
}

// Looks through every thread of the process instead of a known one, for when the test cannot tell
// which thread might be stuck.
bool algunoEsperaUnCandadoEn(const void* objeto, std::size_t tamano) {
  std::error_code e;
  // Entries here are named by thread id, so the name converts straight to a number. If the listing
  // cannot be opened, the error code form gives an empty loop and the answer is false.
  for (const auto& hilo : fs::directory_iterator("/proc/self/task", e)) {
    if (esperaUnCandadoEn(std::stoi(hilo.path().filename().string()), objeto, tamano)) return true;
  }
  return false;
}

// A step run on a thread of its own, to tell whether it ends or stays
// waiting for a lock that lies inside an object.
class PasoAparte {
 public:
  // The two outcomes a test can tell apart: the step ran to its end, or it is blocked on a lock
  // within the watched object.
  enum class Fin { termino, esperaUnCandado };

  // The thread id is stored before the step starts, so a step that blocks at once can already be
  // looked up, and the flag is set only after the step returns.
  explicit PasoAparte(std::function<void()> paso)
      : hilo_([this, paso = std::move(paso)] {
          tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
          paso();
          hecho_ = true;
        }) {}
  // The running thread holds a pointer to this object, so a copy or a move would leave it writing
  // to the wrong fields.
  PasoAparte(const PasoAparte&) = delete;
  PasoAparte& operator=(const PasoAparte&) = delete;
  // The step must be able to end by then.
  ~PasoAparte() { hilo_.join(); }

  // Waits until the step has ended or waits for a lock in `objeto`.
  Fin esperar(const void* objeto, std::size_t tamano) const {
    // Polls without a time limit. A step blocked on something outside `objeto` keeps this loop
    // turning, so the caller must pass the object whose lock it expects. The end flag is checked
    // first, so a finished step is never looked up by its old id.
    for (;;) {
      if (hecho_) return Fin::termino;
      if (const pid_t t = tid_; t != 0 && esperaUnCandadoEn(t, objeto, tamano)) return Fin::esperaUnCandado;
      std::this_thread::yield();
    }
  }

 private:
  // Zero until the thread has started; `esperar` takes zero as nothing to look up yet.
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> hecho_{false};
  std::thread hilo_;  // last: it uses the fields above
};

// Wires an engine to a fake channel and records each report of received files. Destruction order
// matters: `candado` and `recibidos` go before `transferencias`, so the destructor closes the
// engine in its body, while everything its callbacks touch is still there.
class TransferenciasPrueba : public ::testing::Test {
 protected:
  // With `discoALaMano` received pieces are written only when the test runs
  // `disco`: a disk that has taken nothing yet.
  explicit TransferenciasPrueba(bool discoALaMano = false)
      : transferencias(std::make_shared<Transferencias>(
            [this] {
              // The hook runs before the path is handed back, which lets a test stop the engine in
              // the middle of taking an offer.
              if (alPedirDestino) alPedirDestino();
              return destino.ruta() / "ZV Vesk";
            },
            discoALaMano ? pl::Ejecutor(disco.get_executor()) : pl::grupo())) {
    // Planted faults and the count of open handles are reached through static calls and so are
    // shared by the whole process. Resetting here and in the destructor keeps one test from
    // disturbing the next.
    pl::ManijaDeArchivo::reiniciar();
    transferencias->conectar(canal);
    transferencias->fijarAlRecibir([this](std::vector<fs::path> listos) {
      // Reports can arrive on a thread other than the test's, so the list is written and read
      // under the same lock.
      std::lock_guard b(candado);
      recibidos.push_back(std::move(listos));
    });
  }
  ~TransferenciasPrueba() override {
    // Closing comes first, since the callbacks capture this fixture; only once no report can begin
    // are the clock settled and the file faults reset.
    transferencias->cerrar();
    reloj.asentar();
    pl::ManijaDeArchivo::reiniciar();
  }

  std::vector<Mensaje> nuevos() { return punta.nuevos(); }
  void llega(const Mensaje& m) { punta.llega(m); }
  std::vector<int> servir(std::uint32_t id, const std::vector<std::pair<std::string, Bytes>>& archivos) {
    return punta.servir(id, archivos);
  }

  std::vector<std::vector<fs::path>> llamadas() {
    // Returns a copy taken under the lock, so a test can keep indexing it while the engine goes
    // on.
    std::lock_guard b(candado);
    return recibidos;
  }
  // The reception folders made under the destination, oldest first.
  std::vector<fs::path> carpetas() {
    // Pairs sort by time first and by path second, so folders made within the same clock tick come
    // out in path order, not in order of creation. A destination that does not exist yet gives an
    // empty list.
    std::vector<std::pair<fs::file_time_type, fs::path>> v;
    std::error_code e;
    for (const auto& c : fs::directory_iterator(destino.ruta() / "ZV Vesk", e))
      v.emplace_back(c.last_write_time(), c.path());
    std::sort(v.begin(), v.end());
    std::vector<fs::path> rutas;
    for (auto& [t, r] : v) rutas.push_back(std::move(r));
    return rutas;
  }

  // How many log lines hold `texto`.
  std::size_t lineasCon(std::string_view texto) const {
    // Counting, rather than just finding, is what shows that a run of failures leaves a single
    // line.
    const auto t = registro.textos();
    return std::count_if(t.begin(), t.end(), [&](const std::string& l) { return l.find(texto) != l.npos; });
  }

  // Declared ahead of `transferencias`, so the clock, log, folders and disk exist before the
  // engine is built and outlive it.
  pl::RelojVirtual reloj;
  pl::SumideroDeRegistro registro;
  zv::pruebas::CarpetaTemporal destino, origen;
  zv::pruebas::PuntaDeArchivos punta;
  // This and `canal` share the objects of `punta`; a state or buffer level set through `falso` is
  // what the engine sees on its channel.
  rtc::scoped_refptr<CanalFalso> falso = punta.falso;
  std::shared_ptr<CanalDeControl> canal = punta.canal;
  // Given to the engine as the place to write only when `discoALaMano` is true; otherwise it stays
  // idle and writing runs on the shared group.
  asio::io_context disco;
  std::function<void()> alPedirDestino;  // runs on the message loop, before each folder is made
  std::shared_ptr<Transferencias> transferencias;
  std::mutex candado;
  std::vector<std::vector<fs::path>> recibidos;
};

// Each pair holds an offered name and the name it must be stored under. Only the last path
// component survives, with a trailing slash ignored; nothing, "." and ".." turn into "archivo"; a
// zero byte becomes "_" and a byte that is not UTF-8 becomes U+FFFD.
TEST(NombreSeguroPrueba, NombresOfrecidosHostiles) {
  // 303 bytes in all. Keeping ".txt" leaves 251 of the 255 bytes for the stem, and the two-byte
  // "ñ" would fill bytes 251 and 252. Since it cannot be split it is dropped, which gives 250 + 4
  // = 254 bytes.
  const std::string largo = std::string(250, 'x') + "ñ" + std::string(47, 'y') + ".txt";  // "ñ" across byte 255
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"", "archivo"},
      {".", "archivo"},
      {"..", "archivo"},
      {"/", "archivo"},
      {"///", "archivo"},
      {"x/y/", "y"},
      {"../../x", "x"},
      {"a/..", "archivo"},
      {std::string("a\0b", 3), "a_b"},
      {std::string("\0", 1), "_"},
      {std::string("../\0", 4), "_"},
      {"mal\xFFnombre", "mal\uFFFDnombre"},
      {"informe.pdf", "informe.pdf"},
      {".perfil", ".perfil"},
      {std::string(255, 'z'), std::string(255, 'z')},
      {largo, std::string(250, 'x') + ".txt"},
  };
  for (const auto& [ofrecido, esperado] : casos) EXPECT_EQ(zv::nombreSeguro(ofrecido), esperado) << ofrecido;

  // 257 bytes with no extension: 251 plus three letters of two bytes. The check asks for the bound
  // and for valid UTF-8, not for one exact cut.
  const auto cortado = zv::nombreSeguro(std::string(251, 'x') + "ñññ");
  EXPECT_LE(cortado.size(), 255u);
  EXPECT_TRUE(zv::esUtf8Valido(cortado));

  // The number goes before the extension, and 1 means the first use, which stays unchanged. A
  // leading dot does not start an extension, so ".perfil" takes its number at the end.
  EXPECT_EQ(zv::nombreNumerado("a.txt", 1), "a.txt");
  EXPECT_EQ(zv::nombreNumerado("a.txt", 2), "a 2.txt");
  EXPECT_EQ(zv::nombreNumerado(".perfil", 3), ".perfil 3");
  EXPECT_EQ(zv::nombreNumerado("archivo", 10), "archivo 10");
  // The name already fills 255 bytes, so the number has to take room from the stem: 249 + 2 for "
  // 2" + 4 for ".txt" is 255 again.
  const auto numerado = zv::nombreNumerado(std::string(251, 'x') + ".txt", 2);
  EXPECT_EQ(numerado, std::string(249, 'x') + " 2.txt");
}

// Sends names that try to leave the folder, that are empty or too long, or that collide, and
// checks that each file lands in the one reception folder with its own content.
TEST_F(TransferenciasPrueba, NombresHostilesQuedanDentroDeLaCarpetaYLosRepetidosNoSePisan) {
  // 298 + 2 + 4 = 304 bytes, past the 255 a file name may have, so the stored name has to be
  // shortened and still keep its extension.
  const std::string largo = std::string(298, 'l') + "ñ.bin";
  const std::vector<std::pair<std::string, Bytes>> archivos = {
      {"", bytesDePrueba(3, 1)},
      {".", bytesDePrueba(4, 2)},
      {"..", bytesDePrueba(5, 3)},
      {"/", bytesDePrueba(6, 4)},
      {"x/y/", bytesDePrueba(7, 5)},
      {"../../x", bytesDePrueba(8, 6)},
      {std::string("a\0b", 3), bytesDePrueba(9, 7)},
      {std::string("\0", 1), bytesDePrueba(10, 8)},
      {largo, bytesDePrueba(70000, 9)},
      {"a.txt", bytesDePrueba(11, 10)},
      {"a.txt", bytesDePrueba(12, 11)},
      {"A.txt", bytesDePrueba(13, 12)},
  };
  // Every file is asked for, in the order offered; an odd name is renamed, not refused.
  EXPECT_EQ(servir(7, archivos), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

  const auto ls = llamadas();
  // The whole offer gives one report, not one per file.
  ASSERT_EQ(ls.size(), 1u);
  const auto& listos = ls[0];
  ASSERT_EQ(listos.size(), archivos.size());
  ASSERT_EQ(carpetas().size(), 1u);
  const auto carpeta = carpetas()[0];
  // The folder's name has to parse as a Uuid, so nothing in it is taken from the offer.
  EXPECT_TRUE(pl::Uuid::desdeTexto(carpeta.filename().string()));
  std::vector<std::string> nombres;
  // Reported paths follow the order of the offer, which is what allows comparing index by index.
  // The parent check is what would catch "../../x" ending up outside the folder.
  for (std::size_t i = 0; i < listos.size(); ++i) {
    EXPECT_EQ(listos[i].parent_path(), carpeta);
    const auto n = listos[i].filename().string();
    EXPECT_TRUE(zv::esUtf8Valido(n)) << n;
    EXPECT_EQ(n.find('\0'), std::string::npos);
    EXPECT_LE(n.size(), 255u);
    EXPECT_EQ(leer(listos[i]), archivos[i].second) << n;
    nombres.push_back(n);
  }
  // The first four offered names all reduce to "archivo", so the fourth one, index 3, ends up with
  // the number 4.
  EXPECT_EQ(nombres[0], "archivo");
  EXPECT_EQ(nombres[3], "archivo 4");
  EXPECT_EQ(nombres[4], "y");
  EXPECT_EQ(nombres[6], "a_b");
  EXPECT_EQ(nombres[7], "_");
  EXPECT_TRUE(nombres[8].ends_with(".bin"));
  EXPECT_EQ(nombres[9], "a.txt");
  EXPECT_EQ(nombres[10], "a 2.txt");
  // Names that differ only in case do not count as repeated here, so "A.txt" keeps its name beside
  // "a.txt".
  EXPECT_EQ(nombres[11], "A.txt");
  EXPECT_TRUE(registro.contiene("Archivos recibidos: 12"));
  // Every handle opened during the reception must be closed by the time it is reported.
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);
}

TEST_F(TransferenciasPrueba, UnArchivoQueNoSePuedeEscribirSeQuitaYElSiguienteLlega) {
  // The first file breaks on its second piece, as on a full disk.
  pl::ManijaDeArchivo::fallar(Operacion::escribir, "grande.bin", std::errc::no_space_on_device, 70000);
  // Index 1 is still requested after file 0 broke: a failed file does not end its reception.
  EXPECT_EQ(servir(1, {{"grande.bin", bytesDePrueba(150000, 1)}, {"chico.txt", bytesDePrueba(10, 2)}}),
            (std::vector<int>{0, 1}));
  const auto carpeta = carpetas().at(0);
  EXPECT_FALSE(fs::exists(carpeta / "grande.bin"));
  // Only files that were written whole are in the report; the failed one is left out of it and of
  // the count.
  ASSERT_EQ(llamadas(), (std::vector<std::vector<fs::path>>{{carpeta / "chico.txt"}}));
  EXPECT_TRUE(registro.contiene("No se pudo escribir grande.bin: No space left on device"));
  EXPECT_TRUE(registro.contiene("Archivos recibidos: 1"));

  // Every way a file can fail: none listed, no callback.
  registro.vaciar();
  pl::ManijaDeArchivo::fallar(Operacion::abrir, "no-abre.txt", std::errc::permission_denied);
  pl::ManijaDeArchivo::fallar(Operacion::cerrar, "no-cierra.txt", std::errc::io_error);
  // The write fault planted for "grande.bin" has not been reset, so it fails again here, next to
  // one file that cannot be opened and one that fails on closing.
  servir(2, {{"grande.bin", bytesDePrueba(150000, 1)},
             {"no-abre.txt", bytesDePrueba(5, 3)},
             {"no-cierra.txt", bytesDePrueba(5, 4)}});
  // The one call is still that of the first reception; a reception that ends with no file at all
  // makes no report, though it is logged with a count of 0.
  EXPECT_EQ(llamadas().size(), 1u);
  EXPECT_TRUE(registro.contiene("Archivos recibidos: 0"));
  EXPECT_TRUE(registro.contiene("No se pudo escribir no-abre.txt: Permission denied"));
  EXPECT_TRUE(registro.contiene("No se pudo escribir no-cierra.txt: Input/output error"));
  // Two folders exist by now, one per reception, and neither may keep a remnant of a failed file.
  for (const auto& c : carpetas()) {
    for (const auto& n : {"grande.bin", "no-abre.txt", "no-cierra.txt"}) EXPECT_FALSE(fs::exists(c / n)) << c / n;
  }
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);
}

// Removes the reception folder while its first file is open, to see that the damage is limited to
// files still to be created.
TEST_F(TransferenciasPrueba, LaCarpetaQuitadaAMitadHaceFallarLosSiguientes) {
  llega(Mensaje::OfertaDeArchivos{3, {{"uno", 1}, {"dos", 1}}});
  ASSERT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{3, 0}}));
  llega(Mensaje::PedazoDeArchivo{3, 0, {1}});
  // On Linux an open file outlives its directory entry, so "uno" can still be closed without
  // error, whereas creating "dos" needs the folder and fails.
  fs::remove_all(carpetas().at(0));
  llega(Mensaje::ArchivoListo{3, 0, true});
  ASSERT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{3, 1}}));
  llega(Mensaje::PedazoDeArchivo{3, 1, {2}});
  llega(Mensaje::ArchivoListo{3, 1, true});
  // "uno" was written and closed whole before its folder went; only "dos"
  // could not be created.
  EXPECT_TRUE(registro.contiene("No se pudo escribir dos: No such file or directory"));
  EXPECT_TRUE(registro.contiene("Archivos recibidos: 1"));
}

// A piece or a completion counts only if both its id and its index name the file being received.
// Anything else must leave the content and the order of requests untouched.
TEST_F(TransferenciasPrueba, PedazosDeOtroArchivoYTerminacionesAjenasSeIgnoran) {
  llega(Mensaje::OfertaDeArchivos{5, {{"a", 2}, {"b", 2}}});
  ASSERT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{5, 0}}));
  llega(Mensaje::PedazoDeArchivo{5, 0, {1, 2}});
  llega(Mensaje::PedazoDeArchivo{5, 1, {9, 9}});  // not the file asked for
  llega(Mensaje::PedazoDeArchivo{6, 0, {9}});     // no such reception
  llega(Mensaje::ArchivoListo{5, 1, true});       // not the current file: ignored, nothing asked again
  llega(Mensaje::ArchivoListo{6, 0, true});
  // Had either stray completion been accepted, the engine would have moved on and requested
  // another file.
  EXPECT_TRUE(nuevos().empty());
  llega(Mensaje::ArchivoListo{5, 0, true});
  ASSERT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{5, 1}}));
  llega(Mensaje::PedazoDeArchivo{5, 1, {3, 4}});
  llega(Mensaje::ArchivoListo{5, 1, false});  // not sent whole: removed
  const auto carpeta = carpetas().at(0);
  // Exactly the two bytes sent for index 0: neither the piece with the wrong index nor the one
  // with the wrong id was added.
  EXPECT_EQ(leer(carpeta / "a"), (Bytes{1, 2}));
  EXPECT_FALSE(fs::exists(carpeta / "b"));
  EXPECT_EQ(llamadas(), (std::vector<std::vector<fs::path>>{{carpeta / "a"}}));
  EXPECT_TRUE(nuevos().empty());
}

// Receptions with different ids run side by side, each with its own folder and its own current
// file.
TEST_F(TransferenciasPrueba, OfertasSimultaneasYUnIdRepetido) {
  llega(Mensaje::OfertaDeArchivos{1, {{"uno", 1}}});
  llega(Mensaje::OfertaDeArchivos{2, {{"dos", 1}}});
  llega(Mensaje::OfertaDeArchivos{3, {}});  // empty: ignored
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{1, 0}, Mensaje::PedirArchivo{2, 0}}));
  EXPECT_EQ(carpetas().size(), 2u);
  llega(Mensaje::PedazoDeArchivo{1, 0, {1}});
  // The same id again: a new reception in a new folder; the partial file of
  // the first stays.
  llega(Mensaje::OfertaDeArchivos{1, {{"otra", 1}}});
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{1, 0}}));
  EXPECT_EQ(carpetas().size(), 3u);
  // Finished in the opposite order to their arrival, to show that neither waits for the other.
  for (std::uint32_t id : {2u, 1u}) {
    llega(Mensaje::PedazoDeArchivo{id, 0, {7}});
    llega(Mensaje::ArchivoListo{id, 0, true});
  }
  const auto ls = llamadas();
  ASSERT_EQ(ls.size(), 2u);
  // Reports come in order of completion. The data for id 1 goes to "otra", since the repeated
  // offer took the place of "uno".
  EXPECT_EQ(ls[0][0].filename(), "dos");
  EXPECT_EQ(ls[1][0].filename(), "otra");
  // Even with two receptions going on, no folder is shared between them.
  EXPECT_NE(ls[0][0].parent_path(), ls[1][0].parent_path());
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);
}

// Without a folder there is nowhere to write, so no file is requested and only the log tells of
// it.
TEST_F(TransferenciasPrueba, SinCarpetaLaOfertaSeIgnora) {
  escribir(destino.ruta() / "ZV Vesk", {1});  // a file where the folder should be
  llega(Mensaje::OfertaDeArchivos{1, {{"uno", 1}}});
  EXPECT_TRUE(nuevos().empty());
  EXPECT_TRUE(registro.contiene("No se pudo crear la carpeta de archivos: Not a directory"));
}

// Covers the sending side with sizes around the piece size: 0 bytes needs no piece, 60000 fits in
// one and 60001 needs two.
TEST_F(TransferenciasPrueba, OfrecerYEnviarEnPedazos) {
  escribir(origen.ruta() / "vacio", {});
  escribir(origen.ruta() / "justo", bytesDePrueba(60000, 1));
  escribir(origen.ruta() / "uno-mas", bytesDePrueba(60001, 2));
  fs::create_directory(origen.ruta() / "carpeta");
  const std::vector<fs::path> urls = {origen.ruta() / "carpeta", origen.ruta() / "vacio", origen.ruta() / "justo",
                                      origen.ruta() / "uno-mas", origen.ruta() / "no-existe"};

  EXPECT_FALSE(transferencias->ofrecer({origen.ruta() / "carpeta"}));  // no id used
  // Folders and paths that do not exist are left out. Indexes count only what remains, so "vacio"
  // is 0, "justo" is 1 and "uno-mas" is 2, whatever their position in `urls`.
  EXPECT_TRUE(transferencias->ofrecer(urls));
  EXPECT_TRUE(transferencias->ofrecer(urls));
  EXPECT_TRUE(transferencias->ofrecer(urls));
  auto m = nuevos();
  ASSERT_EQ(m.size(), 3u);
  // Ids run from 1 to 3, which also shows that the refused offer of a lone folder used none.
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto* o = m[i].como<Mensaje::OfertaDeArchivos>();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->id, i + 1);
    EXPECT_EQ(o->archivos, (std::vector<zv::ArchivoOfrecido>{{"vacio", 0}, {"justo", 60000}, {"uno-mas", 60001}}));
  }
  // 0 + 60000 + 60001 bytes; the folder and the missing file add nothing.
  EXPECT_TRUE(registro.contiene("Archivos ofrecidos: 3, 120001 bytes"));

  llega(Mensaje::PedirArchivo{3, 0});
  // An empty file is just a completion, with no empty piece before it.
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::ArchivoListo{3, 0, true}}));
  llega(Mensaje::PedirArchivo{3, 1});
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedazoDeArchivo{3, 1, bytesDePrueba(60000, 1)},
                                            Mensaje::ArchivoListo{3, 1, true}}));
  llega(Mensaje::PedirArchivo{3, 2});
  const auto grande = bytesDePrueba(60001, 2);
  // The first piece takes 60000 bytes and the second carries the one left over.
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedazoDeArchivo{3, 2, Bytes(grande.begin(), grande.end() - 1)},
                                            Mensaje::PedazoDeArchivo{3, 2, Bytes{grande.back()}},
                                            Mensaje::ArchivoListo{3, 2, true}}));
  // An earlier offer, an unknown id, an index out of range.
  llega(Mensaje::PedirArchivo{2, 0});
  llega(Mensaje::PedirArchivo{9, 0});
  llega(Mensaje::PedirArchivo{3, 3});
  // A request that cannot be served is answered with a failed completion, so the peer is not left
  // waiting. Offer 2 is among them because a later offer replaces the one before it.
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::ArchivoListo{2, 0, false}, Mensaje::ArchivoListo{9, 0, false},
                                            Mensaje::ArchivoListo{3, 3, false}}));
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);
}

// Linux names are plain bytes, so a file may have a name that is not UTF-8. The peer gets a
// repaired name, while the file is still opened by its real path.
TEST_F(TransferenciasPrueba, NombreQueNoEsUtf8YCanalCerradoAlOfrecer) {
  escribir(origen.ruta() / "mal\xFF.txt", {1});
  falso->fijarEstado(Estado::kConnecting);
  EXPECT_FALSE(transferencias->ofrecer({origen.ruta() / "mal\xFF.txt"}));  // recorded, id 1 used
  falso->fijarEstado(Estado::kOpen);
  EXPECT_TRUE(transferencias->ofrecer({origen.ruta() / "mal\xFF.txt"}));
  const auto m = nuevos();
  ASSERT_EQ(m.size(), 1u);
  const auto* o = m[0].como<Mensaje::OfertaDeArchivos>();
  ASSERT_TRUE(o);
  // The offer made while the channel was connecting returned false but had already taken id 1, so
  // this one is 2.
  EXPECT_EQ(o->id, 2u);
  EXPECT_EQ(o->archivos, (std::vector<zv::ArchivoOfrecido>{{"mal\uFFFD.txt", 1}}));
  llega(Mensaje::PedirArchivo{2, 0});  // read by its path, under its real name
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedazoDeArchivo{2, 0, {1}}, Mensaje::ArchivoListo{2, 0, true}}));
}

// Three files that were fine when offered and fail when requested, each for a different reason:
// now a folder, a read error, and gone.
TEST_F(TransferenciasPrueba, ErroresDeLecturaAlEnviar) {
  escribir(origen.ruta() / "cambia", {1, 2, 3});
  escribir(origen.ruta() / "falla", {1, 2, 3});
  escribir(origen.ruta() / "se-va", {1});
  ASSERT_TRUE(transferencias->ofrecer({origen.ruta() / "cambia", origen.ruta() / "falla", origen.ruta() / "se-va"}));
  // Takes the offer out of the list, so the comparison below sees only the answers to the
  // requests.
  nuevos();
  // Replaced by a folder between the offer and the request.
  fs::remove(origen.ruta() / "cambia");
  fs::create_directory(origen.ruta() / "cambia");
  pl::ManijaDeArchivo::fallar(Operacion::leer, "falla", std::errc::io_error);
  fs::remove(origen.ruta() / "se-va");
  for (std::uint8_t i = 0; i < 3; ++i) llega(Mensaje::PedirArchivo{1, i});
  // Each failure comes before any byte is read, so no piece goes ahead of the failed completion.
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::ArchivoListo{1, 0, false}, Mensaje::ArchivoListo{1, 1, false},
                                            Mensaje::ArchivoListo{1, 2, false}}));
  EXPECT_TRUE(registro.contiene("No se pudo leer cambia: Is a directory"));
  EXPECT_TRUE(registro.contiene("No se pudo leer falla: Input/output error"));
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);
}

// Replacing an offer stops new requests for it, but a send that had already begun runs to its end.
TEST_F(TransferenciasPrueba, UnaOfertaNuevaNoCortaElArchivoQueYaSale) {
  escribir(origen.ruta() / "viejo", bytesDePrueba(130000, 1));
  escribir(origen.ruta() / "nuevo", {1});
  ASSERT_TRUE(transferencias->ofrecer({origen.ruta() / "viejo"}));
  nuevos();
  falso->fijarColchon(CanalDeControl::limiteDelColchon + 1);  // the channel is full: the sender waits
  llega(Mensaje::PedirArchivo{1, 0});
  EXPECT_TRUE(nuevos().empty());
  ASSERT_TRUE(transferencias->ofrecer({origen.ruta() / "nuevo"}));
  llega(Mensaje::PedirArchivo{1, 0});  // a new request for the replaced offer
  auto m = nuevos();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m[0].como<Mensaje::OfertaDeArchivos>());
  // The refusal of the second request, not the end of the first. Both carry id 1 and index 0, so
  // only the order and the flag tell them apart.
  EXPECT_EQ(m[1], Mensaje(Mensaje::ArchivoListo{1, 0, false}));
  falso->fijarColchon(0);
  // Time is virtual, so the waiting sender tries again only when the clock is moved forward.
  reloj.avanzar(5ms);
  m = nuevos();
  // 130000 bytes go as 60000 + 60000 + 10000, three pieces, followed by the completion.
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[3], Mensaje(Mensaje::ArchivoListo{1, 0, true}));
}

// Closes with one file waiting to be sent and another partly received, then checks that the engine
// takes nothing more.
TEST_F(TransferenciasPrueba, CerrarAMitad) {
  escribir(origen.ruta() / "largo", bytesDePrueba(200000, 1));
  ASSERT_TRUE(transferencias->ofrecer({origen.ruta() / "largo"}));
  nuevos();
  // One byte above the limit is enough to make the sender wait, so the file is still unfinished
  // when the engine closes.
  falso->fijarColchon(CanalDeControl::limiteDelColchon + 1);
  llega(Mensaje::PedirArchivo{1, 0});
  llega(Mensaje::OfertaDeArchivos{4, {{"parcial", 10}}});
  llega(Mensaje::PedazoDeArchivo{4, 0, {1, 2, 3}});
  nuevos();

  transferencias->cerrar();
  auto m = nuevos();
  // The file being sent ends as failed; the partial one received stays.
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), Mensaje(Mensaje::ArchivoListo{1, 0, false}));
  EXPECT_EQ(leer(carpetas().at(0) / "parcial"), (Bytes{1, 2, 3}));
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);
  // Once closed, the engine neither offers nor answers, and the interrupted reception is never
  // reported.
  EXPECT_FALSE(transferencias->ofrecer({origen.ruta() / "largo"}));
  llega(Mensaje::OfertaDeArchivos{5, {{"tarde", 1}}});
  EXPECT_TRUE(nuevos().empty());
  EXPECT_TRUE(llamadas().empty());
}

// The piece size follows the largest message the peer accepts. With 50000 a piece can hold 49994
// bytes, so 150000 bytes go as three of those, 149982 in all, and a last one of 18.
TEST_F(TransferenciasPrueba, LosPedazosCabenEnLoQueAdmiteElOtroExtremo) {
  punta.maximo = 50000;
  const Bytes datos = bytesDePrueba(150000, 3);
  escribir(origen.ruta() / "grande", datos);
  ASSERT_TRUE(transferencias->ofrecer({origen.ruta() / "grande"}));
  nuevos();
  llega(Mensaje::PedirArchivo{1, 0});
  auto m = nuevos();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), Mensaje(Mensaje::ArchivoListo{1, 0, true}));
  std::vector<std::size_t> tamanos;
  Bytes juntos;
  // Stops before the last message, which is the completion checked above; the bound is written as
  // a sum so that it cannot wrap below zero.
  for (std::size_t i = 0; i + 1 < m.size(); ++i) {
    const auto* p = m[i].como<Mensaje::PedazoDeArchivo>();
    ASSERT_TRUE(p);
    tamanos.push_back(p->datos.size());
    juntos.insert(juntos.end(), p->datos.begin(), p->datos.end());
  }
  // Each message is 6 bytes of header and its piece.
  EXPECT_EQ(tamanos, (std::vector<std::size_t>{49994, 49994, 49994, 18}));
  EXPECT_EQ(juntos, datos);
  // The limit applies to whole encoded messages, header included, so it is checked on the raw
  // bytes that left.
  for (const auto& e : falso->enviados()) EXPECT_LE(e.size(), 50000u);

  // A piece the channel does not take: the file is not reported whole.
  falso->fijarColchon(CanalDeControl::limiteDelColchon + 1);
  llega(Mensaje::PedirArchivo{1, 0});
  EXPECT_TRUE(nuevos().empty());
  // The channel starts closing while the first piece is still waiting for room, so that piece is
  // handed over too late.
  falso->fijarEstado(Estado::kClosing);
  reloj.avanzar(5ms);
  // Only the first piece is tried: once it is not taken, sending stops and the completion says the
  // file did not go whole.
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedazoDeArchivo{1, 0, Bytes(datos.begin(), datos.begin() + 49994)},
                                            Mensaje::ArchivoListo{1, 0, false}}));
  EXPECT_TRUE(registro.contiene("No se pudo enviar grande: el canal no tomó un pedazo"));
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);
}

// Both directions have a bound on how many files may be in progress, which also bounds the open
// handles. Refusals must be logged once per run, and finished work must free its place.
TEST_F(TransferenciasPrueba, RecepcionesYEnviosEnCursoTienenTope) {
  constexpr std::uint32_t tope = Transferencias::limiteDeRecepciones;
  for (std::uint32_t id = 1; id <= tope; ++id) llega(Mensaje::OfertaDeArchivos{id, {{"a", 1}}});
  EXPECT_EQ(nuevos().size(), tope);
  // A reception holds its file open from the moment it is accepted, before any piece arrives, so
  // the count equals the number of receptions.
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), int(tope));
  // Past the bound offers are refused, with one line for a run of them.
  llega(Mensaje::OfertaDeArchivos{tope + 1, {{"a", 1}}});
  llega(Mensaje::OfertaDeArchivos{tope + 2, {{"a", 1}}});
  EXPECT_TRUE(nuevos().empty());
  // A refused offer does not even get a folder.
  EXPECT_EQ(carpetas().size(), tope);
  EXPECT_EQ(lineasCon("Oferta de archivos rechazada: ya hay 32 recepciones en curso"), 1u);
  // A repeated id replaces its reception: still taken.
  llega(Mensaje::OfertaDeArchivos{1, {{"b", 1}}});
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{1, 0}}));
  // A finished reception frees its place.
  llega(Mensaje::PedazoDeArchivo{2, 0, {7}});
  llega(Mensaje::ArchivoListo{2, 0, true});
  llega(Mensaje::OfertaDeArchivos{tope + 3, {{"c", 1}}});
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{tope + 3, 0}}));
  // Still at the bound: replacing id 1 closed its old file, and the new offer took the place that
  // id 2 left.
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), int(tope));

  // While the channel is full each send waits holding its file open.
  escribir(origen.ruta() / "x", bytesDePrueba(10, 1));
  ASSERT_TRUE(transferencias->ofrecer({origen.ruta() / "x"}));
  nuevos();
  // The receptions above are still open, so the sends are measured against this count and not
  // against zero.
  const int antes = pl::ManijaDeArchivo::abiertas();
  falso->fijarColchon(CanalDeControl::limiteDelColchon + 1);
  // Two requests more than allowed: the first ones wait on the full channel and the last two are
  // refused at once with a failed completion.
  for (std::size_t i = 0; i < Transferencias::limiteDeEnvios + 2; ++i) llega(Mensaje::PedirArchivo{1, 0});
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), antes + int(Transferencias::limiteDeEnvios));
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::ArchivoListo{1, 0, false}, Mensaje::ArchivoListo{1, 0, false}}));
  EXPECT_EQ(lineasCon("Pedido de archivo rechazado: ya hay 32 envíos en curso"), 1u);
  falso->fijarColchon(0);
  reloj.avanzar(5ms);
  // Each waiting send gives two messages, its single piece of 10 bytes and its completion.
  EXPECT_EQ(nuevos().size(), 2 * Transferencias::limiteDeEnvios);
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), antes);
  // With the earlier sends finished, the same request that was refused is served again.
  llega(Mensaje::PedirArchivo{1, 0});
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedazoDeArchivo{1, 0, bytesDePrueba(10, 1)},
                                            Mensaje::ArchivoListo{1, 0, true}}));
}

// Work already queued when the engine closes must be dropped, not carried out late.
TEST_F(TransferenciasPrueba, LoQueEsperabaAlCerrarNoSeHace) {
  escribir(origen.ruta() / "uno", bytesDePrueba(10, 1));
  ASSERT_TRUE(transferencias->ofrecer({origen.ruta() / "uno"}));
  nuevos();
  // The message loop stops inside the first offer while more comes in.
  std::promise<void> dentro, seguir;
  auto sigue = seguir.get_future().share();
  std::atomic<int> pedidos{0};
  alPedirDestino = [&] {
    // Only the first call blocks. Fulfilling the promise a second time would throw, so later calls
    // return at once and are merely counted.
    if (pedidos++ > 0) return;
    dentro.set_value();
    sigue.wait();
  };
  // `recibir` hands the message over without waiting for it to be handled; a call that waited
  // would never return while the loop is held.
  falso->recibir(Mensaje(Mensaje::OfertaDeArchivos{1, {{"a", 1}}}).codificado());
  // Makes sure the loop is already inside the first offer, so that the next two messages queue up
  // behind it.
  dentro.get_future().wait();
  falso->recibir(Mensaje(Mensaje::OfertaDeArchivos{2, {{"b", 1}}}).codificado());
  falso->recibir(Mensaje(Mensaje::PedirArchivo{1, 0}).codificado());
  transferencias->cerrar();
  seguir.set_value();
  EXPECT_TRUE(nuevos().empty());
  // Not even the offer that was halfway through makes its folder once the loop goes on.
  EXPECT_TRUE(carpetas().empty());
  // A count of 2 would mean the queued second offer had been processed after closing.
  EXPECT_EQ(pedidos.load(), 1);
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);
}

// What is too large for the peer must be neither sent nor logged as sent, whether it is an offer,
// a request, a piece or a completion.
TEST_F(TransferenciasPrueba, LoQueElCanalNoTomaNoSeDaPorEnviado) {
  punta.maximo = 50000;
  escribir(origen.ruta() / "corto", bytesDePrueba(10, 1));
  ASSERT_TRUE(transferencias->ofrecer({origen.ruta() / "corto"}));
  nuevos();
  // 255 names of 198 bytes: an offer of 53046 bytes.
  std::vector<fs::path> muchos;
  // Four digits and 194 letters make 198 bytes. The names alone add up to 255 * 198 = 50490 bytes,
  // already over the 50000 accepted per message.
  for (int i = 0; i < 255; ++i) {
    muchos.push_back(origen.ruta() / (std::to_string(1000 + i) + std::string(194, 'n')));
    escribir(muchos.back(), bytesDePrueba(10, 2));
  }
  registro.vaciar();
  EXPECT_FALSE(transferencias->ofrecer(muchos));
  EXPECT_TRUE(nuevos().empty());
  EXPECT_TRUE(
      registro.contiene("Archivos no ofrecidos: 255, 2550 bytes: la oferta ocupa 53046 bytes y el otro "
                        "extremo admite hasta 50000 por mensaje"));
  // The failed offer must not also leave the line of a successful one.
  EXPECT_EQ(lineasCon("Archivos ofrecidos"), 0u);
  // The peer never saw it: the earlier offer is still served, under its id.
  llega(Mensaje::PedirArchivo{1, 0});
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedazoDeArchivo{1, 0, bytesDePrueba(10, 1)},
                                            Mensaje::ArchivoListo{1, 0, true}}));
  // The next id was never registered, so asking for it gets the answer of an unknown offer.
  llega(Mensaje::PedirArchivo{2, 0});
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::ArchivoListo{2, 0, false}}));

  // A peer that takes 5 bytes at most: neither a request (6) nor a
  // completion (7) goes, and the log says so.
  registro.vaciar();
  // A second engine with its own channel, writing to the same destination and the same log, so the
  // main one keeps its limit of 50000.
  zv::pruebas::PuntaDeArchivos diminuta;
  diminuta.maximo = 5;
  auto otra = std::make_shared<Transferencias>([this] { return destino.ruta() / "ZV Vesk"; });
  diminuta.falso->fijarEstado(Estado::kConnecting);
  otra->conectar(diminuta.canal);
  EXPECT_FALSE(otra->ofrecer({origen.ruta() / "corto"}));  // recorded: the channel is not open yet
  diminuta.falso->fijarEstado(Estado::kOpen);
  // Three cases with different failures: a known file whose piece and completion do not fit, an
  // unknown offer whose refusal does not fit, and an incoming offer whose request does not fit.
  diminuta.llega(Mensaje::PedirArchivo{1, 0});
  diminuta.llega(Mensaje::PedirArchivo{7, 0});
  diminuta.llega(Mensaje::OfertaDeArchivos{3, {{"a", 1}}});
  EXPECT_TRUE(diminuta.nuevos().empty());
  for (const auto* linea :
       {"No se pudo enviar corto: el canal admite mensajes de hasta 5 bytes",
        "No se pudo enviar el fin de corto: el otro extremo admite mensajes de hasta 5 bytes",
        "No se pudo contestar el pedido del archivo 0 de la oferta 7: el otro extremo admite mensajes de hasta 5 bytes",
        "No se pudo pedir a: el otro extremo admite mensajes de hasta 5 bytes"}) {
    EXPECT_TRUE(registro.contiene(linea)) << linea;
  }
  otra->cerrar();
}

// `cerrar` must not return while a report is running, since its caller may then destroy what the
// callback uses. Calling it from within the report is the exception, or it would wait for itself.
TEST_F(TransferenciasPrueba, CerrarEsperaAlAvisoEnCursoYNingunoEmpiezaDespues) {
  // alRecibir holds on until the test lets it go.
  std::promise<void> dentro, seguir;
  auto sigue = seguir.get_future().share();
  std::atomic<bool> cerrada{false}, tardia{false};
  // Reads `cerrada` as its last act: true there would mean that `cerrar` had returned with this
  // report still running.
  transferencias->fijarAlRecibir([&](std::vector<fs::path>) {
    dentro.set_value();
    sigue.wait();
    tardia = cerrada.load();
  });
  falso->recibir(Mensaje(Mensaje::OfertaDeArchivos{1, {{"a", 1}}}).codificado());
  falso->recibir(Mensaje(Mensaje::PedazoDeArchivo{1, 0, {1}}).codificado());
  falso->recibir(Mensaje(Mensaje::ArchivoListo{1, 0, true}).codificado());
  // Without this wait `cerrar` could run before the report had begun, and there would be nothing
  // to wait for.
  dentro.get_future().wait();
  escribir(origen.ruta() / "x", {1});
  {
    // On a thread of its own, because it has to block until the test lets the report finish.
    PasoAparte cierre([&] {
      transferencias->cerrar();
      cerrada = true;
    });
    // Offers fail once cerrar has let go of the channel; from then on the
    // only lock of the engine it can wait for is the report's.
    while (transferencias->ofrecer({origen.ruta() / "x"})) std::this_thread::yield();
    // The watched range is the engine object itself, so a wait on some unrelated lock does not
    // pass for the expected one.
    EXPECT_EQ(cierre.esperar(transferencias.get(), sizeof(Transferencias)), PasoAparte::Fin::esperaUnCandado);
    // Must come before the block ends: the destructor of `cierre` joins a thread that cannot
    // finish until the report does.
    seguir.set_value();
  }
  EXPECT_FALSE(tardia);

  // Closing from alRecibir itself does not wait for itself.
  zv::pruebas::PuntaDeArchivos otra;
  // A closed engine can be used again by connecting it to another channel.
  transferencias->conectar(otra.canal);
  transferencias->fijarAlRecibir([this](std::vector<fs::path>) { transferencias->cerrar(); });
  otra.llega(Mensaje::OfertaDeArchivos{2, {{"b", 1}}});
  otra.llega(Mensaje::PedazoDeArchivo{2, 0, {2}});
  otra.llega(Mensaje::ArchivoListo{2, 0, true});
  EXPECT_TRUE(registro.contiene("Archivos recibidos: 1"));
  // Confirms that the call from inside the callback really closed the engine.
  EXPECT_FALSE(transferencias->ofrecer({origen.ruta() / "x"}));
}

// Pieces count as waiting from the moment the channel delivers them, not when the message loop
// gets to them. Otherwise a stalled loop would let memory grow without a bound.
TEST_F(TransferenciasPrueba, LosPedazosCuentanDesdeQueElCanalLosEntrega) {
  constexpr std::size_t pedazo = Transferencias::tamanoDePedazo;
  // Each waiting piece is charged its bytes plus a fixed cost, so many tiny pieces reach the bound
  // too.
  constexpr std::size_t costo = pedazo + Transferencias::costoDeEspera;
  // Integer division gives the largest number of whole pieces that fit; one more of the same size
  // goes over the limit.
  constexpr std::size_t caben = Transferencias::limiteSinEscribir / costo;
  const Bytes datos = bytesDePrueba(pedazo, 1);
  llega(Mensaje::OfertaDeArchivos{1, {{"a.bin", (caben + 2) * pedazo}}});
  ASSERT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{1, 0}}));
  const auto carpeta = carpetas().at(0);
  // The message loop stops inside a second offer while the pieces of the
  // first pour in.
  std::promise<void> dentro, seguir;
  auto sigue = seguir.get_future().share();
  // Blocks on every call, which works because only one more offer arrives after it is set.
  alPedirDestino = [&] {
    dentro.set_value();
    sigue.wait();
  };
  falso->recibir(Mensaje(Mensaje::OfertaDeArchivos{2, {{"b", 1}}}).codificado());
  dentro.get_future().wait();
  // The loop is stopped, so these are counted on delivery alone, with nothing processed yet.
  for (std::size_t i = 0; i < caben; ++i) falso->recibir(Mensaje(Mensaje::PedazoDeArchivo{1, 0, datos}).codificado());
  EXPECT_EQ(transferencias->bytesSinEscribir(), caben * costo);
  EXPECT_FALSE(registro.contiene("No se pudo escribir"));
  // One more would pass the bound: it is not taken, and the file fails.
  falso->recibir(Mensaje(Mensaje::PedazoDeArchivo{1, 0, datos}).codificado());
  EXPECT_TRUE(registro.contiene("No se pudo escribir a.bin: No buffer space available"));
  // A failed file gives back all that it had waiting, not just the piece that did not fit.
  EXPECT_EQ(transferencias->bytesSinEscribir(), 0u);
  // Nor is anything more of a file that failed.
  falso->recibir(Mensaje(Mensaje::PedazoDeArchivo{1, 0, datos}).codificado());
  EXPECT_EQ(transferencias->bytesSinEscribir(), 0u);
  falso->recibir(Mensaje(Mensaje::ArchivoListo{1, 0, true}).codificado());
  seguir.set_value();
  EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{2, 0}}));
  EXPECT_FALSE(fs::exists(carpeta / "a.bin"));
  EXPECT_EQ(transferencias->bytesSinEscribir(), 0u);
  EXPECT_TRUE(registro.contiene("Archivos recibidos: 0"));
  // The later pieces and the completion of the failed file add no further lines.
  EXPECT_EQ(lineasCon("No se pudo escribir"), 1u);
}

// The writer runs only when the test lets the disk take what waits.
class TransferenciasConDiscoPrueba : public TransferenciasPrueba {
 protected:
  TransferenciasConDiscoPrueba() : TransferenciasPrueba(true) {}
  void escribirTodo() {
    // A context that runs out of work stays stopped, and `poll` would then return at once without
    // running anything, so it is restarted each time. `poll` runs what is ready on the calling
    // thread and does not wait for more.
    disco.restart();
    disco.poll();
  }
};

// Pieces that arrive faster than the disk writes may fill memory only up to the bound. Past it the
// file fails and its memory is returned, and the rest of the offer still goes on.
TEST_F(TransferenciasConDiscoPrueba, UnDiscoQueNoDaAbastoHaceFallarElArchivoYLaMemoriaVuelve) {
  constexpr std::size_t pedazo = Transferencias::tamanoDePedazo;
  constexpr std::size_t costo = pedazo + Transferencias::costoDeEspera;
  constexpr std::size_t caben = Transferencias::limiteSinEscribir / costo;
  const Bytes datos = bytesDePrueba(pedazo, 1);
  // Ten pieces more than can wait, so the bound is reached well before the file is complete.
  llega(Mensaje::OfertaDeArchivos{1, {{"lento.bin", (caben + 10) * pedazo}, {"chico.txt", 3}}});
  ASSERT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{1, 0}}));
  for (std::size_t i = 0; i < caben; ++i) llega(Mensaje::PedazoDeArchivo{1, 0, datos});
  EXPECT_EQ(transferencias->bytesSinEscribir(), caben * costo);
  EXPECT_FALSE(registro.contiene("No se pudo escribir"));

  // One more would pass the bound: the file fails and what waited of it
  // goes; the file itself goes as soon as the disk gets to it.
  llega(Mensaje::PedazoDeArchivo{1, 0, datos});
  EXPECT_TRUE(registro.contiene("No se pudo escribir lento.bin: No buffer space available"));
  EXPECT_EQ(transferencias->bytesSinEscribir(), 0u);
  const auto carpeta = carpetas().at(0);
  // Completes the caben + 10 pieces announced; each one is dropped on arrival because the file has
  // failed.
  for (int i = 0; i < 9; ++i) llega(Mensaje::PedazoDeArchivo{1, 0, datos});
  EXPECT_EQ(transferencias->bytesSinEscribir(), 0u);
  // The next file is asked for once the disk is done with this one.
  llega(Mensaje::ArchivoListo{1, 0, true});
  // The completion has arrived, but the failed file is still to be removed, and that waits for the
  // disk.
  EXPECT_TRUE(nuevos().empty());
  escribirTodo();
  EXPECT_FALSE(fs::exists(carpeta / "lento.bin"));
  ASSERT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{1, 1}}));
  llega(Mensaje::PedazoDeArchivo{1, 1, {1, 2, 3}});
  llega(Mensaje::ArchivoListo{1, 1, true});
  escribirTodo();
  EXPECT_EQ(llamadas(), (std::vector<std::vector<fs::path>>{{carpeta / "chico.txt"}}));
  EXPECT_EQ(leer(carpeta / "chico.txt"), (Bytes{1, 2, 3}));
  EXPECT_FALSE(fs::exists(carpeta / "lento.bin"));
  EXPECT_TRUE(registro.contiene("Archivos recibidos: 1"));
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);

  // What waits goes when its reception is replaced, and when closing.
  for (std::uint32_t id : {2u, 2u}) {
    llega(Mensaje::OfertaDeArchivos{id, {{"otro.bin", 3 * pedazo}}});
    EXPECT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{id, 0}}));
    llega(Mensaje::PedazoDeArchivo{id, 0, datos});
    llega(Mensaje::PedazoDeArchivo{id, 0, datos});
    // The same figure in both rounds: the second offer with id 2 let go of the two pieces of the
    // first, or there would be four here.
    EXPECT_EQ(transferencias->bytesSinEscribir(), 2 * costo);
  }
  transferencias->cerrar();
  EXPECT_EQ(transferencias->bytesSinEscribir(), 0u);
  escribirTodo();
  for (const auto& c : carpetas()) {
    if (c != carpeta) {
      // The file exists from the moment the offer is taken, but its pieces were dropped before
      // reaching the disk, so it stays empty.
      EXPECT_EQ(fs::file_size(c / "otro.bin"), 0u);
    }
  }
  EXPECT_EQ(llamadas().size(), 1u);
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);
}

// When the bound is reached, the file that holds the most gives way, which is not necessarily the
// one whose piece has just arrived.
TEST_F(TransferenciasConDiscoPrueba, UnArchivoLentoNoHaceFallarAOtroYCedeQuienMasRetiene) {
  constexpr std::size_t pedazo = Transferencias::tamanoDePedazo;
  constexpr std::size_t costo = pedazo + Transferencias::costoDeEspera;
  constexpr std::size_t caben = Transferencias::limiteSinEscribir / costo;
  const Bytes datos = bytesDePrueba(pedazo, 1);
  // A slow file fills what may wait; a small file of another offer, with
  // nothing of its own waiting, still comes whole: the slow one lets go.
  llega(Mensaje::OfertaDeArchivos{1, {{"lento.bin", (caben + 10) * pedazo}}});
  llega(Mensaje::OfertaDeArchivos{2, {{"chico.txt", 4000}}});
  ASSERT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{1, 0}, Mensaje::PedirArchivo{2, 0}}));
  for (std::size_t i = 0; i < caben; ++i) llega(Mensaje::PedazoDeArchivo{1, 0, datos});
  const Bytes chico = bytesDePrueba(4000, 2);
  llega(Mensaje::PedazoDeArchivo{2, 0, chico});
  llega(Mensaje::ArchivoListo{2, 0, true});
  EXPECT_TRUE(registro.contiene("No se pudo escribir lento.bin: No buffer space available"));
  // All that the slow file held is gone, and what remains is the one piece of the small file with
  // its fixed cost.
  EXPECT_EQ(transferencias->bytesSinEscribir(), chico.size() + Transferencias::costoDeEspera);
  llega(Mensaje::PedazoDeArchivo{1, 0, datos});  // of a file that failed: dropped
  llega(Mensaje::ArchivoListo{1, 0, true});
  escribirTodo();
  const auto ls = llamadas();
  ASSERT_EQ(ls.size(), 1u);
  ASSERT_EQ(ls[0].size(), 1u);
  EXPECT_EQ(ls[0][0].filename(), "chico.txt");
  EXPECT_EQ(leer(ls[0][0]), chico);
  EXPECT_EQ(lineasCon("No se pudo escribir"), 1u);
  // This line is from the reception of the slow file, which had nothing else in it and so made no
  // report.
  EXPECT_TRUE(registro.contiene("Archivos recibidos: 0"));
  for (const auto& c : carpetas()) EXPECT_FALSE(fs::exists(c / "lento.bin"));
  EXPECT_EQ(transferencias->bytesSinEscribir(), 0u);

  // Whoever holds the most lets go, the newest too: with half of the bound
  // waiting for each of two files, the one that grows past the other fails.
  registro.vaciar();
  llega(Mensaje::OfertaDeArchivos{3, {{"a.bin", caben * pedazo}}});
  llega(Mensaje::OfertaDeArchivos{4, {{"b.bin", caben * pedazo}}});
  ASSERT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{3, 0}, Mensaje::PedirArchivo{4, 0}}));
  for (std::size_t i = 0; i < caben / 2; ++i) llega(Mensaje::PedazoDeArchivo{3, 0, datos});
  // The two shares always add up to `caben`, odd values included: with 7, the first file holds 3
  // and this one 4.
  for (std::size_t i = 0; i < caben - caben / 2; ++i) llega(Mensaje::PedazoDeArchivo{4, 0, datos});
  EXPECT_FALSE(registro.contiene("No se pudo escribir"));
  // The new piece counts towards its own file, so file 4 now holds more than file 3 even when both
  // had equal shares.
  llega(Mensaje::PedazoDeArchivo{4, 0, datos});
  EXPECT_TRUE(registro.contiene("No se pudo escribir b.bin: No buffer space available"));
  EXPECT_EQ(lineasCon("No se pudo escribir"), 1u);
  EXPECT_EQ(transferencias->bytesSinEscribir(), caben / 2 * costo);
  llega(Mensaje::ArchivoListo{3, 0, true});
  escribirTodo();
  ASSERT_EQ(llamadas().size(), 2u);
  // The file is reported with about half of the size it was offered with: the sender's completion
  // decides that it is whole, not the announced size.
  EXPECT_EQ(fs::file_size(llamadas()[1].at(0)), caben / 2 * pedazo);
}

// When the channel goes, a file whose completion has arrived is still written, while one that
// would need more messages lets go of its memory.
TEST_F(TransferenciasConDiscoPrueba, AlCerrarseElCanalSeSueltaLoQueYaNoPuedeTerminarse) {
  llega(Mensaje::OfertaDeArchivos{1, {{"a", 4}}});
  llega(Mensaje::OfertaDeArchivos{2, {{"b", 2}}});
  nuevos();
  llega(Mensaje::PedazoDeArchivo{1, 0, {1, 2}});
  llega(Mensaje::PedazoDeArchivo{1, 0, {3, 4}});
  llega(Mensaje::PedazoDeArchivo{2, 0, {5, 6}});
  llega(Mensaje::ArchivoListo{2, 0, true});
  // Three pieces of 2 bytes, each with its fixed cost: two for "a" and one for "b".
  EXPECT_EQ(transferencias->bytesSinEscribir(), 3 * (2 + Transferencias::costoDeEspera));
  falso->cambiarEstado(Estado::kClosed);
  // The change of state is dealt with in the background, so the count is only read once that has
  // settled.
  ASSERT_TRUE(pl::esperarInactividad());
  // "a" can no longer be completed; "b" was, and is written whole.
  EXPECT_EQ(transferencias->bytesSinEscribir(), 2 + Transferencias::costoDeEspera);
  escribirTodo();
  const auto ls = llamadas();
  ASSERT_EQ(ls.size(), 1u);
  ASSERT_EQ(ls[0].size(), 1u);
  EXPECT_EQ(leer(ls[0][0]), (Bytes{5, 6}));
  EXPECT_EQ(transferencias->bytesSinEscribir(), 0u);
}

// Closing drops waiting data, but the removal of a file that has already failed must still be
// carried out when the disk gets to it.
TEST_F(TransferenciasConDiscoPrueba, UnArchivoFallidoSeQuitaAunqueSeCierreAntesDeQueLlegueElDisco) {
  constexpr std::size_t pedazo = Transferencias::tamanoDePedazo;
  constexpr std::size_t caben = Transferencias::limiteSinEscribir / (pedazo + Transferencias::costoDeEspera);
  const Bytes datos = bytesDePrueba(pedazo, 1);
  llega(Mensaje::OfertaDeArchivos{1, {{"lento.bin", (caben + 1) * pedazo}}});
  ASSERT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{1, 0}}));
  const auto carpeta = carpetas().at(0);
  // Runs up to and including `caben`, one piece more than fits, so the last one makes the file
  // fail.
  for (std::size_t i = 0; i <= caben; ++i) llega(Mensaje::PedazoDeArchivo{1, 0, datos});
  EXPECT_TRUE(registro.contiene("No se pudo escribir lento.bin: No buffer space available"));
  EXPECT_TRUE(fs::exists(carpeta / "lento.bin"));  // the disk has not got to it yet
  transferencias->cerrar();
  escribirTodo();
  EXPECT_FALSE(fs::exists(carpeta / "lento.bin"));
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);
}

// WebRTC's thread takes the engine's lock for every message: closing or
// removing a received file, which for a large one on tmpfs takes long, must
// not hold it. The disk's thread is held inside that operation while a
// message is handed over as WebRTC's thread would.
TEST_F(TransferenciasConDiscoPrueba, ElCandadoQuedaLibreMientrasSeCierraOSeQuitaUnArchivoRecibido) {
  constexpr std::size_t pedazo = Transferencias::tamanoDePedazo;
  constexpr std::size_t caben = Transferencias::limiteSinEscribir / (pedazo + Transferencias::costoDeEspera);
  const Bytes datos = bytesDePrueba(pedazo, 1);
  // Hands a message over without waiting for it to be handled, as needed while the disk's thread
  // is held; `llega` is kept for moments when nothing is blocked.
  auto entrega = [&](const Mensaje& m) { falso->recibir(m.codificado()); };
  // One way in which a received file ends, with the file operation that it leads to and that the
  // test will hold.
  struct Caso {
    const char* nombre;
    Operacion retenida;  // on "a.bin", file 0 of the offer
    // Played before and after the disk starts: what was written, then
    // what ends the file, handed over without waiting for anything.
    std::function<void(std::uint32_t id)> antes, fin;
    bool queda;  // "a.bin" stays
  };
  // Between them, the cases cover a normal end, an end marked as failed, a write error, a lack of
  // room and a repeated offer that replaces the reception.
  const std::vector<Caso> casos = {
      {"completado entero", Operacion::cerrar, [&](std::uint32_t id) { llega(Mensaje::PedazoDeArchivo{id, 0, {1}}); },
       [&](std::uint32_t id) { entrega(Mensaje::ArchivoListo{id, 0, true}); }, true},
      {"completado como fallido", Operacion::quitar,
       [&](std::uint32_t id) { llega(Mensaje::PedazoDeArchivo{id, 0, {1}}); },
       [&](std::uint32_t id) { entrega(Mensaje::ArchivoListo{id, 0, false}); }, false},
      {"escritura fallida", Operacion::quitar,
       [&](std::uint32_t) {
         // Planted now, so that the piece handed over in `fin` is the one that fails to be
         // written.
         pl::ManijaDeArchivo::fallar(Operacion::escribir, "a.bin", std::errc::no_space_on_device);
       },
       [&](std::uint32_t id) { entrega(Mensaje::PedazoDeArchivo{id, 0, {1}}); }, false},
      {"sin sitio", Operacion::quitar,
       [&](std::uint32_t id) {
         // Fills the bound exactly; the piece in `fin` is then the one that no longer fits.
         for (std::size_t i = 0; i < caben; ++i) llega(Mensaje::PedazoDeArchivo{id, 0, datos});
       },
       [&](std::uint32_t id) { entrega(Mensaje::PedazoDeArchivo{id, 0, datos}); }, false},
      {"oferta repetida", Operacion::cerrar, [&](std::uint32_t id) { llega(Mensaje::PedazoDeArchivo{id, 0, {1}}); },
       [&](std::uint32_t id) { entrega(Mensaje::OfertaDeArchivos{id, {{"b", 1}}}); }, true},
  };
  std::uint32_t id = 0;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ++id;
    // The new folder is found by comparing the lists before and after, since write times may tie
    // and do not single it out reliably.
    const auto previas = carpetas();
    llega(Mensaje::OfertaDeArchivos{id, {{"a.bin", caben * pedazo + 1}, {"b", 1}}});
    ASSERT_EQ(nuevos(), (std::vector<Mensaje>{Mensaje::PedirArchivo{id, 0}}));
    const auto todas = carpetas();
    const auto carpeta = *std::find_if(todas.begin(), todas.end(), [&](const fs::path& c) {
      return std::find(previas.begin(), previas.end(), c) == previas.end();
    });
    caso.antes(id);

    std::promise<void> dentro, seguir;
    auto sigue = seguir.get_future().share();
    std::atomic<bool> retenido{false};
    std::atomic<std::thread::id> hiloRetenido{};
    pl::ManijaDeArchivo::retener(caso.retenida, "a.bin", [&, sigue] {
      // Only the first matching operation is held; a later one passes, since the promise can be
      // fulfilled just once.
      if (retenido.exchange(true)) return;
      hiloRetenido = std::this_thread::get_id();
      dentro.set_value();
      sigue.wait();
    });
    caso.fin(id);
    // Keeps `run` from returning when the queue is momentarily empty, so that work posted later
    // still finds the writer running.
    asio::executor_work_guard<asio::io_context::executor_type> guardia(disco.get_executor());
    disco.restart();
    std::thread escritor([&] { disco.run(); });
    dentro.get_future().wait();
    // Held on the disk's thread, the rest settles first, so that only a lock
    // kept over the operation can make the message wait; a thread left
    // waiting for the lock meanwhile shows it kept already.
    if (hiloRetenido.load() == escritor.get_id()) {
      // Also ends if some thread is found waiting for the engine's lock, because with that thread
      // stuck the pending count might not come down to zero.
      while (pl::actividadPendiente() != 0 && !algunoEsperaUnCandadoEn(transferencias.get(), sizeof(Transferencias)))
        std::this_thread::yield();
    }
    {
      // No reception has id 999, so the message changes nothing; it only has to get through the
      // engine's lock.
      PasoAparte webrtc([&] { entrega(Mensaje::ArchivoListo{999, 0, true}); });
      // The held operation has not been released yet, so ending here proves that the lock is not
      // kept during it.
      EXPECT_EQ(webrtc.esperar(transferencias.get(), sizeof(Transferencias)), PasoAparte::Fin::termino);
      // Releases the disk before `webrtc` is joined. If the message were waiting for the lock,
      // joining first would never end.
      seguir.set_value();
    }
    // Everything settles while the writer is still running; only then is the guard dropped, which
    // lets `run` return and the thread be joined.
    EXPECT_TRUE(pl::esperarInactividad());
    guardia.reset();
    escritor.join();
    EXPECT_EQ(fs::exists(carpeta / "a.bin"), caso.queda);
    // Removes the hook before the next round: it refers to variables of this one, which are about
    // to go.
    pl::ManijaDeArchivo::reiniciar();
    // Drops leftover messages, such as the request for "b", so the next case starts with only its
    // own.
    nuevos();
  }
}

// The folder for received files goes under Downloads in the home folder, or under the temporary
// folder if there is no home.
TEST(TransferenciasCarpeta, RecibidosVanAZVVeskEnDescargasOEnLaTemporal) {
  const auto hogar = pl::Carpetas::hogar();
  pl::Carpetas::fijarHogar(fs::path("/casa/de/alguien"));
  EXPECT_EQ(Transferencias::carpetaDeRecibidos(), fs::path("/casa/de/alguien/Downloads/ZV Vesk"));
  pl::Carpetas::fijarHogar(std::nullopt);
  EXPECT_EQ(Transferencias::carpetaDeRecibidos(), pl::Carpetas::temporal() / "ZV Vesk");
  // The home is set through static calls and holds for the whole process, so it is put back for
  // the tests that follow, and the last check confirms it.
  pl::Carpetas::restablecerHogar();
  EXPECT_EQ(pl::Carpetas::hogar(), hogar);
}

}  // namespace
