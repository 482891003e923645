#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
// libstdc++ 12's regex compiler trips -Wmaybe-uninitialized at -O1.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <thread>

#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Fundacion/Paquete.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/CarpetaTemporal.h"
#include "comun/ProcesosDePrueba.h"

using zv::Diario;
using zv::RegistroNucleo;
namespace fs = std::filesystem;
namespace pl = zv::plataforma;

namespace {

// With the descriptor table full of copies of `lector` (under a limit just
// above what is open), logs the error a process out of descriptors logs and
// reads the file back through `lector`; then lets the table go. `agotado`
// is the error of the copy that found it full.
struct SinDescriptores {
  int agotado;
  std::string leido;
};
SinDescriptores registrarSinDescriptores(int lector) {
  // The clock's thread starts at its first reading, as it has long before
  // in a process that runs out of descriptors; no thread starts later.
  (void)pl::Reloj::fecha();
  rlimit limite{};
  ::getrlimit(RLIMIT_NOFILE, &limite);
  const rlimit antes = limite;
  int mayor = 0;
  for (const auto& d : fs::directory_iterator("/proc/self/fd")) mayor = std::max(mayor, std::stoi(d.path().filename()));
  limite.rlim_cur = static_cast<rlim_t>(mayor) + 16;
  ::setrlimit(RLIMIT_NOFILE, &limite);
  std::vector<int> ocupados;
  for (int d; (d = ::dup(lector)) >= 0;) ocupados.push_back(d);
  SinDescriptores r{errno, std::string(64 * 1024, '\0')};

  RegistroNucleo::diario().error("No se pudo escuchar: Too many open files");
  Diario::esperarEscrituras();
  r.leido.resize(static_cast<std::size_t>(std::max<ssize_t>(::pread(lector, r.leido.data(), r.leido.size(), 0), 0)));
  for (const int d : ocupados) ::close(d);
  ::setrlimit(RLIMIT_NOFILE, &antes);
  return r;
}

class DiarioPrueba : public ::testing::Test {
 protected:
  void SetUp() override {
    pl::Carpetas::fijarHogar(hogar.ruta());
    pl::Paquete::fijarPrincipal(std::nullopt);
    Diario::recalcularArchivo();
  }
  void TearDown() override {
    Diario::esperarEscrituras();
    pl::Carpetas::restablecerHogar();
    pl::Paquete::fijarPrincipal(std::nullopt);
    Diario::recalcularArchivo();
  }
  std::string contenido() {
    Diario::esperarEscrituras();
    return pl::leerArchivo(*Diario::archivo()).value_or("");
  }
  void escribir(const std::string& s) {
    std::ofstream(*Diario::archivo(), std::ios::binary | std::ios::trunc) << s;
  }
  zv::pruebas::CarpetaTemporal hogar;
};

TEST_F(DiarioPrueba, LineasDeInfoYDeErrorConSuMomento) {
  pl::SumideroDeRegistro sistema;
  RegistroNucleo::diario().info("hola");
  RegistroNucleo::diario().error("hola");
  const std::regex forma(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z hola\n\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z ERROR hola\n)");
  EXPECT_TRUE(std::regex_match(contenido(), forma)) << contenido();

  auto lineas = sistema.lineas();
  ASSERT_EQ(lineas.size(), 2u);
  EXPECT_EQ(lineas[0], (pl::LineaDelRegistro{"dev.quillomar.veltan", "nucleo", pl::NivelDeRegistro::info, "hola"}));
  EXPECT_EQ(lineas[1].nivel, pl::NivelDeRegistro::error);
}

TEST_F(DiarioPrueba, ElMomentoEnIso8601ConMilisegundos) {
  using namespace std::chrono;
  auto t = sys_days{year{2026} / 3 / 1} + 14h + 5min + 9s + 42ms + 999us;
  EXPECT_EQ(Diario::formatearMomento(t), "2026-03-01T14:05:09.042Z");
  EXPECT_EQ(Diario::formatearMomento(sys_days{year{1969} / 12 / 31} + 23h + 59min + 59s + 500ms),
            "1969-12-31T23:59:59.500Z");
}

TEST_F(DiarioPrueba, ElArchivoVaEnLaBibliotecaConElNombreDelPaqueteODelProceso) {
  EXPECT_EQ(*Diario::archivo(), hogar.ruta() / "Library/Logs/ZV Veltan" / (pl::nombreDelProceso() + ".log"));
  EXPECT_TRUE(fs::is_directory(hogar.ruta() / "Library/Logs/ZV Veltan"));

  auto app = hogar.ruta() / "Otra.app";
  fs::create_directories(app / "Contents");
  std::ofstream(app / "Contents/Info.plist")
      << "<plist><dict><key>CFBundleName</key>\n<string>ZV Vesk Lintrel</string></dict></plist>";
  pl::Paquete::fijarPrincipal(app);
  Diario::recalcularArchivo();
  EXPECT_EQ(Diario::archivo()->filename(), "ZV Vesk Lintrel.log");
}

TEST_F(DiarioPrueba, SinBibliotecaSoloElRegistroDelSistema) {
  pl::Carpetas::fijarHogar(std::nullopt);
  Diario::recalcularArchivo();
  pl::SumideroDeRegistro sistema;
  RegistroNucleo::diario().info("solo al sistema");
  EXPECT_FALSE(Diario::archivo().has_value());
  EXPECT_FALSE(Diario::ultimas(5).has_value());
  EXPECT_TRUE(sistema.contiene("solo al sistema"));
}

TEST_F(DiarioPrueba, UnaLineaQueElArchivoNoTomaVaALaSalidaDeErrores) {
  // The file cannot be opened (a folder in its place), or something that is
  // no file stands there: a device, or a pipe someone reads, which must not
  // get the lines.
  const auto archivo = *Diario::archivo();
  int lector = -1;
  struct Caso {
    const char* que;
    std::function<void()> poner;
    std::string motivo;
  };
  const std::vector<Caso> casos{
      {"una carpeta", [&] { fs::create_directory(archivo); }, "Is a directory"},
      {"un dispositivo", [&] { fs::create_symlink("/dev/full", archivo); }, "no es un archivo"},
      {"una tubería con quien la lea",
       [&] {
         ASSERT_EQ(::mkfifo(archivo.c_str(), 0600), 0);
         lector = ::open(archivo.c_str(), O_RDONLY | O_NONBLOCK);
       },
       "no es un archivo"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    fs::remove_all(archivo);
    caso.poner();
    testing::internal::CaptureStderr();
    RegistroNucleo::diario().error("se habría perdido");
    RegistroNucleo::diario().info("y esta también");
    Diario::esperarEscrituras();
    const auto errores = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_search(errores, std::regex(R"(\d{4}-\d{2}-\d{2}T[\d:.]+Z ERROR se habría perdido\n)")))
        << errores;
    EXPECT_NE(errores.find(" y esta también\n"), std::string::npos) << errores;
    // Why, once for the spell.
    const auto aviso = "ERROR Diario: " + archivo.string() + " no toma líneas (" + caso.motivo +
                       "); van a la salida de errores hasta que las tome\n";
    EXPECT_EQ(errores.find(aviso), errores.rfind(aviso)) << errores;
    EXPECT_NE(errores.find(aviso), std::string::npos) << errores;
    if (lector >= 0) {
      char b[64];
      EXPECT_LE(::read(lector, b, sizeof b), 0) << "la tubería recibió líneas";
      ::close(std::exchange(lector, -1));
    }
    // Once the file takes lines again, they reach it and nothing goes to
    // standard error.
    fs::remove_all(archivo);
    testing::internal::CaptureStderr();
    RegistroNucleo::diario().info("de vuelta");
    const auto c = contenido();
    EXPECT_NE(c.find(" ERROR se habría perdido\n"), std::string::npos) << c;
    EXPECT_EQ(c.substr(c.size() - 11), " de vuelta\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    fs::remove_all(archivo);
  }
}

TEST_F(DiarioPrueba, UnaLineaQueElArchivoNoTomoLlegaEnCuantoPuedeYEnSuOrden) {
  const auto archivo = *Diario::archivo();
  const auto falla = [&](const std::string& texto) {
    testing::internal::CaptureStderr();
    RegistroNucleo::diario().error(texto);
    Diario::esperarEscrituras();
    testing::internal::GetCapturedStderr();
  };
  const auto enElArchivo = [&](const std::string& texto) {
    return pl::leerArchivo(archivo).value_or("").find(texto) != std::string::npos;
  };
  // No descriptor left, or the like: the file cannot be opened for a while.
  fs::remove_all(archivo);
  fs::create_directory(archivo);
  falla("no se pueden aceptar conexiones");
  fs::remove(archivo);
  // Nothing else is logged, and the line still reaches the file.
  EXPECT_TRUE(zv::pruebas::esperarHasta([&] { return enElArchivo("ERROR no se pueden aceptar conexiones\n"); }));

  // A line logged once the file is back follows those held before it.
  fs::remove_all(archivo);
  fs::create_directory(archivo);
  falla("uno");
  falla("dos");
  fs::remove(archivo);
  RegistroNucleo::diario().info("tres");
  const auto c = contenido();
  const auto uno = c.find(" ERROR uno\n"), dos = c.find(" ERROR dos\n"), tres = c.find(" tres\n");
  ASSERT_NE(uno, std::string::npos) << c;
  EXPECT_LT(uno, dos);
  EXPECT_LT(dos, tres);
  EXPECT_EQ(c.find(" ERROR uno\n", uno + 1), std::string::npos) << "once";
}

TEST_F(DiarioPrueba, SinDescriptoresLibresLaLineaLlegaAlArchivo) {
  // The line that says a process ran out of descriptors is written while it
  // still has none.
  RegistroNucleo::diario().info("antes");
  Diario::esperarEscrituras();
  const auto archivo = *Diario::archivo();
  const int lector = ::open(archivo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lector, 0);
  testing::internal::CaptureStderr();

  const auto sin = registrarSinDescriptores(lector);
  ::close(lector);
  const auto errores = testing::internal::GetCapturedStderr();
  ASSERT_EQ(sin.agotado, EMFILE);
  EXPECT_NE(sin.leido.find(" ERROR No se pudo escuchar: Too many open files\n"), std::string::npos) << sin.leido;
  EXPECT_EQ(errores, "");
}

TEST_F(DiarioPrueba, DeUnaRachaLargaQuedanLasPrimerasLineasYLosErroresAntesQueLasOtras) {
  // What is held while the file cannot be written is bounded to 64 KiB of
  // whole lines: the first of the spell, and the error that says why (no
  // descriptor left) before the lines of what fails meanwhile, whether they
  // come before it or after it. The file then says how many were dropped,
  // once, before a line logged later.
  const auto archivo = *Diario::archivo();
  const std::string largo(1000, 'x');
  struct Linea {
    std::string texto;
    bool error;
  };
  struct Caso {
    std::string que;
    std::vector<Linea> racha;
    std::string ultimaGuardada, primeraPerdida;
    int descartadas;
  };
  const Linea porque{"Escucha: no se pueden aceptar conexiones", true};
  const auto largas = [&](const std::string& nombre, int n, bool error) {
    std::vector<Linea> v;
    for (int i = 0; i < n; ++i) v.push_back({nombre + " " + std::to_string(i) + " " + largo, error});
    return v;
  };
  std::vector<Caso> casos;
  {
    Caso c{"el motivo primero, errores después", {porque}, "ERROR línea 61 " + largo, "línea 62 ", 38};
    for (auto& l : largas("línea", 100, true)) c.racha.push_back(l);
    casos.push_back(std::move(c));
  }
  {
    // The other lines fill the room before the reason comes; the errors
    // after it take the places of the latest of them.
    Caso c{"líneas de otra clase antes y después del motivo y de otros errores", largas("línea", 100, false),
           "ERROR fallo 2 " + largo, "línea 60 ", 50};
    c.racha.push_back(porque);
    for (auto& l : largas("fallo", 3, true)) c.racha.push_back(l);
    for (auto& l : largas("tarde", 10, false)) c.racha.push_back(l);
    casos.push_back(std::move(c));
  }
  {
    // Once a line is dropped, a shorter one that would still fit is dropped
    // too: the file shows the spell's beginning with no gap in it.
    Caso c{"una línea corta tras una perdida", largas("línea", 100, false), "ERROR " + porque.texto,
           "línea corta", 38};
    c.racha.push_back({"línea corta", false});
    c.racha.push_back(porque);
    casos.push_back(std::move(c));
  }
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    fs::remove_all(archivo);
    fs::create_directory(archivo);
    testing::internal::CaptureStderr();
    for (const auto& l : caso.racha) {
      if (l.error) {
        RegistroNucleo::diario().error(l.texto);
      } else {
        RegistroNucleo::diario().info(l.texto);
      }
    }
    Diario::esperarEscrituras();
    testing::internal::GetCapturedStderr();
    fs::remove(archivo);
    RegistroNucleo::diario().info("después");
    const auto resto = contenido();
    EXPECT_LE(resto.size(), 64u * 1024 + 200);
    EXPECT_NE(resto.find(" ERROR Escucha: no se pueden aceptar conexiones\n"), std::string::npos);
    EXPECT_NE(resto.find(" línea 0 "), std::string::npos);
    EXPECT_EQ(resto.find(caso.primeraPerdida), std::string::npos);
    const std::regex cola(R"(\d{4}-\d\d-\d\dT[\d:.]+Z )" + caso.ultimaGuardada +
                          R"(\n\d{4}-\d\d-\d\dT[\d:.]+Z ERROR Diario: )" + std::to_string(caso.descartadas) +
                          R"( líneas más no llegaron al archivo mientras no se podía escribir\n)"
                          R"(\d{4}-\d\d-\d\dT[\d:.]+Z después\n$)");
    EXPECT_TRUE(std::regex_search(resto, cola)) << resto.substr(resto.size() - 400);
    // Said once.
    RegistroNucleo::diario().info("más tarde");
    EXPECT_EQ(contenido().find(" líneas más no llegaron", resto.size()), std::string::npos);
  }
}

TEST_F(DiarioPrueba, LaReglaDeLosDosMiB) {
  const std::size_t limite = 2 * 1024 * 1024;
  escribir(std::string(limite, 'x'));
  RegistroNucleo::diario().info("sigue");
  auto c = contenido();
  EXPECT_GT(c.size(), limite);
  EXPECT_NE(c.find(" sigue\n"), std::string::npos);

  escribir(std::string(limite + 1, 'x'));
  RegistroNucleo::diario().info("nuevo");
  c = contenido();
  EXPECT_LT(c.size(), 100u);
  EXPECT_EQ(c.substr(c.size() - 7), " nuevo\n");
}

TEST_F(DiarioPrueba, UltimasLineas) {
  EXPECT_FALSE(Diario::ultimas(3).has_value());  // no file yet
  escribir("");
  EXPECT_FALSE(Diario::ultimas(3).has_value());  // empty file
  escribir("a\nb\n");
  struct Caso {
    std::int64_t n;
    std::string esperado;
  };
  for (const auto& c : {Caso{1, "b"}, Caso{0, ""}, Caso{5, "a\nb"}, Caso{-3, ""}, Caso{2, "a\nb"},
                        Caso{INT64_MAX, "a\nb"}, Caso{INT64_MIN, ""}}) {
    auto r = Diario::ultimas(c.n);
    ASSERT_TRUE(r.has_value()) << c.n;
    EXPECT_EQ(*r, c.esperado) << c.n;
  }
}

TEST_F(DiarioPrueba, UltimasReemplazaUtf8InvalidoYRecortaSaltos) {
  escribir("\r\nuno\xff\n\xe2\x80\xa8" "dos\n");
  EXPECT_EQ(*Diario::ultimas(10), "uno\xef\xbf\xbd\n\xe2\x80\xa8" "dos");
  escribir("x\n\xc2\x85\n");
  EXPECT_EQ(*Diario::ultimas(1), "");
}

TEST_F(DiarioPrueba, UnTextoConSaltoSeLeeComoDosLineas) {
  RegistroNucleo::diario().info("primera\nsegunda");
  auto r = Diario::ultimas(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "segunda");
  EXPECT_NE(Diario::ultimas(2)->find(" primera\nsegunda"), std::string::npos);
}

TEST_F(DiarioPrueba, HilosConcurrentesDejanLineasEnteras) {
  constexpr int hilos = 8, porHilo = 300;
  std::vector<std::thread> h;
  for (int i = 0; i < hilos; ++i) {
    h.emplace_back([i] {
      const std::string texto = "hilo " + std::to_string(i) + " " + std::string(200, char('a' + i));
      for (int j = 0; j < porHilo; ++j) RegistroNucleo::diario().info(texto);
    });
  }
  for (auto& t : h) t.join();
  std::istringstream c(contenido());
  const std::regex linea(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z hilo (\d) ([a-h]{200}))");
  int total = 0;
  for (std::string l; std::getline(c, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, linea)) << l;
    EXPECT_EQ(m[2].str(), std::string(200, char('a' + std::stoi(m[1].str()))));
    ++total;
  }
  EXPECT_EQ(total, hilos * porHilo);
}

TEST_F(DiarioPrueba, ElArchivoSeLeeEnteroMientrasOtroHiloLoRecalcula) {
  zv::pruebas::CarpetaTemporal otro;
  const auto uno = *Diario::archivo();
  pl::Carpetas::fijarHogar(otro.ruta());
  Diario::recalcularArchivo();
  const auto dos = *Diario::archivo();
  std::atomic<bool> fin{false};
  std::thread lector([&] {
    while (!fin.load()) {
      const auto visto = Diario::archivo();
      ASSERT_TRUE(visto == uno || visto == dos) << visto.value_or("(ninguno)");
    }
  });
  for (int i = 0; i < 300; ++i) {
    pl::Carpetas::fijarHogar(i % 2 ? otro.ruta() : hogar.ruta());
    Diario::recalcularArchivo();
  }
  fin = true;
  lector.join();
}

// A process that runs out of descriptors before its first line: once it
// knows where its log goes, the line that says so still gets there. The
// child is a process of its own, which has not yet asked where the file
// goes; it ends with 0 when the line is in the file.
[[noreturn]] void sinDescriptoresTrasSaberDondeVaElArchivo() {
  ::alarm(30);  // a hang fails the test instead of stalling it
  const auto archivo = *Diario::archivo();
  Diario::esperarEscrituras();
  // Read back through a descriptor taken now: none is left later.
  const int lector = ::open(archivo.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  const auto sin = registrarSinDescriptores(lector);
  if (sin.agotado != EMFILE) std::fprintf(stderr, "sin agotar los descriptores: %s\n", std::strerror(sin.agotado));
  std::fprintf(stderr, "en el archivo: «%s»\n", sin.leido.c_str());
  const bool llego = sin.leido.find(" ERROR No se pudo escuchar: Too many open files\n") != std::string::npos;
  std::exit(sin.agotado == EMFILE && llego ? 0 : 1);
}

TEST(DiarioAlArrancar, SinDescriptoresAntesDeLaPrimeraLineaEstaLlegaAlArchivo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sinDescriptoresTrasSaberDondeVaElArchivo(), ::testing::ExitedWithCode(0), "");
}

// A process whose threads are still logging while main returns and the
// statics go: the log, its writer queue and the clock stay usable to the
// very end. Under AddressSanitizer a freed one shows as an error.
TEST(DiarioAlTerminar, LosHilosQueRegistranMientrasElProcesoSaleNoTocanMemoriaLiberada) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child logs into a folder of this process's home, removed here: its
  // own home goes while its threads still write.
  const auto carpeta = fs::path(std::getenv("HOME")) / "al-terminar";
  ::setenv("ZV_REGISTRO_AL_TERMINAR", carpeta.c_str(), 0);
  EXPECT_EXIT(
      {
        ::alarm(30);  // a hang at exit fails the test instead of stalling it
        pl::Carpetas::fijarHogar(fs::path(std::getenv("ZV_REGISTRO_AL_TERMINAR")));
        Diario::recalcularArchivo();
        static std::atomic<int> listos{0};
        constexpr int hilos = 4;
        for (int i = 0; i < hilos; ++i) {
          std::thread([] {
            RegistroNucleo::diario().info("al terminar");
            listos.fetch_add(1);
            for (;;) RegistroNucleo::diario().info("al terminar");
          }).detach();
        }
        while (listos.load() < hilos) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::error_code e;
  fs::remove_all(carpeta, e);
}

}  // namespace
