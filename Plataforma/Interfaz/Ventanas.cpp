#include "Plataforma/Interfaz/Ventanas.h"

#include <QGuiApplication>
#include <QWidget>

namespace zv::plataforma {
namespace {

bool hayPantallaParaVentanas() {
  const auto plataforma = QGuiApplication::platformName();
  return plataforma != "offscreen" && plataforma != "minimal";
}

}  // namespace

void alFrenteYClave(QWidget* ventana) {
  ventana->show();
  if (hayPantallaParaVentanas()) ventana->raise();
  ventana->activateWindow();
}

}  // namespace zv::plataforma
