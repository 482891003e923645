// The host program as a user meets it on a Linux desktop: a private Xvfb
// with the trayer tray host, the real program with a home of its own, its
// windows opened and its quit chosen with real input (xdotool). Quitting
// ("Salir", Command-Q, SIGTERM, SIGINT) ends it with status 0 whatever
// windows are open, every time; a second launch shows the first one's panel
// (or its Dock window) and ends with status 0.
//
// Each quit prints how long it took ("salida: ..."); scripts/medir_salida.sh
// gathers those figures over many runs. Without any display the program
// runs too, and its log says so once.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Nucleo/VNC/ServidoresVNC.h"
#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/CarpetaTemporal.h"
#include "comun/ProcesosDePrueba.h"
#include "comun/PuertosDePrueba.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
namespace pl = plataforma;
using namespace std::chrono_literals;
using pruebas::esperarHasta;
using pruebas::hayPrograma;
using pruebas::leerTexto;

// A window of the host as xdotool sees it.
struct Ventana {
  std::string id, nombre;
  int x = 0, y = 0, ancho = 0, alto = 0;
};

// The host program in homes of its own, on the test's display, or without
// any when none is given.
class ProgramaEnUnHogar : public ::testing::Test {
 protected:
  struct Anfitrion {
    fs::path hogar;
    std::unique_ptr<pl::ProcesoHijo> proceso;
    fs::path diario() const { return hogar / "Library/Logs/ZV Veltan/ZV Vesk Lintrel.log"; }
    pid_t pid() const { return proceso->idDelProceso(); }
  };
  std::unique_ptr<pl::ProcesoHijo> programa(const fs::path& hogar) const {
    auto entorno = pruebas::entornoCon({{"HOME", hogar.string()},
                                        {"XDG_CONFIG_HOME", (hogar / ".config").string()},
                                        {"XDG_RUNTIME_DIR", (hogar / "run").string()},
                                        // No Avahi of the machine's.
                                        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv"}});
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) entorno.erase(variable);
    if (pantalla) {
      entorno["DISPLAY"] = ":" + std::to_string(*pantalla);
      entorno["QT_QPA_PLATFORM"] = "xcb";
    }
    return std::make_unique<pl::ProcesoHijo>(
        ZV_PRUEBA_ANFITRION, std::vector<std::string>{},
        pl::OpcionesDeProceso{.carpeta = std::nullopt, .entorno = std::move(entorno), .salidasNulas = true});
  }
  // The host in a home of its own (or in `hogar` again), started in
  // `lugar`, once its presence is up.
  Anfitrion lanzar(const std::string& lugar, std::optional<fs::path> hogar = std::nullopt) {
    Anfitrion a{hogar.value_or(carpeta.ruta() / ("hogar-" + std::to_string(++hogares))), nullptr};
    fs::create_directories(a.hogar / "run");
    fs::permissions(a.hogar / "run", fs::perms::owner_all);
    const auto preferencias = a.hogar / ".config/dev.quillomar.veltan/preferencias.json";
    fs::create_directories(preferencias.parent_path());
    pl::escribirAtomicamente(preferencias,
                             nlohmann::json{{"puerto", pruebas::puertoLibre()}, {"lugarDelEnlazor", lugar}}.dump());
    const auto desde = leerTexto(a.diario()).size();
    a.proceso = programa(a.hogar);
    EXPECT_TRUE(a.proceso->lanzar());
    EXPECT_TRUE(esperarHasta(
        [&] {
          return leerTexto(a.diario()).find("Presencia: arranca en " + lugar, desde) != std::string::npos;
        },
        20s))
        << leerTexto(a.diario());
    return a;
  }
  // How many times `t` is in `texto`.
  static int veces(const std::string& texto, const std::string& t) {
    int n = 0;
    for (auto p = texto.find(t); p != std::string::npos; p = texto.find(t, p + 1)) ++n;
    return n;
  }

  std::optional<int> pantalla;
  pruebas::CarpetaTemporal carpeta;
  int hogares = 0;
};

// Without a display the host runs with its interface off screen, and its
// log says so once; it speaks of no tray and no window the user could look
// for.
class SinPantallaIntegracion : public ProgramaEnUnHogar {};

TEST_F(SinPantallaIntegracion, ElRegistroLoDiceEnUnaSolaLinea) {
  auto a = lanzar("barra");
  ::kill(a.pid(), SIGTERM);
  EXPECT_EQ(pruebas::esperarFin(*a.proceso, 20s), pl::Terminacion{});
  const auto texto = leerTexto(a.diario());
  EXPECT_EQ(veces(texto, "Sin pantalla: la interfaz corre fuera de pantalla"), 1) << texto;
  EXPECT_EQ(veces(texto, "Presencia: el escritorio"), 0) << texto;
  EXPECT_EQ(veces(texto, "ZV Vesk Lintrel termina"), 1) << texto;
}

class EscritorioIntegracion : public ProgramaEnUnHogar {
 protected:
  void SetUp() override {
    for (const char* programa : {"Xvfb", "trayer", "xdotool"})
      if (!hayPrograma(programa)) GTEST_SKIP() << programa << " no está instalado";
    x = pruebas::lanzarConPantallaLibre({"Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (!x) GTEST_SKIP() << "Xvfb no arrancó";
    pantalla = x->pantalla;
    bandeja = pruebas::ProcesoDePrueba::lanzar(
        {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "28"},
        pruebas::OpcionesDePrueba::enPantalla(x->pantalla));
    if (!bandeja) GTEST_SKIP() << "trayer no arrancó";
  }

  // What a command prints, run on the test's display.
  std::string salidaDe(const std::string& comando) {
    const std::string completo = "DISPLAY=:" + std::to_string(x->pantalla) + " " + comando + " 2>/dev/null";
    std::string texto;
    if (FILE* f = ::popen(completo.c_str(), "r")) {
      char b[512];
      while (std::fgets(b, sizeof b, f)) texto += b;
      ::pclose(f);
    }
    return texto;
  }
  void xdotool(const std::string& argumentos) { salidaDe("xdotool " + argumentos); }

  // The visible windows of process `pid`.
  std::vector<Ventana> ventanas(pid_t pid) {
    std::vector<Ventana> r;
    std::stringstream ids(salidaDe("xdotool search --onlyvisible --pid " + std::to_string(pid)));
    for (std::string id; ids >> id;) {
      Ventana v{id, salidaDe("xdotool getwindowname " + id)};
      if (!v.nombre.empty() && v.nombre.back() == '\n') v.nombre.pop_back();
      std::stringstream g(salidaDe("xdotool getwindowgeometry --shell " + id));
      for (std::string linea; std::getline(g, linea);) {
        const auto igual = linea.find('=');
        if (igual == std::string::npos) continue;
        const auto clave = linea.substr(0, igual);
        const int valor = std::atoi(linea.c_str() + igual + 1);
        if (clave == "X") v.x = valor;
        if (clave == "Y") v.y = valor;
        if (clave == "WIDTH") v.ancho = valor;
        if (clave == "HEIGHT") v.alto = valor;
      }
      r.push_back(v);
    }
    return r;
  }
  // The panel (in its popover or its Dock window) or the settings window,
  // once shown.
  std::optional<Ventana> esperarVentana(pid_t pid, const std::function<bool(const Ventana&)>& cual) {
    // Each look runs xdotool a few times: not more often than this.
    const auto hasta = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < hasta) {
      for (const auto& v : ventanas(pid))
        if (cual(v)) return v;
      std::this_thread::sleep_for(30ms);
    }
    return std::nullopt;
  }
  static bool esPanel(const Ventana& v) { return v.ancho == 340 && v.nombre == "ZV Vesk Lintrel"; }
  static bool esConfiguracion(const Ventana& v) { return v.ancho == 760 && v.alto == 520; }

  // The host as above; in the Dock place, once its window is shown.
  Anfitrion lanzar(const std::string& lugar, std::optional<fs::path> hogar = std::nullopt) {
    auto a = ProgramaEnUnHogar::lanzar(lugar, std::move(hogar));
    if (lugar == "dock") {
      EXPECT_TRUE(esperarVentana(a.pid(), esPanel));
    }
    return a;
  }
  // A second launch in the same home: its exit status.
  std::optional<pl::Terminacion> lanzarOtraVez(const Anfitrion& a) {
    auto otro = programa(a.hogar);
    if (!otro->lanzar()) return std::nullopt;
    return pruebas::esperarFin(*otro, 20s);
  }

  std::optional<pruebas::ServidorX> x;
  std::optional<pruebas::ProcesoDePrueba> bandeja;
};

TEST_F(EscritorioIntegracion, SalirTerminaConCeroConCualquierVentanaAbiertaCadaVez) {
  enum class Ruta { salir, comandoQ, sigterm, sigint };
  const char* nombres[] = {"Salir", "Ctrl+Q", "SIGTERM", "SIGINT"};
  struct Caso {
    const char* ventanas;
    const char* lugar;
    bool panel, configuracion;
  };
  const Caso casos[] = {
      {"ninguna", "barra", false, false},
      {"panel", "barra", true, false},
      {"configuracion", "barra", false, true},
      {"panel y configuracion", "barra", true, true},
      {"ventana del Dock", "dock", true, false},
      {"ventana del Dock y configuracion", "dock", true, true},
  };
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    for (const auto& c : casos) {
      for (auto ruta : {Ruta::salir, Ruta::comandoQ, Ruta::sigterm, Ruta::sigint}) {
        // "Salir" needs the panel, Command-Q a window to type in.
        if (ruta == Ruta::salir && !c.panel) continue;
        if (ruta == Ruta::comandoQ && !c.panel && !c.configuracion) continue;
        SCOPED_TRACE(std::string(nombres[static_cast<int>(ruta)]) + " con " + c.ventanas);
        auto a = lanzar(c.lugar);
        const bool dock = std::string_view(c.lugar) == "dock";
        std::optional<Ventana> panel;
        if (c.configuracion) {
          // From the panel, as a user does: another launch shows it, then
          // Command-comma; in the Dock place from its window.
          if (dock) {
            panel = esperarVentana(a.pid(), esPanel);
            ASSERT_TRUE(panel);
            xdotool("windowfocus --sync " + panel->id);
          } else {
            ASSERT_EQ(lanzarOtraVez(a), pl::Terminacion{});
            ASSERT_TRUE(esperarVentana(a.pid(), esPanel));
          }
          xdotool("key ctrl+comma");
          ASSERT_TRUE(esperarVentana(a.pid(), esConfiguracion)) << leerTexto(a.diario());
        }
        if (c.panel) {
          if (!dock) {
            ASSERT_EQ(lanzarOtraVez(a), pl::Terminacion{});
          }
          panel = esperarVentana(a.pid(), esPanel);
          ASSERT_TRUE(panel);
        }

        const auto antes = std::chrono::steady_clock::now();
        switch (ruta) {
          case Ruta::salir:
            // The footer's right-hand button, its window brought forward
            // first as a click on it would.
            xdotool("windowraise " + panel->id);
            xdotool("mousemove " + std::to_string(panel->x + panel->ancho - 37) + " " +
                    std::to_string(panel->y + panel->alto - 22) + " click 1");
            break;
          case Ruta::comandoQ:
            // Where the keys go: the popover takes them while shown, else
            // the window opened last.
            if (dock && !c.configuracion) xdotool("windowfocus --sync " + panel->id);
            xdotool("key ctrl+q");
            break;
          case Ruta::sigterm:
            ::kill(a.pid(), SIGTERM);
            break;
          case Ruta::sigint:
            ::kill(a.pid(), SIGINT);
            break;
        }
        // A limit for a host that never ends; the time itself is measured.
        const auto fin = pruebas::esperarFin(*a.proceso, 20s);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - antes).count();
        std::cout << "salida: ruta=" << nombres[static_cast<int>(ruta)] << " ventanas=\"" << c.ventanas
                  << "\" ms=" << ms << std::endl;
        EXPECT_EQ(fin, pl::Terminacion{}) << leerTexto(a.diario());
        EXPECT_NE(leerTexto(a.diario()).find("ZV Vesk Lintrel termina"), std::string::npos);
      }
    }
  }
}

TEST_F(EscritorioIntegracion, UnSegundoArranqueMuestraElPrimeroYTerminaConCero) {
  fs::path hogar;
  for (const std::string& lugar : {std::string("barra"), std::string("dock")}) {
    SCOPED_TRACE(lugar);
    auto a = lanzar(lugar);
    hogar = a.hogar;
    // In the menu bar nothing but the icon is shown at launch.
    if (lugar == "barra") {
      for (const auto& v : ventanas(a.pid())) {
        EXPECT_FALSE(esPanel(v));
      }
    }
    for (int vez = 0; vez < 2; ++vez) {
      EXPECT_EQ(lanzarOtraVez(a), pl::Terminacion{});
      EXPECT_TRUE(esperarVentana(a.pid(), esPanel));
      EXPECT_TRUE(a.proceso->corriendo());
    }
    const auto texto = leerTexto(a.diario());
    // One host: one start, one server, one presence; each later launch
    // handed over to it.
    EXPECT_EQ(veces(texto, " en marcha (proceso "), 1) << texto;
    EXPECT_EQ(veces(texto, "Servidor en el puerto "), 1) << texto;
    EXPECT_EQ(veces(texto, "Presencia: arranca en "), 1) << texto;
    EXPECT_EQ(veces(texto, "ZV Vesk Lintrel ya está abierto (proceso " + std::to_string(a.pid()) +
                    "): se muestra ese y este arranque termina"),
              2)
        << texto;
    EXPECT_EQ(veces(texto, "Otro arranque pide que se muestre"), 2) << texto;
    ::kill(a.pid(), SIGTERM);
    EXPECT_EQ(pruebas::esperarFin(*a.proceso, 20s), pl::Terminacion{});
  }
  // Once the host has ended, a launch in the same home is the host again.
  auto b = lanzar("barra", hogar);
  EXPECT_TRUE(b.proceso->corriendo());
  EXPECT_NE(leerTexto(b.diario()).find("en marcha (proceso " + std::to_string(b.pid()) + ")"), std::string::npos);
}

}  // namespace
}  // namespace zv
