#pragma once
// A status item in the menu bar (NSStatusItem with its button): here an
// icon in the desktop's system tray (QSystemTrayIcon). Main thread.
//
// The button sends its action on a left or right press; no context menu is
// set, so a right press toggles like a left one. Linux desktops without a
// tray host have no place for the icon: disponible() says so, and the icon
// embeds by itself once a tray host appears (on X11; elsewhere an icon
// with no tray to go to is not shown). A tray host may also end or start
// while the application runs; a Vigilancia tells of it.
//
// Simulated for tests: a press on the button (pulsar), an item created
// without a button (as the status bar may give), and the live items.

#include <QIcon>
#include <QRect>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Plataforma/Concurrencia/Reloj.h"

class QSystemTrayIcon;

namespace zv::plataforma {

class ElementoDeEstado {
 public:
  // NSStatusBar.system.statusItem(withLength: variable).
  static std::unique_ptr<ElementoDeEstado> crear();
  ~ElementoDeEstado();
  ElementoDeEstado(const ElementoDeEstado&) = delete;
  ElementoDeEstado& operator=(const ElementoDeEstado&) = delete;

  // Whether the item has its button; without one nothing below shows.
  bool tieneBoton() const noexcept { return boton_ != nullptr; }
  // The button's image and accessibility description.
  void fijarImagen(const QIcon& imagen, const QString& descripcion);
  bool tieneImagen() const;
  // The button's action, sent on a left or right press.
  void fijarAccion(std::function<void()> accion);
  // Where the icon is on screen; empty when no tray shows it.
  QRect geometria() const;
  bool visible() const;

  // Whether the desktop has a tray host to show status items in.
  static bool disponible();
  // Tests decide the answer (none: ask the desktop); a watch sees the
  // change at once.
  static void fijarDisponible(std::optional<bool> disponible);

  // Calls its closure on the main thread with disponible()'s new answer
  // each time that changes, until it is dropped. The desktop has no notice
  // for it that Qt makes public, so the answer is read every second.
  class Vigilancia {
   public:
    static constexpr auto intervalo = std::chrono::seconds(1);
    explicit Vigilancia(std::function<void(bool)> alCambiar);
    ~Vigilancia();
    Vigilancia(const Vigilancia&) = delete;
    Vigilancia& operator=(const Vigilancia&) = delete;

   private:
    friend class ElementoDeEstado;
    void mirar();
    void programar();
    std::function<void(bool)> alCambiar_;
    bool ultima_;
    IdTemporizador temporizador_ = 0;
    std::shared_ptr<Vigilancia*> yo_;
  };

  // --- Simulated -------------------------------------------------------
  // The user presses the button with the left or the right mouse button.
  void pulsar(bool derecho = false);
  // The next items come without a button, until set back.
  static void fijarSinBoton(bool sinBoton);
  // Items that exist now.
  static int vivos();
  // The one the host made last, while it exists (tests press it).
  static ElementoDeEstado* ultimo();

 private:
  ElementoDeEstado();
  void mostrarSiPuedeVerse();
  QSystemTrayIcon* boton_ = nullptr;
  bool conImagen_ = false;
  std::function<void()> accion_;
};

}  // namespace zv::plataforma
