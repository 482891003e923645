#pragma once
// A test of the host's views: the simulated Mac reset, the app model built
// on this thread (the main one, whose executor Qt's loop runs) with a
// listener that cannot be made (no socket is opened), the virtual clock,
// and helpers to look at what Qt draws.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "Anfitrion/App/Anfitrion.h"
#include "Anfitrion/Pantallas/VigiaDeMonitores.h"
#include "Anfitrion/Vistas/AnfitrionApp.h"
#include "Nucleo/Red/Llavero.h"
#include "Plataforma/AppKit/ActivacionDeLaAplicacion.h"
#include "Plataforma/AppKit/AperturaDeURLs.h"
#include "Plataforma/AppKit/Aplicacion.h"
#include "Plataforma/AppKit/DelegadoDeLaAplicacion.h"
#include "Plataforma/AppKit/Menu.h"
#include "Plataforma/AppKit/Portapapeles.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Fundacion/Equipo.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/Interfaz/BucleDeQt.h"
#include "Plataforma/Interfaz/ElementoDeEstado.h"
#include "Plataforma/Llavero/ElementosDelLlavero.h"
#include "Plataforma/Red/Oyente.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "Plataforma/Servicios/ServicioDeApp.h"
#include "comun/CarpetaTemporal.h"
#include "comun/MaquinaDePrueba.h"
#include "comun/PaqueteDePrueba.h"
#include "comun/ProcesosDePrueba.h"

namespace zv::pruebas {

class PruebaDeInterfaz : public ::testing::Test {
 protected:
  PruebaDeInterfaz() {
    reiniciarMaquina();
    plataforma::PreferenciasDelUsuario::fijarArchivoEstandar(carpeta.ruta() / "preferencias.json");
    Llavero::borrar(Anfitrion::cuentaDelCodigo);
    plataforma::ServicioDeApp::reiniciar();
    plataforma::Oyente::fijarFalloAlCrear(EMFILE);
    plataforma::fijarNombreDelEquipo(std::optional<std::string>("Mac de Doz"));
    plataforma::Portapapeles::reiniciar();
    plataforma::AperturaDeURLs::reiniciar();
    plataforma::ActivacionDeLaAplicacion::reiniciar();
    plataforma::MenuPrincipal::reiniciar();
    plataforma::Aplicacion::reiniciar();
    plataforma::ElementoDeEstado::fijarDisponible(true);
    plataforma::ElementoDeEstado::fijarSinBoton(false);
    paquete.ponerListaDeLaTapa();
    escribirGuion(paquete.ruta() / "Contents/MacOS/zv-vesk-vigia",
                  "while kill -0 \"$1\" 2>/dev/null; do sleep 1; done\n");
  }
  ~PruebaDeInterfaz() override {
    app.reset();
    anfitrion.reset();
    quitarVigia();
    MonitoresFisicos::cancelarRestauracionPendiente();
    reloj.avanzar(std::chrono::seconds(3));
    MonitoresFisicos::ultimaRestauracion.reset();
    for (auto* w : QApplication::topLevelWidgets()) w->hide();
    plataforma::BucleDeQt::bombear();
    plataforma::Oyente::fijarFalloAlCrear(std::nullopt);
    plataforma::fijarNombreDelEquipo(std::nullopt);
    plataforma::ElementosDelLlavero::fijarFalloDeEscritura(std::nullopt);
    plataforma::ServicioDeApp::reiniciar();
    plataforma::ElementoDeEstado::fijarDisponible(std::nullopt);
    plataforma::MenuPrincipal::reiniciar();
    plataforma::AplicacionCompartida::fijarDelegado({});
    plataforma::Aplicacion::reiniciar();
    plataforma::PreferenciasDelUsuario::fijarArchivoEstandar(std::nullopt);
    reiniciarMaquina();
  }

  static plataforma::PreferenciasDelUsuario& preferencias() { return plataforma::PreferenciasDelUsuario::estandar(); }

  // The model, built here, with its notices counted.
  Anfitrion& crear() {
    anfitrion = Anfitrion::crear();
    suscripcion = anfitrion->observar([this](Anfitrion::Propiedad p) { ++avisos[p]; });
    asentar();
    avisos.clear();
    return *anfitrion;
  }
  // The application as launched: its delegate's model, the settings window
  // when a permission is missing, and the presence started.
  AnfitrionApp& lanzar() {
    app = std::make_unique<AnfitrionApp>();
    anfitrion = app->delegado->anfitrion;
    app->lanzar();
    asentar();
    return *app;
  }
  // Lets the posted work and Qt's events run.
  void asentar() {
    reloj.asentar();
    plataforma::BucleDeQt::bombear();
  }

  // One pixel of what a widget draws now.
  static QColor pixel(QWidget* w, QPoint p) { return w->grab().toImage().pixelColor(p); }
  // Saves a picture of a widget next to the test program (the build tree,
  // wherever it is run from), for a person to look at.
  static void guardar(QWidget* w, const std::string& nombre) {
    w->grab().save(QCoreApplication::applicationDirPath() + "/" + QString::fromStdString(nombre + ".png"));
  }

  CarpetaTemporal carpeta;
  PaqueteDePrueba paquete;
  plataforma::SumideroDeRegistro registro;
  plataforma::RelojVirtual reloj;
  std::unique_ptr<AnfitrionApp> app;
  std::shared_ptr<Anfitrion> anfitrion;
  Anfitrion::Suscripcion suscripcion;
  std::map<Anfitrion::Propiedad, int> avisos;
};

// The child of `padre` with that object name and type.
template <class W = QWidget>
W* hijo(QObject* padre, const char* nombre) {
  auto* w = padre->findChild<W*>(nombre);
  EXPECT_NE(w, nullptr) << nombre;
  return w;
}

}  // namespace zv::pruebas
