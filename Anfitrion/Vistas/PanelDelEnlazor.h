#pragma once
// The menu-bar panel: the brand header, the sharing state, the pairing code
// with its "Copiar" pill, the Mac's addresses, the update check, and a
// footer that opens the settings (or asks for the missing permissions) and
// quits. Shown in the status item's popover or in the Dock place's window.
// It keeps no state of its own but the hover of its rows: it reads the app
// model and redraws when a property it shows changes. Main thread.
//
// Children tests look for by object name: "punto", "estado", "codigo",
// "copiar", "direcciones" (the section), "direccion" (each row),
// "actualizaciones", "configuracion", "salir", "logo".

#include <QAbstractButton>
#include <QIcon>
#include <QWidget>
#include <functional>
#include <memory>

#include "Anfitrion/App/Anfitrion.h"

class QVBoxLayout;
class QLabel;

namespace zv {

class EtiquetaRecortada;

// The application's image "LogoZV-morado" as an icon: the windows' and
// their entry in the task bar.
QIcon logoDelEnlazor();

// The purple pill of "Copiar".
class BotonPildora : public QAbstractButton {
 public:
  static inline const QColor colorMorado{107, 99, 236};
  explicit BotonPildora(const QString& titulo, QWidget* padre = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A button with a symbol that knows whether the pointer is over it.
class BotonConPuntero : public QAbstractButton {
 public:
  BotonConPuntero(std::string_view simbolo, const QString& titulo, QWidget* padre);
  bool encima() const noexcept { return encima_; }

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  QIcon simbolo_;

 private:
  bool encima_ = false;
};

// A full-width row that lights up under the pointer (0.14), more while
// pressed (0.26), never while disabled; a disabled row is drawn at 0.45.
class FilaResaltada : public BotonConPuntero {
 public:
  FilaResaltada(std::string_view simbolo, const QString& titulo, QWidget* padre = nullptr);
  QSize sizeHint() const override;
  bool alPasar() const noexcept { return encima(); }
  // The highlight's opacity as now drawn.
  double resalte() const;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A footer button: symbol and title, primary colour under the pointer,
// secondary otherwise.
class BotonDelPie : public BotonConPuntero {
 public:
  BotonDelPie(std::string_view simbolo, const QString& titulo, QWidget* padre = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

class PanelDelEnlazor : public QWidget {
 public:
  static constexpr int ancho = 340;
  static inline const QColor colorConectado{48, 176, 90};

  PanelDelEnlazor(std::shared_ptr<Anfitrion> anfitrion, bool enVentana, std::function<void()> cerrar,
                  std::function<void()> abrirConfiguracion, QWidget* padre = nullptr);
  ~PanelDelEnlazor() override;

  // Actions of the buttons.
  void copiarCodigo();
  void buscarActualizaciones();
  void salir();

  // The height the panel needs at its fixed width now.
  int alturaAjustada();
  // Draws the model's values again (called on every change notice).
  void actualizar();

 private:
  void construirDirecciones();

  std::shared_ptr<Anfitrion> anfitrion_;
  bool enVentana_;
  std::function<void()> cerrar_;
  std::function<void()> abrirConfiguracion_;
  Anfitrion::Suscripcion suscripcion_;

  QWidget* punto_ = nullptr;
  EtiquetaRecortada* estado_ = nullptr;
  QLabel* codigo_ = nullptr;
  QWidget* direcciones_ = nullptr;
  QVBoxLayout* filasDeDirecciones_ = nullptr;
  std::vector<Direcciones::Direccion> mostradas_;
  std::uint16_t puertoMostrado_ = 0;
  FilaResaltada* actualizaciones_ = nullptr;
  BotonDelPie* configuracion_ = nullptr;
};

}  // namespace zv
