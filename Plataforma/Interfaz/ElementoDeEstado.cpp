#include "Plataforma/Interfaz/ElementoDeEstado.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <algorithm>

#include "Plataforma/Concurrencia/Ejecutor.h"

namespace zv::plataforma {
namespace {
bool sinBoton = false;
std::optional<bool> disponibleFijado;
std::vector<ElementoDeEstado*> elementos;
ElementoDeEstado* elUltimo = nullptr;
std::vector<ElementoDeEstado::Vigilancia*> vigilancias;

// Whether an icon shown now reaches the user, now or once a tray host
// starts: where there is a tray, or on X11, where Qt watches for one and
// embeds the icon by itself. Elsewhere (offscreen, without a display) Qt
// has no such watch and would only say so on the terminal.
bool puedeVerse() { return ElementoDeEstado::disponible() || QGuiApplication::platformName() == "xcb"; }
}  // namespace

std::unique_ptr<ElementoDeEstado> ElementoDeEstado::crear() {
  return std::unique_ptr<ElementoDeEstado>(new ElementoDeEstado);
}

ElementoDeEstado::ElementoDeEstado() {
  elementos.push_back(this);
  elUltimo = this;
  if (sinBoton) return;
  boton_ = new QSystemTrayIcon;
  QObject::connect(boton_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason razon) {
    // Trigger is the left press, Context the right one: both toggle.
    if (razon != QSystemTrayIcon::Trigger && razon != QSystemTrayIcon::Context) return;
    if (!accion_) return;
    auto accion = accion_;
    accion();
  });
}

ElementoDeEstado::~ElementoDeEstado() {
  std::erase(elementos, this);
  if (elUltimo == this) elUltimo = nullptr;
  if (boton_) {
    boton_->hide();
    delete boton_;
  }
}

void ElementoDeEstado::fijarImagen(const QIcon& imagen, const QString& descripcion) {
  if (!boton_) return;
  boton_->setIcon(imagen);
  boton_->setToolTip(descripcion);
  conImagen_ = true;
  mostrarSiPuedeVerse();
}

void ElementoDeEstado::mostrarSiPuedeVerse() {
  if (boton_ && conImagen_ && puedeVerse()) boton_->show();
}

bool ElementoDeEstado::tieneImagen() const { return boton_ && !boton_->icon().isNull(); }

void ElementoDeEstado::fijarAccion(std::function<void()> accion) { accion_ = std::move(accion); }

QRect ElementoDeEstado::geometria() const { return boton_ ? boton_->geometry() : QRect(); }

bool ElementoDeEstado::visible() const { return boton_ && boton_->isVisible(); }

bool ElementoDeEstado::disponible() {
  return disponibleFijado ? *disponibleFijado : QSystemTrayIcon::isSystemTrayAvailable();
}
void ElementoDeEstado::fijarDisponible(std::optional<bool> d) {
  disponibleFijado = d;
  for (auto* e : elementos) e->mostrarSiPuedeVerse();
  for (auto* v : std::vector(vigilancias)) v->mirar();
}

ElementoDeEstado::Vigilancia::Vigilancia(std::function<void(bool)> alCambiar)
    : alCambiar_(std::move(alCambiar)), ultima_(disponible()), yo_(std::make_shared<Vigilancia*>(this)) {
  vigilancias.push_back(this);
  programar();
}

ElementoDeEstado::Vigilancia::~Vigilancia() {
  std::erase(vigilancias, this);
  *yo_ = nullptr;
  Reloj::cancelar(temporizador_);
}

void ElementoDeEstado::Vigilancia::programar() {
  temporizador_ = Reloj::programarEn(intervalo, hiloPrincipal(), [yo = std::weak_ptr(yo_)] {
    auto v = yo.lock();
    if (!v || !*v) return;
    (*v)->mirar();
    if (*v) (*v)->programar();
  });
}

void ElementoDeEstado::Vigilancia::mirar() {
  const bool ahora = disponible();
  if (ahora == ultima_) return;
  ultima_ = ahora;
  if (alCambiar_) alCambiar_(ahora);
}

void ElementoDeEstado::pulsar(bool derecho) {
  // As the tray reports a press.
  if (boton_) Q_EMIT boton_->activated(derecho ? QSystemTrayIcon::Context : QSystemTrayIcon::Trigger);
}

void ElementoDeEstado::fijarSinBoton(bool s) { sinBoton = s; }
int ElementoDeEstado::vivos() { return static_cast<int>(elementos.size()); }
ElementoDeEstado* ElementoDeEstado::ultimo() { return elUltimo; }

}  // namespace zv::plataforma
