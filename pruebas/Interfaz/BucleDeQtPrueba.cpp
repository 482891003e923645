/*
 * Checks that work posted to the main-thread executor, the virtual clock and the end of the
 * application all work with Qt's event loop. The tests run on Qt's own thread, so whatever they
 * wait for has to run while they process events, advance the clock or sit in exec.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <asio/post.hpp>
#include <atomic>
#include <thread>

#include "Plataforma/AppKit/Aplicacion.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"
#include "Plataforma/Interfaz/BucleDeQt.h"

namespace zv::plataforma {
namespace {

TEST(BucleDeQt, LoPuestoEnElPrincipalDesdeOtrosHilosCorreEnElHiloDeQt) {
  ASSERT_TRUE(enHiloPrincipal());
  std::atomic<int> corridos{0}, fuera{0};
  std::vector<std::thread> hilos;
  for (int h = 0; h < 4; ++h)
    hilos.emplace_back([&] {
      // Four threads post 500 tasks each, which is the 2000 the loop below waits for.
      for (int i = 0; i < 500; ++i)
        asio::post(hiloPrincipal(), [&] {
          ++corridos;
          if (QThread::currentThread() != qApp->thread()) ++fuera;
        });
    });
  // After the joins every task is posted, though it need not have run yet.
  for (auto& h : hilos) h.join();
  // Qt's own loop runs them, not a wait of the test.
  QTimer::singleShot(0, [] {});
  while (corridos < 2000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(fuera, 0);
}

TEST(BucleDeQt, ElRelojVirtualAvanzaDesdeElHiloPrincipalSinBloquearse) {
  RelojVirtual reloj;
  int veces = 0;
  // A timer whose work hops to the main thread and posts there again.
  Reloj::programarEn(std::chrono::seconds(2), hiloPrincipal(), [&] {
    ++veces;
    asio::post(hiloPrincipal(), [&] { ++veces; });
  });
  reloj.avanzar(std::chrono::milliseconds(1999));
  EXPECT_EQ(veces, 0);
  reloj.avanzar(std::chrono::milliseconds(1));
  // The timer adds one and the task it posts adds the other; avanzar runs both before it returns.
  EXPECT_EQ(veces, 2);
}

TEST(BucleDeQt, TerminarLaAplicacionAvisaYTerminaElBucleDeQt) {
  Aplicacion::reiniciar();
  int avisos = 0;
  auto obs = CentroDeNotificaciones::predeterminado().agregarObservador(
      Aplicacion::notificacionAlTerminar, hiloPrincipal(), [&](const Notificacion&) { ++avisos; });
  bool vencido = false;
  // Queued so that it runs inside exec; a quit before the loop starts would have no effect.
  QTimer::singleShot(0, [] { Aplicacion::terminar(); });
  QTimer guardia;
  guardia.setSingleShot(true);
  // If terminar did not end the loop, this ends it after five seconds and the test fails instead
  // of hanging.
  QObject::connect(&guardia, &QTimer::timeout, [&] {
    vencido = true;
    QCoreApplication::quit();
  });
  guardia.start(5000);
  QApplication::exec();
  // The observer refers to a local variable, so it is removed before the test returns.
  CentroDeNotificaciones::predeterminado().quitarObservador(obs);
  Aplicacion::reiniciar();
  EXPECT_FALSE(vencido);
  EXPECT_EQ(avisos, 1);
}

}  // namespace
}  // namespace zv::plataforma
