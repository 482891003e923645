// The user interface's tests: the QApplication lives on the test thread,
// which is the main thread, and Qt's loop runs the main executor. Offscreen
// unless the environment names a platform (the real-tray test's child).

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <cstdlib>
#include <filesystem>

#include "Plataforma/Interfaz/BucleDeQt.h"

namespace {

QtMessageHandler anterior = nullptr;

// The offscreen plugin tells at length what it cannot do; nothing else is
// hidden.
void filtrarMensajes(QtMsgType tipo, const QMessageLogContext& contexto, const QString& texto) {
  if (texto.contains("This plugin does not support") || texto.contains("systemTrayWindowChanged")) return;
  if (anterior) anterior(tipo, contexto, texto);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // A runtime folder of the test's own home (Qt warns without one).
  const auto runtime = std::filesystem::path(std::getenv("HOME")) / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  anterior = qInstallMessageHandler(filtrarMensajes);

  QApplication aplicacion(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  zv::plataforma::BucleDeQt::instalar();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
