/*
 * Covers the screens with black windows matched to them by list position. The constructor builds
 * the first set and registers for screen-change notices; a notice, or a direct call from the
 * owner, runs the same matching pass, which compares window numbers before and after to tell
 * whether a window came or went. The windows live in a shared block that the notice handler holds
 * weakly, and the destructor hands that block to the main thread to be taken down.
 */
#include "Anfitrion/Sesion/CortinaDePrivacidad.h"

#include <string>

#include "Anfitrion/Sesion/LiberacionEnPrincipal.h"
#include "Plataforma/AppKit/PantallasDeAppKit.h"
#include "Plataforma/AppKit/ParametrosDePantalla.h"

namespace zv {

namespace pl = plataforma;

namespace {

constexpr std::uint32_t negro = 0xFF000000u;
constexpr std::uint64_t comportamiento =
    pl::comportamientoDeVentana::todosLosEspacios | pl::comportamientoDeVentana::estacionaria |
    pl::comportamientoDeVentana::ignoraElCiclo | pl::comportamientoDeVentana::auxiliarDePantallaCompleta;

std::shared_ptr<pl::Ventana> ventanaPara(const pl::Rectangulo& marco) {
  auto v = std::make_shared<pl::Ventana>(marco, pl::ventanaSinBorde, pl::Almacenamiento::conBufer, false);
  v->fijarColorDeFondo(negro);
  v->fijarOpaca(true);
  v->fijarNivel(pl::nivelDeBlindaje());
  // Clicks fall through to the windows beneath, so the pointer still works on a covered screen.
  v->fijarIgnoraElRaton(true);
  v->fijarComportamiento(comportamiento);
  v->fijarSeLiberaAlCerrar(false);
  v->fijarMarco(marco, true);
  v->alFrenteSiempre();
  return v;
}

}  // namespace

struct CortinaDePrivacidad::Ventanas {
  std::vector<std::shared_ptr<pl::Ventana>> lista;
  AlCambiar alCambiar;

  std::vector<std::uint32_t> numeros() const {
    std::vector<std::uint32_t> n;
    for (const auto& v : lista) n.push_back(v->numero());
    return n;
  }

  // One window per screen, in screen order; a window whose screen went is
  // taken down, one whose screen moved or changed size follows it.
  bool seguir() {
    const auto antes = numeros();
    const auto pantallas = pl::pantallasDeAppKit();
    for (std::size_t i = 0; i < pantallas.size(); ++i) {
      const auto& marco = pantallas[i].marco;
      // Windows go by index, not by screen identity: if the first of two screens leaves, window 0
      // moves to the remaining one and window 1 is retired below.
      if (i < lista.size()) {
        if (lista[i]->marco() != marco) lista[i]->fijarMarco(marco, true);
        lista[i]->alFrenteSiempre();
      } else {
        lista.push_back(ventanaPara(marco));
      }
    }
    while (lista.size() > pantallas.size()) {
      lista.back()->retirar();
      lista.pop_back();
    }
    return numeros() != antes;
  }
};

CortinaDePrivacidad::CortinaDePrivacidad(AlCambiar alCambiar) : ventanas_(std::make_shared<Ventanas>()) {
  ventanas_->alCambiar = std::move(alCambiar);
  for (const auto& pantalla : pl::pantallasDeAppKit()) ventanas_->lista.push_back(ventanaPara(pantalla.marco));
  std::weak_ptr<Ventanas> debil = ventanas_;
  observador_ = pl::CentroDeNotificaciones::predeterminado().agregarObservador(
      std::string(pl::cambioDeParametrosDePantalla), std::nullopt, [debil](const pl::Notificacion&) {
        auto v = debil.lock();
        if (v && v->seguir() && v->alCambiar) v->alCambiar(v->numeros());
      });
}

CortinaDePrivacidad::~CortinaDePrivacidad() {
  pl::CentroDeNotificaciones::predeterminado().quitarObservador(observador_);
  // Moving the pointer into the task keeps the windows alive until that task has retired them.
  liberarEnElHiloPrincipal([ventanas = std::move(ventanas_)] {
    for (const auto& v : ventanas->lista) v->retirar();
  });
}

std::vector<std::uint32_t> CortinaDePrivacidad::numerosDeVentana() const { return ventanas_->numeros(); }

// The callback is not run from here, and a later notice would find no difference, so the caller
// has to act on a true result itself.
bool CortinaDePrivacidad::seguirALasPantallas() { return ventanas_->seguir(); }

}  // namespace zv
