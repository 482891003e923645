#include "Plataforma/Interfaz/Ventanas.h"

#include <QGuiApplication>
#include <QWidget>
#include <atomic>

namespace zv::plataforma {
namespace {

std::atomic<bool> conPantalla{true};

}  // namespace

bool plataformaQueMuestraVentanas() {
  const auto plataforma = QGuiApplication::platformName();
  return plataforma != "offscreen" && plataforma != "minimal";
}

void alFrenteYClave(QWidget* ventana) {
  ventana->show();
  if (plataformaQueMuestraVentanas()) ventana->raise();
  ventana->activateWindow();
}

void mostrarSinActivar(QWidget* ventana) {
  // Read while showing: the window says to the window manager that no
  // user action asked for it (a user time of 0), so it does not take the
  // focus, and a later activation of it still does.
  const bool antes = ventana->testAttribute(Qt::WA_ShowWithoutActivating);
  ventana->setAttribute(Qt::WA_ShowWithoutActivating, true);
  ventana->show();
  ventana->setAttribute(Qt::WA_ShowWithoutActivating, antes);
}

bool hayPantalla() { return conPantalla.load(); }
void fijarHayPantalla(bool hay) { conPantalla = hay; }

}  // namespace zv::plataforma
