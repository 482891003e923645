// One running copy per user: the first launch takes the locks and serves
// reopen requests; a later launch reaches it and ends, also when the launch
// folder is spoilt, when another user holds the abstract name (also while
// the copy's folder is removed or replaced), when the name's holder cannot
// be told, when other clients are slow, when the copy is out of
// descriptors or its wait fails; the copy says it has shown itself only
// once it has; a copy on its way out shows nothing and the launch waits
// for it to end. Both sides run in
// this process (the lock is per open file and the abstract name per socket,
// so a second launch here meets the first as another process would); the
// real program's launches are in the host's own tests.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Plataforma/AppKit/Aplicacion.h"
#include "Plataforma/AppKit/ServiciosDeLanzamiento.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "comun/CarpetaTemporal.h"
#include "comun/DanosDelLanzamiento.h"
#include "comun/HiloPrincipalDePrueba.h"
#include "comun/OcupanteDelNombre.h"
#include "comun/ProcesosDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
namespace fs = std::filesystem;
using Caso = pl::ServiciosDeLanzamiento::Resultado::Caso;
using namespace std::chrono_literals;

void limitarLectura(int fd) {
  timeval limite{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
}

// The copy's socket in the launch folder `c`.
sockaddr_un enchufeDe(const fs::path& c) {
  sockaddr_un d{};
  d.sun_family = AF_UNIX;
  const auto ruta = (c / "enchufe").string();
  std::memcpy(d.sun_path, ruta.data(), ruta.size());
  return d;
}

bool conectarA(int fd, const fs::path& c) {
  const auto d = enchufeDe(c);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&d), sizeof d) == 0;
}

// A raw client on the copy's socket; a read waits 10 s at most, so that a
// copy that never answers fails the test rather than hanging it.
int conectar(const fs::path& c) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  limitarLectura(fd);
  EXPECT_TRUE(conectarA(fd, c)) << std::strerror(errno);
  return fd;
}

// A request's answer on a raw client: the line, or nothing once the copy
// closed the connection.
std::optional<std::string> pedir(int fd) {
  if (::send(fd, "reabrir\n", 8, MSG_NOSIGNAL) != 8) return std::nullopt;
  std::string leido;
  char c;
  while (::recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') return leido;
    leido += c;
  }
  return std::nullopt;
}

// Keeps the main thread busy from its construction, once the main thread
// has got to it, until soltar().
class HiloPrincipalOcupado {
 public:
  HiloPrincipalOcupado() {
    asio::post(pl::hiloPrincipal(), [this, fin = suelta_.get_future().share()] {
      ocupado_ = true;
      fin.wait();
    });
    EXPECT_TRUE(pruebas::esperarHasta([&] { return ocupado_.load(); }));
  }
  ~HiloPrincipalOcupado() { soltar(); }
  void soltar() {
    if (!suelto_) suelta_.set_value();
    suelto_ = true;
  }

 private:
  std::promise<void> suelta_;
  std::atomic<bool> ocupado_{false};
  bool suelto_ = false;
};

// Every number under the descriptor limit taken, as once a process has
// grown to it, or a lower limit still; the old one back when it goes.
class LimiteDeDescriptores {
 public:
  explicit LimiteDeDescriptores(rlim_t limite) {
    ::getrlimit(RLIMIT_NOFILE, &antes_);
    const rlimit nuevo{limite, antes_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &nuevo), 0);
  }
  ~LimiteDeDescriptores() { ::setrlimit(RLIMIT_NOFILE, &antes_); }

 private:
  rlimit antes_{};
};

// The kernel's table of sockets unreadable to launches while it lives.
struct TablaIlegible {
  TablaIlegible() { pl::ServiciosDeLanzamiento::tablaDeEnchufesIlegible(true); }
  ~TablaIlegible() { pl::ServiciosDeLanzamiento::tablaDeEnchufesIlegible(false); }
};

class ServiciosDeLanzamientoIntegracion : public ::testing::Test {
 protected:
  using Aviso = std::pair<std::string, bool>;

  ~ServiciosDeLanzamientoIntegracion() override {
    pl::ServiciosDeLanzamiento::soltar();
    pl::ServiciosDeLanzamiento::trasUnaRondaSinCarpeta({});
  }

  pl::ServiciosDeLanzamiento::Resultado lanzar(const fs::path& c, std::chrono::milliseconds espera = 5s) {
    return pl::ServiciosDeLanzamiento::lanzar(
        c,
        [this] {
          EXPECT_EQ(std::this_thread::get_id(), principal.id());
          ++reaperturas;
        },
        espera,
        [this](const std::string& texto, bool error) {
          std::lock_guard bloqueo(candado);
          avisos.emplace_back(texto, error);
        });
  }

  // How many times the copy told `texto`.
  int vecesAvisado(const std::string& texto) {
    std::lock_guard bloqueo(candado);
    return static_cast<int>(std::ranges::count(avisos, texto, &Aviso::first));
  }
  bool avisado(const std::string& texto) { return vecesAvisado(texto) > 0; }

  // A home of its own for each round of a test.
  fs::path nuevaCarpeta() {
    const auto ruta = temporal.ruta() / ("hogar-" + std::to_string(++hogares)) / "lanzamiento";
    fs::create_directories(ruta.parent_path());
    return ruta;
  }

  pruebas::CarpetaTemporal temporal;
  fs::path carpeta = temporal.ruta() / "config" / "dev.quillomar.veltan" / "lanzamiento";
  pruebas::HiloPrincipalDePrueba principal;
  std::atomic<int> reaperturas{0};
  int hogares = 0;
  std::mutex candado;
  std::vector<Aviso> avisos;
};

TEST_F(ServiciosDeLanzamientoIntegracion, LaSegundaLlegaALaPrimeraQueSeReabreYSigueAtendiendo) {
  EXPECT_EQ(pl::ServiciosDeLanzamiento::carpeta("dev.quillomar.veltan"),
            *pl::Carpetas::configuracion() / "dev.quillomar.veltan" / "lanzamiento");

  const auto primera = lanzar(carpeta);
  ASSERT_EQ(primera.caso, Caso::unica) << primera.motivo;
  EXPECT_EQ(primera.motivo, "");
  struct stat datos {};
  ASSERT_EQ(::stat(carpeta.c_str(), &datos), 0);
  EXPECT_EQ(datos.st_mode & 0777, 0700u);

  const auto segunda = lanzar(carpeta);
  ASSERT_EQ(segunda.caso, Caso::entregada) << segunda.motivo;
  EXPECT_EQ(segunda.proceso, ::getpid());
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 1; }));

  // Peers that say something else, or too much, or nothing, get no answer
  // and reopen nothing; the copy goes on serving.
  for (const std::string& dicho : {std::string("hola\n"), std::string(5000, 'x'), std::string()}) {
    const int fd = conectar(carpeta);
    if (!dicho.empty()) {
      ASSERT_GT(::send(fd, dicho.data(), dicho.size(), MSG_NOSIGNAL), 0);
    }
    ::shutdown(fd, SHUT_WR);
    char c;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
  }
  EXPECT_EQ(lanzar(carpeta).caso, Caso::entregada);
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 2; }));
}

TEST_F(ServiciosDeLanzamientoIntegracion, UnaCopiaTerminadaNoEstorbaYUnaQueNoEscuchaNoSeDuplica) {
  // A copy that ended without letting its socket go.
  fs::create_directories(carpeta);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un d{};
    d.sun_family = AF_UNIX;
    const auto ruta = (carpeta / "enchufe").string();
    std::memcpy(d.sun_path, ruta.data(), ruta.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&d), sizeof d), 0);
    ::close(fd);
  }
  ASSERT_EQ(lanzar(carpeta).caso, Caso::unica);
  EXPECT_EQ(lanzar(carpeta).caso, Caso::entregada);
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 1; }));
  pl::ServiciosDeLanzamiento::soltar();

  // A copy that holds the lock and never listens: the launch waits its
  // while and does not become a second copy.
  const int ajeno = ::open((carpeta / "cerrojo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(ajeno, LOCK_EX), 0);
  const auto sinRespuesta = lanzar(carpeta, 200ms);
  EXPECT_EQ(sinRespuesta.caso, Caso::sinRespuesta);
  EXPECT_EQ(sinRespuesta.motivo, "la copia abierta no escucha");
  ::close(ajeno);
  EXPECT_EQ(lanzar(carpeta).caso, Caso::unica);
  EXPECT_EQ(reaperturas, 1);
}

TEST_F(ServiciosDeLanzamientoIntegracion, LaCarpetaEsPrivadaYUnaQueNoSirveNoDaDosCopiasYDiceQueBorrar) {
  // Left open to others: made private.
  fs::create_directories(carpeta);
  ::chmod(carpeta.c_str(), 0755);
  ASSERT_EQ(lanzar(carpeta).caso, Caso::unica);
  struct stat datos {};
  ASSERT_EQ(::stat(carpeta.c_str(), &datos), 0);
  EXPECT_EQ(datos.st_mode & 0777, 0700u);
  pl::ServiciosDeLanzamiento::soltar();

  // A folder spoilt before the first launch or while the copy runs: the
  // copy is still the only one, and each launch names what to remove.
  for (const auto& c : pruebas::danosDelLanzamiento()) {
    for (const bool antes : {true, false}) {
      SCOPED_TRACE(c.nombre + (antes ? " antes" : " con la copia abierta"));
      const auto ruta = nuevaCarpeta();
      const fs::path estorbo = c.estorbo.empty() ? ruta : ruta / c.estorbo;
      if (antes) {
        ASSERT_TRUE(c.estropear(ruta));
      }
      const auto primera = lanzar(ruta);
      ASSERT_EQ(primera.caso, Caso::unica) << primera.motivo;
      if (antes) {
        EXPECT_EQ(primera.estorbo, estorbo);
        EXPECT_EQ(primera.problemaDelEstorbo, c.problema);
      }
      if (!antes) {
        ASSERT_TRUE(c.estropear(ruta));
      }
      const auto vistas = reaperturas.load();
      const auto segunda = lanzar(ruta);
      EXPECT_EQ(segunda.caso, Caso::entregada) << segunda.motivo;
      EXPECT_EQ(segunda.proceso, ::getpid());
      EXPECT_EQ(segunda.estorbo, estorbo);
      EXPECT_EQ(segunda.problemaDelEstorbo, c.problema);
      EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == vistas + 1; }));
      pl::ServiciosDeLanzamiento::soltar();
    }
  }

  // A home too deep for a socket's path still works.
  const auto honda = temporal.ruta() / std::string(120, 'h') / std::string(120, 'o') / "lanzamiento";
  ASSERT_EQ(lanzar(honda).caso, Caso::unica);
  const auto vistas = reaperturas.load();
  EXPECT_EQ(lanzar(honda).caso, Caso::entregada);
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == vistas + 1; }));
}

TEST_F(ServiciosDeLanzamientoIntegracion, ElNombreQueTieneOtroUsuarioNoSeTomaPorUnaCopia) {
  using Ocupante = pruebas::OcupanteDelNombre;
  if (!Ocupante::posible()) GTEST_SKIP() << "solo root puede tener el nombre como otro usuario";
  const auto ajeno = "otro usuario (uid " + std::to_string(Ocupante::usuario) + ")";
  for (const auto forma : Ocupante::formas) {
    SCOPED_TRACE(Ocupante::nombre(forma));
    {
      // The launch holds the folder: it is the copy there, and says whose
      // the name is; the next launch reaches it.
      const auto ruta = nuevaCarpeta();
      Ocupante ocupante(ruta, forma);
      ASSERT_TRUE(ocupante.ocupando());
      const auto primera = lanzar(ruta);
      ASSERT_EQ(primera.caso, Caso::unica) << primera.motivo;
      EXPECT_EQ(primera.nombreAjeno, ajeno);
      EXPECT_EQ(primera.motivo, "");
      const auto vistas = reaperturas.load();
      const auto segunda = lanzar(ruta);
      EXPECT_EQ(segunda.caso, Caso::entregada) << segunda.motivo;
      EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == vistas + 1; }));
      pl::ServiciosDeLanzamiento::soltar();
    }
    // Without a folder neither lock can be had, and the launch says so at
    // once rather than waiting on the holder as on a copy.
    const auto ruta = nuevaCarpeta();
    std::ofstream(ruta) << "x";
    Ocupante ocupante(ruta, forma);
    ASSERT_TRUE(ocupante.ocupando());
    const auto sinCarpeta = lanzar(ruta);
    EXPECT_EQ(sinCarpeta.caso, Caso::sinServicio) << sinCarpeta.motivo;
    EXPECT_EQ(sinCarpeta.motivo, "no es una carpeta; el nombre de la copia única lo tiene " + ajeno);
  }
}

// The copy reached through its folder alone, as another user holds the
// name, loses the folder: it takes the new one back, private, and every
// later launch is shown it, whether the launch that made the new folder
// came at once or after the copy had taken it.
TEST_F(ServiciosDeLanzamientoIntegracion, LaCopiaRetomaSuCarpetaQuitadaMientrasOtroUsuarioTieneElNombre) {
  using Ocupante = pruebas::OcupanteDelNombre;
  if (!Ocupante::posible()) GTEST_SKIP() << "solo root puede tener el nombre como otro usuario";
  const auto borrar = [](const fs::path& c) { fs::remove_all(c); };
  // Made again open to others, as a user's mkdir leaves it.
  const auto cambiar = [](const fs::path& c) {
    fs::rename(c, c.string() + ".vieja");
    fs::create_directory(c);
    fs::permissions(c, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  };
  struct Vuelta {
    const char* nombre;
    std::function<void(const fs::path&)> quitar;
    Ocupante::Forma forma;
    bool trasLaCopia;
  };
  const Vuelta vueltas[] = {
      {"borrada, el arranque enseguida", borrar, Ocupante::Forma::sinEscuchar, false},
      {"cambiada, el arranque enseguida", cambiar, Ocupante::Forma::sinAceptar, false},
      {"borrada, el arranque tras la copia", borrar, Ocupante::Forma::colaLlena, true},
      {"cambiada, el arranque tras la copia", cambiar, Ocupante::Forma::sinEscuchar, true},
  };
  for (const auto& v : vueltas) {
    SCOPED_TRACE(v.nombre);
    const auto ruta = nuevaCarpeta();
    Ocupante ocupante(ruta, v.forma);
    ASSERT_TRUE(ocupante.ocupando());
    const auto primera = lanzar(ruta);
    ASSERT_EQ(primera.caso, Caso::unica) << primera.motivo;
    ASSERT_NE(primera.nombreAjeno, "");
    v.quitar(ruta);
    const auto retomada = "La carpeta " + ruta.string() + " faltaba o había cambiado: esta copia la vuelve a tomar";
    if (v.trasLaCopia) {
      ASSERT_TRUE(pruebas::esperarHasta([&] { return avisado(retomada); }));
    }
    const auto vistas = reaperturas.load();
    for (const char* cual : {"el segundo arranque", "el tercero"}) {
      const auto r = lanzar(ruta);
      EXPECT_EQ(r.caso, Caso::entregada) << cual << ": " << r.motivo;
      EXPECT_EQ(r.proceso, ::getpid()) << cual;
    }
    EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == vistas + 2; }));
    EXPECT_EQ(vecesAvisado(retomada), 1);
    struct stat datos {};
    ASSERT_EQ(::lstat(ruta.c_str(), &datos), 0);
    EXPECT_TRUE(S_ISDIR(datos.st_mode));
    EXPECT_EQ(datos.st_mode & 0777, 0700u);
    pl::ServiciosDeLanzamiento::soltar();
  }
}

// The folder replaced in two steps, moved away and then another moved in,
// with one of the copy's rounds between them: the copy makes no folder of
// its own in that gap, so the new one goes in, and the copy takes it.
TEST_F(ServiciosDeLanzamientoIntegracion, LaCarpetaNuevaQueEntraTrasQuitarLaViejaEsLaQueLaCopiaToma) {
  ASSERT_EQ(lanzar(carpeta).caso, Caso::unica);
  const auto nueva = temporal.ruta() / "nueva";
  fs::create_directory(nueva);
  struct stat hecha {};
  ASSERT_EQ(::stat(nueva.c_str(), &hecha), 0);
  struct Mudanza {
    std::atomic<bool> empezada{false};
    std::promise<int> error;
  };
  auto mudanza = std::make_shared<Mudanza>();
  auto movida = mudanza->error.get_future();
  pl::ServiciosDeLanzamiento::trasUnaRondaSinCarpeta([mudanza, nueva, destino = carpeta] {
    if (mudanza->empezada.exchange(true)) return;
    mudanza->error.set_value(::rename(nueva.c_str(), destino.c_str()) == 0 ? 0 : errno);
  });
  fs::rename(carpeta, carpeta.string() + ".vieja");
  ASSERT_EQ(movida.wait_for(10s), std::future_status::ready);
  const int error = movida.get();
  ASSERT_EQ(error, 0) << std::strerror(error);

  const auto retomada = "La carpeta " + carpeta.string() + " faltaba o había cambiado: esta copia la vuelve a tomar";
  ASSERT_TRUE(pruebas::esperarHasta([&] { return avisado(retomada); }));
  const auto segunda = lanzar(carpeta);
  EXPECT_EQ(segunda.caso, Caso::entregada) << segunda.motivo;
  EXPECT_EQ(segunda.proceso, ::getpid());
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 1; }));
  EXPECT_EQ(vecesAvisado(retomada), 1);
  struct stat datos {};
  ASSERT_EQ(::lstat(carpeta.c_str(), &datos), 0);
  EXPECT_EQ(datos.st_ino, hecha.st_ino);
  EXPECT_EQ(datos.st_mode & 0777, 0700u);
}

// A link or a file put in the folder's place at once (swapped in whole):
// the copy follows no link and makes nothing through it, says it cannot
// take the folder back, and no second copy starts; once it is removed the
// copy takes the folder back.
TEST_F(ServiciosDeLanzamientoIntegracion, UnEnlaceOUnArchivoEnLugarDeLaCarpetaNoSeSigueNiDaOtraCopia) {
  using Ocupante = pruebas::OcupanteDelNombre;
  if (!Ocupante::posible()) GTEST_SKIP() << "solo root puede tener el nombre como otro usuario";
  const auto ajeno = "el nombre de la copia única lo tiene otro usuario (uid " + std::to_string(Ocupante::usuario) + ")";
  struct Estorbo {
    const char* problema;
    std::function<void(const fs::path&)> hacer;
  };
  const auto otra = temporal.ruta() / "otra";
  fs::create_directory(otra);
  const Estorbo estorbos[] = {
      {"es un enlace", [&](const fs::path& p) { fs::create_directory_symlink(otra, p); }},
      {"no es una carpeta", [](const fs::path& p) { std::ofstream(p) << "x"; }},
  };
  for (const auto& e : estorbos) {
    SCOPED_TRACE(e.problema);
    const auto ruta = nuevaCarpeta();
    Ocupante ocupante(ruta, Ocupante::Forma::sinEscuchar);
    ASSERT_TRUE(ocupante.ocupando());
    ASSERT_EQ(lanzar(ruta).caso, Caso::unica);
    const auto aparte = ruta.string() + ".estorbo";
    e.hacer(aparte);
    ASSERT_EQ(::renameat2(AT_FDCWD, aparte.c_str(), AT_FDCWD, ruta.c_str(), RENAME_EXCHANGE), 0)
        << std::strerror(errno);
    ASSERT_TRUE(pruebas::esperarHasta([&] {
      return avisado("Otros arranques quizá no encuentren esta copia: no se pudo volver a tomar " + ruta.string() +
                     " (" + ruta.string() + " " + e.problema + "); se vuelve a intentar");
    }));
    const auto sinCarpeta = lanzar(ruta);
    EXPECT_EQ(sinCarpeta.caso, Caso::sinServicio) << sinCarpeta.motivo;
    EXPECT_EQ(sinCarpeta.motivo, std::string(e.problema) + "; " + ajeno);
    EXPECT_EQ(sinCarpeta.estorbo, ruta);
    EXPECT_TRUE(fs::is_empty(otra));

    fs::remove(ruta);
    ASSERT_TRUE(pruebas::esperarHasta([&] {
      return avisado("La carpeta " + ruta.string() + " faltaba o había cambiado: esta copia la vuelve a tomar");
    }));
    const auto vistas = reaperturas.load();
    EXPECT_EQ(lanzar(ruta).caso, Caso::entregada);
    EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == vistas + 1; }));
    pl::ServiciosDeLanzamiento::soltar();
  }
}

// Once the other user lets the name go the copy takes it: a launch that
// then finds no folder still finds the copy.
TEST_F(ServiciosDeLanzamientoIntegracion, LaCopiaTomaSuNombreCuandoElOtroUsuarioLoDeja) {
  using Ocupante = pruebas::OcupanteDelNombre;
  if (!Ocupante::posible()) GTEST_SKIP() << "solo root puede tener el nombre como otro usuario";
  std::optional<Ocupante> ocupante;
  ocupante.emplace(carpeta, Ocupante::Forma::sinAceptar);
  ASSERT_TRUE(ocupante->ocupando());
  ASSERT_EQ(lanzar(carpeta).caso, Caso::unica);
  ocupante.reset();
  EXPECT_TRUE(pruebas::esperarHasta([&] { return avisado("El nombre de la copia única vuelve a ser de esta copia"); }));
  fs::remove_all(carpeta);
  const auto segunda = lanzar(carpeta);
  EXPECT_EQ(segunda.caso, Caso::entregada) << segunda.motivo;
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 1; }));
}

// A holder of the name that lets no connection in, where the kernel's table
// of sockets cannot be read to say whose it is: the launch that holds the
// folder is the copy there, since a copy would hold that folder, rather
// than waiting on the holder as on a copy. Read, the table names this
// user, a copy starting that the launch waits for.
TEST_F(ServiciosDeLanzamientoIntegracion, UnNombreQueNadieAtiendeYQueLaTablaNoDiceDeQuienEsNoDejaSinCopia) {
  const int tenedor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto nombre = pl::ServiciosDeLanzamiento::nombreAbstracto(carpeta);
  sockaddr_un d{};
  d.sun_family = AF_UNIX;
  std::memcpy(d.sun_path + 1, nombre.data(), nombre.size());
  ASSERT_EQ(::bind(tenedor, reinterpret_cast<const sockaddr*>(&d),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nombre.size())),
            0);
  {
    TablaIlegible ilegible;
    const auto primera = lanzar(carpeta);
    ASSERT_EQ(primera.caso, Caso::unica) << primera.motivo;
    EXPECT_EQ(primera.nombreAjeno, "otro proceso, que no responde");
    EXPECT_EQ(lanzar(carpeta).caso, Caso::entregada);
    EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 1; }));
    pl::ServiciosDeLanzamiento::soltar();
  }
  const auto leida = lanzar(carpeta, 300ms);
  EXPECT_EQ(leida.caso, Caso::sinRespuesta);
  EXPECT_EQ(leida.motivo, "la copia abierta no escucha");
  ::close(tenedor);
}

TEST_F(ServiciosDeLanzamientoIntegracion, LaCopiaDiceQueSeMostroSoloUnaVezReabierta) {
  ASSERT_EQ(lanzar(carpeta).caso, Caso::unica);
  // While the main thread is busy no reopen can run: a launch that gives
  // up meanwhile is not told that the copy has shown itself.
  HiloPrincipalOcupado ocupado;
  const auto mientras = lanzar(carpeta, 500ms);
  EXPECT_EQ(reaperturas, 0);
  ocupado.soltar();
  EXPECT_EQ(mientras.caso, Caso::sinRespuesta);
  EXPECT_EQ(mientras.motivo, "la copia abierta no respondió");
  // The reopen it asked for still runs, and the copy goes on serving.
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 1; }));
  EXPECT_EQ(lanzar(carpeta).caso, Caso::entregada);
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 2; }));
}

TEST_F(ServiciosDeLanzamientoIntegracion, LosPedidosLentosNoDetienenAlSiguienteYCadaUnoTienePlazo) {
  ASSERT_EQ(lanzar(carpeta).caso, Caso::unica);
  // More silent clients than the copy serves at once, one of them with a
  // request half sent.
  std::vector<int> lentos;
  for (int i = 0; i < 40; ++i) lentos.push_back(conectar(carpeta));
  ASSERT_EQ(::send(lentos.back(), "reab", 4, MSG_NOSIGNAL), 4);
  const auto segunda = lanzar(carpeta);
  EXPECT_EQ(segunda.caso, Caso::entregada) << segunda.motivo;
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 1; }));
  // Each is cut off in the end, and none was answered.
  for (int fd : lentos) {
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
  }
}

TEST_F(ServiciosDeLanzamientoIntegracion, SinDescriptoresLaCopiaSigueAtendiendo) {
  ASSERT_EQ(lanzar(carpeta).caso, Caso::unica);
  // The clients' sockets are made while there are descriptors.
  const int a = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int b = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  limitarLectura(a);
  limitarLectura(b);
  sockaddr_un d{};
  d.sun_family = AF_UNIX;
  const auto ruta = (carpeta / "enchufe").string();
  std::memcpy(d.sun_path, ruta.data(), ruta.size());
  // Every number under the limit taken, as once a process has grown to it.
  const int hueco = pruebas::primerDescriptorLibre();
  rlimit antes{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &antes), 0);
  rlimit limite{static_cast<rlim_t>(hueco), antes.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limite), 0);
  std::optional<std::string> primera, segunda;
  if (::connect(a, reinterpret_cast<const sockaddr*>(&d), sizeof d) == 0) primera = pedir(a);
  if (::connect(b, reinterpret_cast<const sockaddr*>(&d), sizeof d) == 0) segunda = pedir(b);
  ::setrlimit(RLIMIT_NOFILE, &antes);
  ::close(a);
  ::close(b);
  const auto ok = "ok " + std::to_string(::getpid());
  EXPECT_EQ(primera, ok);
  EXPECT_EQ(segunda, ok);
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 2; }));
}

TEST_F(ServiciosDeLanzamientoIntegracion, SinDescriptoresLaCopiaHaceUnaPausaEnVezDeDarVueltas) {
  ASSERT_EQ(lanzar(carpeta).caso, Caso::unica);
  // Launches waiting while the copy has no descriptor to take them with;
  // their sockets are made while there are descriptors.
  std::vector<int> clientes;
  for (int i = 0; i < 4; ++i) clientes.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto faltas = pl::ServiciosDeLanzamiento::faltasDeDescriptores;
  const auto antes = faltas();
  std::chrono::steady_clock::duration lapso{};
  bool agotada = false, siguio = false;
  {
    LimiteDeDescriptores limite(static_cast<rlim_t>(pruebas::primerDescriptorLibre()));
    for (const int fd : clientes) EXPECT_TRUE(conectarA(fd, carpeta)) << std::strerror(errno);
    agotada = pruebas::esperarHasta([&] { return faltas() > antes; });
    // Each try from here on comes a pause after the one before (both
    // listeners may try in one turn): five tries span two pauses at least.
    const auto desde = std::chrono::steady_clock::now();
    const auto vistas = faltas();
    siguio = pruebas::esperarHasta([&] { return faltas() >= vistas + 5; });
    lapso = std::chrono::steady_clock::now() - desde;
  }
  for (const int fd : clientes) ::close(fd);
  ASSERT_TRUE(agotada);
  ASSERT_TRUE(siguio);
  EXPECT_GE(lapso, 200ms);
  EXPECT_EQ(lanzar(carpeta).caso, Caso::entregada);
}

TEST_F(ServiciosDeLanzamientoIntegracion, UnaEsperaQueFallaSeDiceYLaCopiaSigueAtendiendo) {
  const auto primera = lanzar(carpeta);
  ASSERT_EQ(primera.caso, Caso::unica) << primera.motivo;
  const std::string fallo =
      "Otros arranques no llegan a esta copia: no se pudo esperar sus pedidos (Invalid argument); se vuelve a "
      "intentar";
  const std::string vuelta = "Otros arranques vuelven a llegar a esta copia";
  // Under a limit lower than the sockets it waits on, its wait fails; a
  // launch wakes it up to that (its socket made before).
  const int cliente = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool fallida = false;
  {
    LimiteDeDescriptores limite(2);
    EXPECT_TRUE(conectarA(cliente, carpeta)) << std::strerror(errno);
    fallida = pruebas::esperarHasta([&] { return avisado(fallo); });
  }
  ::close(cliente);
  ASSERT_TRUE(fallida);
  EXPECT_TRUE(pruebas::esperarHasta([&] { return avisado(vuelta); }));
  const auto segunda = lanzar(carpeta);
  EXPECT_EQ(segunda.caso, Caso::entregada) << segunda.motivo;
  std::lock_guard bloqueo(candado);
  EXPECT_EQ(avisos, (std::vector<Aviso>{{fallo, true}, {vuelta, false}}));
}

// The copy, with a main loop of its own that the quit ends (and with it
// whatever the quit left queued, which would otherwise stop the next test's
// loop).
class ServiciosDeLanzamientoAlTerminar : public ::testing::Test {
 protected:
  ServiciosDeLanzamientoAlTerminar() { pl::Aplicacion::reiniciar(); }
  ~ServiciosDeLanzamientoAlTerminar() override {
    if (principal.joinable()) {
      pl::Aplicacion::terminar();
      principal.join();
    }
    pl::ServiciosDeLanzamiento::soltar();
    pl::Aplicacion::reiniciar();
  }
  void SetUp() override {
    ASSERT_EQ(pl::ServiciosDeLanzamiento::lanzar(carpeta, [this] { ++reaperturas; }).caso, Caso::unica);
  }

  pruebas::CarpetaTemporal temporal;
  const fs::path carpeta = temporal.ruta() / "lanzamiento";
  std::atomic<int> reaperturas{0};
  std::thread principal{[] { pl::correrHiloPrincipal(); }};
};

TEST_F(ServiciosDeLanzamientoAlTerminar, UnaCopiaQueTerminaNoSeMuestraYElArranqueEsperaASuFin) {
  pl::Aplicacion::terminar();
  principal.join();
  // Its lock is held until its process ends: the launch waits for that.
  const auto mientras = pl::ServiciosDeLanzamiento::lanzar(carpeta, {}, 2s);
  EXPECT_EQ(mientras.caso, Caso::sinRespuesta);
  EXPECT_EQ(mientras.motivo, "la copia abierta está terminando");
  EXPECT_EQ(reaperturas, 0);
}

TEST_F(ServiciosDeLanzamientoAlTerminar, UnPedidoQueAguardaAlHiloPrincipalCuandoLlegaLaSalidaOyeQueTermina) {
  // A request handed to the busy main thread, and then the quit: the quit
  // is asked before the main thread gets to the request.
  std::optional<std::string> respuesta;
  {
    HiloPrincipalOcupado ocupado;
    const auto antes = pl::actividadPendiente();
    const int fd = conectar(carpeta);
    std::thread cliente([&] { respuesta = pedir(fd); });
    const bool entregado = pruebas::esperarHasta([&] { return pl::actividadPendiente() > antes; });
    pl::Aplicacion::terminar();
    ocupado.soltar();
    cliente.join();
    ::close(fd);
    EXPECT_TRUE(entregado);
  }
  principal.join();
  EXPECT_EQ(respuesta, "termina");
  EXPECT_EQ(reaperturas, 0);
}

TEST_F(ServiciosDeLanzamientoIntegracion, UnArranqueCortadoVuelveAProbar) {
  // A copy whose process ends while it reads the request (its lock goes
  // with it): the launch tries again and is the copy.
  fs::create_directories(carpeta);
  const int cerrojo = ::open((carpeta / "cerrojo").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(cerrojo, LOCK_EX), 0);
  const int oyente = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un d{};
  d.sun_family = AF_UNIX;
  const auto ruta = (carpeta / "enchufe").string();
  std::memcpy(d.sun_path, ruta.data(), ruta.size());
  ::unlink(ruta.c_str());
  ASSERT_EQ(::bind(oyente, reinterpret_cast<const sockaddr*>(&d), sizeof d), 0);
  ASSERT_EQ(::listen(oyente, 4), 0);
  std::thread ajena([&] {
    const int c = ::accept(oyente, nullptr, nullptr);
    char b[8];
    EXPECT_EQ(::recv(c, b, sizeof b, MSG_WAITALL), 8);
    ::close(cerrojo);
    ::close(oyente);
    ::close(c);
  });
  const auto tras = lanzar(carpeta);
  ajena.join();
  EXPECT_EQ(tras.caso, Caso::unica) << tras.motivo;
}

}  // namespace
}  // namespace zv
