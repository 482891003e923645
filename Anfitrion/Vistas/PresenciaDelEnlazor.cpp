#include "Anfitrion/Vistas/PresenciaDelEnlazor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "Anfitrion/Vistas/PanelDelEnlazor.h"
#include "Anfitrion/Vistas/Piezas.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/AppKit/ActivacionDeLaAplicacion.h"
#include "Plataforma/Interfaz/Iconos.h"
#include "Plataforma/Interfaz/Ventanas.h"

namespace zv {
namespace pl = plataforma;
namespace {

Diario& diario() {
  static Diario d("presencia");
  return d;
}

// The Dock place's window: titled, closable, minimizable, not resizable.
// A Linux desktop has no Dock: the window's entry in the task bar is the
// Dock icon, so closing the window keeps that entry (it is minimized) and
// the user always has a way back to the panel.
class VentanaDelPanel : public QWidget {
 public:
  explicit VentanaDelPanel(QWidget* contenido) {
    setWindowTitle("ZV Vesk Lintrel");
    setObjectName("ventanaDelPanel");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    auto* capa = new QVBoxLayout(this);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->setSizeConstraint(QLayout::SetFixedSize);
    capa->addWidget(contenido);
  }
  // Minimizing means nothing without a window manager; the flag is what
  // the window was asked to be.
  bool minimizada = false;

 protected:
  void closeEvent(QCloseEvent* e) override {
    // Quitting ends the main loop without asking windows, so this refusal
    // never holds a quit back.
    e->ignore();
    minimizada = true;
    showMinimized();
  }
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) minimizada = isMinimized();
  }
};

}  // namespace

std::shared_ptr<PresenciaDelEnlazor> PresenciaDelEnlazor::crear(std::shared_ptr<Anfitrion> anfitrion) {
  return std::make_shared<PresenciaDelEnlazor>(Privado{}, std::move(anfitrion));
}

PresenciaDelEnlazor::PresenciaDelEnlazor(Privado, std::shared_ptr<Anfitrion> a) : anfitrion(std::move(a)) {
  popover.alIrAMostrarse = [this] { popoverVaAMostrarse(); };
  popover.alMostrarse = [this] { popoverSeMostro(); };
  popover.alIrACerrarse = [this] { popoverVaACerrarse(); };
}

PresenciaDelEnlazor::~PresenciaDelEnlazor() {
  popover.alIrACerrarse = nullptr;
  popover.cerrar();
}

void PresenciaDelEnlazor::arrancarPresencia() {
  prepararPopover();
  anfitrion->alCambiarDeLugar = [debil = weak_from_this()](LugarDelEnlazor lugar) {
    if (auto p = debil.lock()) p->cambiarDeLugar(lugar);
  };
  const auto lugar = anfitrion->lugar();
  if (lugar == LugarDelEnlazor::dock) {
    pl::ActivacionDeLaAplicacion::fijarPolitica(pl::PoliticaDeActivacion::normal);
    // Where a Mac shows the Dock icon, here the window is the way in.
    mostrarVentana();
  } else {
    mostrarIcono();
  }
  diario().info("Presencia: arranca en " + std::string(lugar.texto()));
  // Without a tray host the host could not be reached at all. Without a
  // screen there is no desktop to lack one: the entry has said so.
  if (lugar == LugarDelEnlazor::barra && !pl::ElementoDeEstado::disponible() && pl::hayPantalla()) {
    diario().info("Presencia: el escritorio no tiene bandeja del sistema; el panel se muestra en una ventana");
    mostrarVentana();
  }
  vigilanciaDeLaBandeja = std::make_unique<pl::ElementoDeEstado::Vigilancia>([debil = weak_from_this()](bool hay) {
    if (auto p = debil.lock()) p->alCambiarLaBandeja(hay);
  });
}

void PresenciaDelEnlazor::alCambiarLaBandeja(bool hayBandeja) {
  if (anfitrion->lugar() != LugarDelEnlazor::barra) return;
  if (!hayBandeja) {
    // The popover pointed at an icon that is gone.
    popover.cerrar();
    diario().info("Presencia: el escritorio se quedó sin bandeja del sistema; el panel se muestra en una ventana");
    // No one asked for it: the user may be typing in another program's
    // window, which keeps the keyboard.
    pl::mostrarSinActivar(ventanaDelPanel());
    return;
  }
  // The icon embeds itself again.
  diario().info("Presencia: el escritorio vuelve a tener bandeja del sistema; el panel vuelve al icono");
  if (ventana) ventana->hide();
}

void PresenciaDelEnlazor::prepararPopover() {
  auto* panel = new PanelDelEnlazor(
      anfitrion, false,
      [debil = weak_from_this()] {
        if (auto p = debil.lock(); p && p->popover.mostrado()) p->popover.cerrar();
      },
      [debil = weak_from_this()] {
        if (auto p = debil.lock()) p->abrirConfiguracionPorMenu();
      });
  contenidoDelPopover = panel;
  popover.fijarContenido(panel);
}

void PresenciaDelEnlazor::mostrarIcono() {
  if (item) return;
  item = pl::ElementoDeEstado::crear();
  if (item->tieneBoton()) {
    item->fijarImagen(pl::iconoDeSimbolo("display", true), "ZV Vesk Lintrel");
    item->fijarAccion([debil = weak_from_this()] {
      if (auto p = debil.lock()) p->alternarPanel();
    });
  } else {
    diario().error("Presencia: el icono de la barra no tiene botón");
  }
}

void PresenciaDelEnlazor::quitarIcono() {
  popover.cerrar();
  item.reset();
}

void PresenciaDelEnlazor::alternarPanel() {
  if (popover.mostrado()) {
    popover.cerrar();
    return;
  }
  if (ultimoCierre && pl::Reloj::ahora() - *ultimoCierre < esperaTrasCerrar) return;
  if (!item || !item->tieneBoton()) return;
  popover.mostrar(item->geometria());
  pl::ActivacionDeLaAplicacion::activar();
  popover.ventana()->activateWindow();
}

void PresenciaDelEnlazor::popoverVaAMostrarse() {
  if (!contenidoDelPopover) return;
  popover.fijarTamano({PanelDelEnlazor::ancho, contenidoDelPopover->alturaAjustada()});
}

void PresenciaDelEnlazor::popoverSeMostro() {
  if (auto* foco = popover.ventana()->focusWidget()) foco->clearFocus();
}

void PresenciaDelEnlazor::popoverVaACerrarse() { ultimoCierre = pl::Reloj::ahora(); }

void PresenciaDelEnlazor::cambiarDeLugar(LugarDelEnlazor lugar) {
  QPointer<QWidget> clave = QApplication::activeWindow();
  pl::PoliticaDeActivacion politica;
  if (lugar == LugarDelEnlazor::dock) {
    quitarIcono();
    politica = pl::PoliticaDeActivacion::normal;
    // The Dock icon of a Mac: here the window, behind the one the user is in.
    pl::mostrarSinActivar(ventanaDelPanel());
  } else {
    // Without a tray the window stays the way in, behind as well.
    if (ventana && pl::ElementoDeEstado::disponible()) ventana->hide();
    mostrarIcono();
    if (!pl::ElementoDeEstado::disponible()) pl::mostrarSinActivar(ventanaDelPanel());
    politica = pl::PoliticaDeActivacion::accesoria;
  }
  pl::ActivacionDeLaAplicacion::fijarPolitica(politica);
  pl::ActivacionDeLaAplicacion::activar();
  if (clave && clave != ventana.get() && clave != popover.ventana()) {
    pl::alFrenteYClave(clave);
  }
  diario().info("Presencia: cambia a " + std::string(lugar.texto()));
}

void PresenciaDelEnlazor::mostrarPanel() {
  // Without a tray to point at, the panel has only its window.
  if (!item || !item->tieneBoton() || !pl::ElementoDeEstado::disponible()) {
    mostrarVentana();
    return;
  }
  if (!popover.mostrado()) popover.mostrar(item->geometria());
  pl::ActivacionDeLaAplicacion::activar();
  popover.ventana()->activateWindow();
}

void PresenciaDelEnlazor::mostrarVentana() {
  auto* v = static_cast<VentanaDelPanel*>(ventanaDelPanel());
  if (v->minimizada || v->isMinimized()) {
    v->showNormal();
    v->minimizada = false;
  }
  pl::ActivacionDeLaAplicacion::activar();
  pl::alFrenteYClave(v);
}

QWidget* PresenciaDelEnlazor::ventanaDelPanel() {
  if (!ventana) {
    auto* panel = new PanelDelEnlazor(anfitrion, true, nullptr, [debil = weak_from_this()] {
      if (auto p = debil.lock()) p->abrirConfiguracionPorMenu();
    });
    ventana = std::make_unique<VentanaDelPanel>(panel);
    ventana->adjustSize();
    if (auto* pantalla = QGuiApplication::primaryScreen())
      ventana->move(pantalla->availableGeometry().center() - ventana->rect().center());
  }
  return ventana.get();
}

std::shared_ptr<pl::Menu> PresenciaDelEnlazor::menuDelDock() {
  auto menu = std::make_shared<pl::Menu>();
  menu->habilitarSolo = false;
  auto debil = weak_from_this();
  auto a = [debil](void (PresenciaDelEnlazor::*accion)()) {
    return [debil, accion] {
      if (auto p = debil.lock()) (p.get()->*accion)();
    };
  };
  const bool permisos = anfitrion->permisoDePantalla() && anfitrion->permisoDeAccesibilidad();
  const bool activas = anfitrion->actualizaciones && anfitrion->actualizaciones->activas;
  menu->agregar(
      {localizado("Copiar código").toStdString(), a(&PresenciaDelEnlazor::copiarDesdeElDock), "", 0, true, nullptr});
  menu->agregar({localizado("Buscar actualizaciones…").toStdString(), a(&PresenciaDelEnlazor::buscarDesdeElDock), "", 0,
                 activas, nullptr});
  menu->agregar({localizado(permisos ? "Configuración…" : "Dar permisos…").toStdString(),
                 a(&PresenciaDelEnlazor::configuracionDesdeElDock), "", 0, true, nullptr});
  return menu;
}

void PresenciaDelEnlazor::copiarDesdeElDock() { copiarCodigo(anfitrion->codigo()); }

void PresenciaDelEnlazor::buscarDesdeElDock() {
  if (anfitrion->actualizaciones && anfitrion->actualizaciones->controlador)
    anfitrion->actualizaciones->buscarActualizaciones();
}

void PresenciaDelEnlazor::configuracionDesdeElDock() { abrirConfiguracionPorMenu(); }

void PresenciaDelEnlazor::abrirConfiguracionPorMenu() {
  if (popover.mostrado()) popover.cerrar();
  pl::EventoDeTecla evento{
      pl::modificadorComando, ",", ",", false, 43, std::chrono::duration<double>(pl::Reloj::tiempoEncendido()).count()};
  auto menu = pl::MenuPrincipal::actual();
  if (menu && menu->realizarEquivalenteDeTecla(evento)) {
    diario().info("Presencia: Configuración abierta por «Configuración…» del menú de la app");
    return;
  }
  diario().error("Presencia: Configuración no se abrió: el menú de la app no respondió a ⌘,");
}

}  // namespace zv
