#include "Plataforma/Interfaz/BucleDeQt.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>

#include "Plataforma/Concurrencia/Ejecutor.h"

namespace zv::plataforma {
namespace {

std::atomic<bool> instaladoYa{false};

// From any thread: Qt queues the call into the main thread's loop.
void despertar() {
  if (auto* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app, [] { bombearHiloPrincipal(); }, Qt::QueuedConnection);
}

// exit(), not quit(): quit() asks every window to close first and is
// cancelled by one that refuses, which would leave the host running after
// its will-terminate work. Queued, so that it lands inside exec().
void detener() {
  if (auto* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace

void BucleDeQt::instalar() {
  if (instaladoYa.exchange(true)) return;
  cederHiloPrincipal(&despertar, &detener);
  QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { BucleDeQt::quitar(); });
}

void BucleDeQt::quitar() {
  if (!instaladoYa.exchange(false)) return;
  recuperarHiloPrincipal();
}

bool BucleDeQt::instalado() { return instaladoYa.load(); }

void BucleDeQt::bombear() {
  // The main executor's work runs inside the wait, on this thread.
  esperarInactividad(std::chrono::seconds(5));
  for (int vuelta = 0; vuelta < 10; ++vuelta) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (bombearHiloPrincipal() == 0) break;
  }
}

}  // namespace zv::plataforma
