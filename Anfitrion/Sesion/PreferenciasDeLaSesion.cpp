// What the session does with what the viewer can do and how it wants the
// session: the watchers it understands, its preferences with privacy, and
// the small main-thread steps for apps, dictation and user activity.

#include <asio/post.hpp>

#include "Anfitrion/Sesion/BloqueoLocal.h"
#include "Anfitrion/Sesion/CortinaDePrivacidad.h"
#include "Anfitrion/Sesion/Despierta.h"
#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "Anfitrion/Vigias/DictadoDeLaMac.h"
#include "Anfitrion/Vigias/VigiaDeApps.h"
#include "Anfitrion/Vigias/VigiaDelFoco.h"
#include "Anfitrion/Vigias/VigiaDelTeclado.h"
#include "Anfitrion/Vigias/Vigias.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/AppKit/EspacioDeTrabajo.h"

namespace zv {

namespace pl = plataforma;

namespace {

const char* nombreDelColor(Preferencias::Color c) {
  switch (c) {
    case Preferencias::Color::automatico:
      return "automatico";
    case Preferencias::Color::bueno:
      return "bueno";
    case Preferencias::Color::alto:
      return "alto";
    case Preferencias::Color::maximo:
      return "maximo";
  }
  return "automatico";
}

const char* siONo(bool b) { return b ? "true" : "false"; }

// Under the session's lock: true the first time, while the session is open.
bool primeraVezAbierta(SesionDelAnfitrion& s, bool SesionDelAnfitrion::*bandera) {
  std::lock_guard bloqueo(s.candado);
  if (s.*bandera || s.cerrada) return false;
  s.*bandera = true;
  return true;
}

}  // namespace

void SesionDelAnfitrion::enElPrincipal(std::function<void(SesionDelAnfitrion&)> cuerpo) {
  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  asio::post(pl::hiloPrincipal(), [debil, cuerpo = std::move(cuerpo)] {
    auto s = debil.lock();
    if (!s || s->cerradaAhora()) return;
    cuerpo(*s);
  });
}

// --- Capabilities ---------------------------------------------------------------

void SesionDelAnfitrion::iniciarVigiasDelVisor(std::uint8_t capacidades) {
  if (capacidades & CapacidadDelVisor::appsYFoco) iniciarAppsYFoco();
  if (capacidades & CapacidadDelVisor::distribucionDelTeclado) iniciarDistribucion();
}

void SesionDelAnfitrion::iniciarAppsYFoco() {
  if (!primeraVezAbierta(*this, &SesionDelAnfitrion::visorConAppsYFoco)) return;
  RegistroNucleo::diario().info("El visor entiende apps y foco");
  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  asio::post(pl::hiloPrincipal(), [debil] {
    auto enviarDebil = [debil](const Mensaje& m) {
      if (auto s = debil.lock()) s->enviar(m);
    };
    auto apps = std::make_shared<VigiaDeApps>(enviarDebil);
    auto foco = std::make_shared<VigiaDelFoco>(
        [debil]() -> std::optional<pl::Rectangulo> {
          auto s = debil.lock();
          if (!s) return std::nullopt;
          auto formato = s->formatoActivo();
          if (!formato) return std::nullopt;
          return formato->marco;
        },
        [debil] {
          auto s = debil.lock();
          if (!s) return false;
          std::lock_guard bloqueo(s->candado);
          return !s->pausada;
        },
        enviarDebil);
    auto s = debil.lock();
    if (!s) return;
    {
      std::lock_guard bloqueo(s->candado);
      // Closed meanwhile: the teardown has taken what there was.
      if (s->cerrada) return;
      s->vigiaDeApps = apps;
      s->vigiaDelFoco = foco;
    }
    apps->iniciar();
    foco->iniciar();
  });
}

void SesionDelAnfitrion::iniciarDistribucion() {
  if (!primeraVezAbierta(*this, &SesionDelAnfitrion::visorConDistribucion)) return;
  RegistroNucleo::diario().info("El visor entiende la distribución del teclado");
  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  asio::post(pl::hiloPrincipal(), [debil] {
    auto teclado = std::make_shared<VigiaDelTeclado>([debil](const Mensaje& m) {
      if (auto s = debil.lock()) s->enviar(m);
    });
    auto s = debil.lock();
    if (!s) return;
    {
      std::lock_guard bloqueo(s->candado);
      if (s->cerrada) return;
      s->vigiaDelTeclado = teclado;
    }
    teclado->iniciar();
  });
}

// --- Preferences ------------------------------------------------------------------

std::string SesionDelAnfitrion::textoDePreferencias(const Preferencias& p) {
  return std::string("Preferencias del visor: color ") + nombreDelColor(p.color) + ", cuadros " +
         std::to_string(p.cuadrosMaximos) + ", " + std::to_string(p.anchoDeBandaMaximoKbps) + " kbps, virtual " +
         siONo(p.pantallaVirtual) + ", observar " + siONo(p.observar) + ", privacidad " + siONo(p.privacidad) +
         ", portapapeles " + siONo(p.portapapeles);
}

void SesionDelAnfitrion::atenderPreferencias(const Preferencias& p) {
  Preferencias antes;
  {
    std::lock_guard bloqueo(candado);
    // After the close nothing of privacy may be made: it would block the
    // Mac with nobody left to free it.
    if (cerrada) return;
    antes = preferencias;
    preferencias = p;
    // Watching only drops the viewer's releases with the rest of its input,
    // so whatever it holds goes up now, and a press already on its way
    // lands on a retired injector.
    if (p.observar && !antes.observar && inyector) {
      auto nuevo = std::make_shared<InyectorDeEntrada>(inyector->marco());
      inyector->retirar();
      inyector = std::move(nuevo);
    }
  }
  RegistroNucleo::diario().info(textoDePreferencias(p));
  ajustarTasaDeBits(p.anchoDeBandaMaximoKbps);
  if (pistaDeSonido) pistaDeSonido->set_enabled(p.sonido);

  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  pl::Tarea::iniciar(pl::hiloPrincipal(), [debil, p]() -> pl::Asincrono<void> {
    auto s = debil.lock();
    if (!s) co_return;
    co_await s->aplicarPreferencias(p);
  });

  if (p.pantallaVirtual != antes.pantallaVirtual || p.retina != antes.retina ||
      p.cuadrosMaximos != antes.cuadrosMaximos) {
    std::lock_guard bloqueo(candado);
    pedirCaptura();
  }
  // Every extra screen ever asked for comes again at the new density.
  if (p.retina != antes.retina) volverAPedirExtras();
}

void SesionDelAnfitrion::volverAPedirExtras() {
  std::vector<std::uint8_t> indices;
  {
    std::lock_guard bloqueo(candado);
    for (const auto& [indice, _] : pedidosExtra) indices.push_back(indice);
  }
  for (const auto i : indices) aplicarPedidoExtra(i);
}

pl::Asincrono<void> SesionDelAnfitrion::aplicarPreferencias(Preferencias p) {
  co_await aplicarPrivacidad(p.privacidad);
  std::shared_ptr<Vigias> portapapeles;
  {
    std::lock_guard bloqueo(candado);
    portapapeles = vigias;
  }
  if (portapapeles) portapapeles->fijarActivo(p.portapapeles);
}

pl::Asincrono<void> SesionDelAnfitrion::aplicarPrivacidad(bool encendida) {
  if (encendida) {
    if (bloqueoLocal) co_return;
    {
      std::lock_guard bloqueo(candado);
      // The teardown has run or will run without seeing these.
      if (cerrada) co_return;
    }
    std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
    bloqueoLocal = std::make_unique<BloqueoLocal>();
    // Screens that come later are covered too, and left out of the capture.
    cortina = std::make_shared<CortinaDePrivacidad>([debil](const std::vector<std::uint32_t>& numeros) {
      auto s = debil.lock();
      if (!s) return;
      {
        std::lock_guard bloqueo(s->candado);
        if (s->cerrada) return;
        s->ventanasDeLaCortina = numeros;
        s->pedirCaptura();
      }
      s->volverAPedirExtras();
    });
    {
      std::lock_guard bloqueo(candado);
      ventanasDeLaCortina = cortina->numerosDeVentana();
      pedirCaptura();
    }
    // The extra screens' captures leave the curtain out as well.
    volverAPedirExtras();
    co_return;
  }

  if (!bloqueoLocal || cerradaAhora()) co_return;  // once closed, the teardown locks the Mac first
  // The viewer chose to show the screen: only the curtain and the input
  // lock come down, and the Mac stays unlocked.
  bloqueoLocal.reset();
  cortina.reset();
  std::lock_guard bloqueo(candado);
  ventanasDeLaCortina.clear();
}

// --- Main-thread steps ------------------------------------------------------------

void SesionDelAnfitrion::declararActividad() {
  std::shared_ptr<Despierta> d;
  {
    std::lock_guard bloqueo(candado);
    d = despierta;
  }
  if (d) d->redeclararActividad();
}

void SesionDelAnfitrion::iniciarDictado() {
  const auto app = pl::EspacioDeTrabajo::aplicacionAlFrente();
  if (!app) {
    enviar(Mensaje::ResultadoDelDictado{ResultadoDelDictado::sinElemento});
    return;
  }
  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  dictado->alternar(app->pid(), app->identificador().value_or("?"), [debil](ResultadoDelDictado r) {
    if (auto s = debil.lock()) s->enviar(Mensaje::ResultadoDelDictado{r});
  });
}

void SesionDelAnfitrion::enviarAppsAbiertas() {
  std::shared_ptr<VigiaDeApps> apps;
  {
    std::lock_guard bloqueo(candado);
    apps = vigiaDeApps;
  }
  if (apps) apps->enviarAppsAbiertas();
}

void SesionDelAnfitrion::traerAppAlFrente(const std::string& identificador) {
  std::shared_ptr<VigiaDeApps> apps;
  {
    std::lock_guard bloqueo(candado);
    apps = vigiaDeApps;
  }
  if (apps) apps->traerAlFrente(identificador);
}

// --- The rows that hand work to the main thread -------------------------------------

namespace {

bool conAppsYFoco(const SesionDelAnfitrion& s) {
  std::lock_guard bloqueo(s.candado);
  return s.visorConAppsYFoco;
}

}  // namespace

void SesionDelAnfitrion::pedirAppsAbiertasEnPrincipal() {
  if (!conAppsYFoco(*this)) return;
  enElPrincipal([](SesionDelAnfitrion& s) { s.enviarAppsAbiertas(); });
}

void SesionDelAnfitrion::traerAppAlFrenteEnPrincipal(std::string identificador) {
  if (!conAppsYFoco(*this)) return;
  enElPrincipal(
      [identificador = std::move(identificador)](SesionDelAnfitrion& s) { s.traerAppAlFrente(identificador); });
}

void SesionDelAnfitrion::iniciarDictadoEnPrincipal() {
  enElPrincipal([](SesionDelAnfitrion& s) { s.iniciarDictado(); });
}

}  // namespace zv
