#pragma once
// Where the application shows itself, and the move between the two places:
// `barra`, a status item whose press toggles the menu-bar panel in a
// transient popover below it; `dock`, a Dock icon whose click shows the
// panel in a small window of its own, with a three-item Dock menu. Owns the
// status item, the popover, the Dock place's window and that menu. Main
// thread only; one per process.
//
// A Linux desktop has no Dock: in the `dock` place the panel's window,
// with its entry in the task bar, stands for the Dock icon. It opens at
// launch, on a switch to `dock` and on every reopen (another launch of the
// application), and closing it only minimizes it; on a switch it comes
// behind the window the user is in. On a desktop without a tray host the
// status item has nowhere to show either: the same window stands in for
// it, said once in the log; so too when the tray host ends while the
// application runs in the `barra` place, where the window comes in front
// but leaves the keyboard where the user is typing, and goes again once a
// tray host is back and the icon with it.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "Anfitrion/App/Anfitrion.h"
#include "Plataforma/AppKit/Menu.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Interfaz/ElementoDeEstado.h"
#include "Plataforma/Interfaz/Popover.h"

namespace zv {

class PanelDelEnlazor;

class PresenciaDelEnlazor : public std::enable_shared_from_this<PresenciaDelEnlazor> {
 public:
  // How long after the popover began to close a press does not reopen it.
  static constexpr auto esperaTrasCerrar = std::chrono::milliseconds(200);

  static std::shared_ptr<PresenciaDelEnlazor> crear(std::shared_ptr<Anfitrion> anfitrion);
  ~PresenciaDelEnlazor();

  // The start, once launching has finished.
  void arrancarPresencia();
  void prepararPopover();
  // Called through the model's alCambiarDeLugar.
  void cambiarDeLugar(LugarDelEnlazor lugar);
  void mostrarIcono();
  void quitarIcono();
  // The status item's action.
  void alternarPanel();
  // The panel window of the `dock` place.
  void mostrarVentana();
  // The panel where the place shows it: the popover below the status item,
  // or the window when there is no tray (a reopen in the `barra` place).
  void mostrarPanel();
  std::shared_ptr<plataforma::Menu> menuDelDock();
  void copiarDesdeElDock();
  void buscarDesdeElDock();
  void configuracionDesdeElDock();
  // Opens the settings through the application's own menu command.
  void abrirConfiguracionPorMenu();
  // The desktop's tray host ended (false) or came back (true).
  void alCambiarLaBandeja(bool hayBandeja);

  std::shared_ptr<Anfitrion> anfitrion;
  std::unique_ptr<plataforma::ElementoDeEstado> item;
  plataforma::Popover popover;
  QPointer<PanelDelEnlazor> contenidoDelPopover;
  // When the popover last began to close, on the continuous clock: a clock
  // set back must not keep the panel shut.
  std::optional<plataforma::Instante> ultimoCierre;
  std::unique_ptr<QWidget> ventana;
  std::unique_ptr<plataforma::ElementoDeEstado::Vigilancia> vigilanciaDeLaBandeja;

  struct Privado {};
  PresenciaDelEnlazor(Privado, std::shared_ptr<Anfitrion> anfitrion);

 private:
  // The Dock place's window, made on first use and kept.
  QWidget* ventanaDelPanel();
  void popoverVaAMostrarse();
  void popoverSeMostro();
  void popoverVaACerrarse();
};

}  // namespace zv
