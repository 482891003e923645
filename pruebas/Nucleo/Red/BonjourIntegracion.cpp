#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Nucleo/Red/Canal.h"
#include "Nucleo/Red/Escucha.h"
#include "Nucleo/Red/EsperaDeFlujo.h"
#include "Plataforma/Red/ExploradorBonjour.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/CarpetaTemporal.h"
#include "comun/EspacioDeRed.h"
#include "comun/ProcesosDePrueba.h"

// These tests run a private system bus and Avahi daemon in a network and
// mount namespace of their own (loopback only), so no packet leaves the
// machine and the host's own daemons, if any, are untouched. The test
// process re-runs itself inside the namespace.

namespace pl = zv::plataforma;
using zv::Canal;
using zv::Escucha;
using zv::pruebas::ejecutar;
using zv::pruebas::salidaDe;
using zv::pruebas::siguiente;
using namespace std::chrono_literals;

namespace {

// A private system bus and Avahi daemon on loopback, inside the namespace;
// the daemon can be started later, stopped and started again.
class DemoniosPrivados {
 public:
  explicit DemoniosPrivados(bool conAvahi = true) {
    // The daemons and the test's own client use the standard bus path of
    // this namespace, whatever an earlier test of the process pointed at.
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::ofstream(conf_.ruta() / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                                  "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                                  "[publish]\npublish-workstation=no\npublish-hinfo=no\n";
    // A fresh /run of this mount namespace holds the daemons' sockets and
    // pid files at their standard paths.
    listos_ = ejecutar("mount -t tmpfs tmpfs /run") && ejecutar("mkdir -p /run/dbus /run/avahi-daemon") &&
              zv::pruebas::RedPrivada::subirLoopback() && ejecutar("dbus-daemon --system --fork");
    if (conAvahi) listos_ = listos_ && arrancarAvahi();
  }
  ~DemoniosPrivados() {
    ejecutar("avahi-daemon -k");
    ejecutar("kill $(cat /run/dbus/pid)");
  }
  bool listos() const { return listos_; }

  // Until the daemon answers.
  bool arrancarAvahi() {
    return ejecutar("avahi-daemon --no-drop-root --no-chroot -D -f '" + (conf_.ruta() / "avahi.conf").string() +
                    "'") &&
           zv::pruebas::esperarHasta([] { return ejecutar("avahi-daemon -c"); }, 30s);
  }
  // Until it is gone.
  bool detenerAvahi() {
    return ejecutar("avahi-daemon -k") && zv::pruebas::esperarHasta([] { return !ejecutar("avahi-daemon -c"); }, 30s);
  }

 private:
  zv::pruebas::CarpetaTemporal conf_;
  bool listos_ = false;
};

// What a browse currently sees, by service name.
class Vistos {
 public:
  void poner(const std::vector<pl::Extremo>& r) {
    std::lock_guard b(m_);
    ultimos_ = r;
    cv_.notify_all();
  }
  std::optional<pl::Extremo> esperarA(const std::string& nombre, bool presente = true) {
    std::unique_lock b(m_);
    std::optional<pl::Extremo> hallado;
    cv_.wait_for(b, 20s, [&] {
      hallado.reset();
      auto it = std::find_if(ultimos_.begin(), ultimos_.end(), [&](const auto& e) { return e.nombre() == nombre; });
      if (it != ultimos_.end()) hallado = *it;
      return (it != ultimos_.end()) == presente;
    });
    return hallado;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<pl::Extremo> ultimos_;
};

TEST(Bonjour, LaEscuchaSeAnunciaSeEncuentraYSeRetira) {
  if (!zv::pruebas::dentroDelEspacio()) {
    zv::pruebas::correrEnEspacio({.programas = {"avahi-daemon", "dbus-daemon", "ip"}});
    return;
  }
  DemoniosPrivados demonios;
  ASSERT_TRUE(demonios.listos());

  auto vistos = std::make_shared<Vistos>();
  pl::ColaSerial cola("prueba.explorador");
  pl::ExploradorBonjour explorador(std::string(zv::servicioBonjour));
  explorador.fijarManejadorDeResultados([vistos](const std::vector<pl::Extremo>& r) { vistos->poner(r); });
  explorador.iniciar(cola);

  Escucha escucha("Mac de Ana", 0);
  escucha.iniciar();
  auto ev = siguiente(escucha.eventos);
  ASSERT_TRUE(ev && ev->como<Escucha::Evento::Escuchando>());
  const auto puerto = *escucha.listener->puerto();

  auto servicio = vistos->esperarA("Mac de Ana");
  ASSERT_TRUE(servicio) << "el explorador no encontró la escucha";
  EXPECT_EQ(servicio->tipoDeServicio(), "_zv-veltan._tcp");
  EXPECT_EQ(servicio->dominio(), "local");
  // A generic DNS-SD browser finds it too, on its port, with an empty TXT.
  std::string linea;
  for (int i = 0; i < 40 && linea.empty(); ++i) {
    const auto l = salidaDe("avahi-browse -rtp _zv-veltan._tcp");
    const auto p = l.find("=;lo;IPv4;Mac\\032de\\032Ana;_zv-veltan._tcp;local;");
    if (p != std::string::npos) linea = l.substr(p, l.find('\n', p) - p);
    if (linea.empty()) std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(linea.ends_with(";127.0.0.1;" + std::to_string(puerto) + ";")) << linea;

  // Another host with the same name is renamed as Bonjour does.
  Escucha gemela("Mac de Ana", 0);
  gemela.iniciar();
  ASSERT_TRUE(siguiente(gemela.eventos));
  EXPECT_TRUE(vistos->esperarA("Mac de Ana (2)"));
  // The registration's own confirmation may come a little after the browse.
  for (int i = 0; i < 200 && !gemela.listener->nombreAnunciado(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gemela.listener->nombreAnunciado(), "Mac de Ana (2)");
  EXPECT_EQ(escucha.listener->nombreAnunciado(), "Mac de Ana");

  // A viewer connects to the discovered service.
  auto visor = Canal::crear(*servicio);
  EXPECT_EQ(visor->direccionRemota(), "Mac de Ana._zv-veltan._tcp.local.");
  visor->iniciar();
  auto listo = siguiente(visor->eventos);
  ASSERT_TRUE(listo && listo->como<Canal::Evento::Listo>());
  auto llegada = siguiente(escucha.eventos);
  ASSERT_TRUE(llegada && llegada->como<Escucha::Evento::Visor>());
  auto anfitrion = llegada->como<Escucha::Evento::Visor>()->canal;
  anfitrion->iniciar();
  const auto hola = zv::Presentacion::firmada(zv::Presentacion::Tipo::hola, "iPad", "", std::nullopt,
                                              zv::CodigoDeEmparejamiento::llave("ABCD-EFGH"), pl::Reloj::fecha());
  visor->enviar(hola);
  ASSERT_TRUE(siguiente(anfitrion->eventos));  // listo
  auto recibido = siguiente(anfitrion->eventos);
  ASSERT_TRUE(recibido && recibido->como<Canal::Evento::Presentacion>());
  EXPECT_EQ(recibido->como<Canal::Evento::Presentacion>()->presentacion, hola);
  visor->cerrar();
  anfitrion->cerrar();

  // Stopping withdraws the advertisement.
  escucha.detener();
  EXPECT_FALSE(vistos->esperarA("Mac de Ana", false)) << "sigue anunciada tras detener()";
  EXPECT_TRUE(vistos->esperarA("Mac de Ana (2)"));
  gemela.detener();
  EXPECT_FALSE(vistos->esperarA("Mac de Ana (2)", false));
  explorador.cancelar();
}

// What the log says about a listener's advertisement, in order: the lines
// of the listener on `puerto`.
std::vector<std::string> lineasDeBonjour(const pl::SumideroDeRegistro& registro, std::uint16_t puerto) {
  const auto enSuPuerto = std::to_string(puerto);
  std::vector<std::string> v;
  for (const auto& l : registro.textos())
    if (l.starts_with("Bonjour: ") &&
        (l.ends_with("(puerto " + enSuPuerto + ")") || l.ends_with("en el puerto " + enSuPuerto + ".")))
      v.push_back(l);
  return v;
}

TEST(Bonjour, ElRegistroDiceUnaVezPorCambioSiElMacSeAnunciaYConQueNombre) {
  if (!zv::pruebas::dentroDelEspacio()) {
    zv::pruebas::correrEnEspacio({.programas = {"avahi-daemon", "dbus-daemon", "ip"}});
    return;
  }
  DemoniosPrivados demonios(false);  // the bus only, at first
  ASSERT_TRUE(demonios.listos());
  pl::SumideroDeRegistro registro;

  Escucha escucha("Mac de Ana", 0);
  escucha.iniciar();
  ASSERT_TRUE(siguiente(escucha.eventos));
  const auto puerto = *escucha.listener->puerto();
  const auto anunciada = [](const std::string& nombre, std::uint16_t p) {
    return "Bonjour: el Mac se anuncia en la red local como \"" + nombre + "\" (puerto " + std::to_string(p) + ")";
  };
  const auto sinAnuncio = [](const std::string& motivo, std::uint16_t p) {
    return "Bonjour: el Mac no se anuncia como \"Mac de Ana\" (" + motivo +
           "); sigue aceptando conexiones TCP en el puerto " + std::to_string(p) + ".";
  };
  auto hasta = [&](std::uint16_t p, std::size_t n) {
    return zv::pruebas::esperarHasta([&] { return lineasDeBonjour(registro, p).size() >= n; }, 30s);
  };

  // No daemon: said once, with the reason.
  ASSERT_TRUE(hasta(puerto, 1));
  // The daemon comes: advertised under the name asked for.
  ASSERT_TRUE(demonios.arrancarAvahi());
  ASSERT_TRUE(hasta(puerto, 2));
  // Another host of the same name is advertised under Bonjour's new one.
  Escucha gemela("Mac de Ana", 0);
  gemela.iniciar();
  ASSERT_TRUE(siguiente(gemela.eventos));
  const auto puertoDeLaGemela = *gemela.listener->puerto();
  ASSERT_TRUE(hasta(puertoDeLaGemela, 1));
  // The daemon goes and comes back: each says so once more.
  ASSERT_TRUE(demonios.detenerAvahi());
  ASSERT_TRUE(hasta(puerto, 3) && hasta(puertoDeLaGemela, 2));
  ASSERT_TRUE(demonios.arrancarAvahi());
  ASSERT_TRUE(hasta(puerto, 4) && hasta(puertoDeLaGemela, 3));
  escucha.detener();
  gemela.detener();

  const std::string seFue = "Daemon connection failed";
  EXPECT_EQ(lineasDeBonjour(registro, puerto),
            (std::vector{sinAnuncio("Daemon not running", puerto), anunciada("Mac de Ana", puerto),
                         sinAnuncio(seFue, puerto), anunciada("Mac de Ana", puerto)}));
  EXPECT_EQ(lineasDeBonjour(registro, puertoDeLaGemela),
            (std::vector{anunciada("Mac de Ana (2)", puertoDeLaGemela), sinAnuncio(seFue, puertoDeLaGemela),
                         anunciada("Mac de Ana (2)", puertoDeLaGemela)}));
}

}  // namespace
