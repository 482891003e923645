#pragma once
// The settings window's content: a sidebar of five panels (General,
// Conexión, Permisos, Pantalla, Sonido) beside the chosen panel's grouped
// form, 760 by 520, not resizable. It opens on the last panel the user was
// on ("panelDeConfiguracion"), or on Permisos while a permission is
// missing; it re-reads the lid daemon's status when the application becomes
// active again. Every control writes through the app model, which persists
// and applies the value; the view redraws from the model's change notices.
// Main thread only.
//
// Build one for each showing of the window: its state (the chosen panel and
// the two field texts) starts afresh with it.

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Anfitrion/App/Anfitrion.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace zv {

enum class PanelDeConfiguracion { general, conexion, permisos, pantalla, sonido };

inline constexpr std::array<PanelDeConfiguracion, 5> panelesDeConfiguracion{
    PanelDeConfiguracion::general, PanelDeConfiguracion::conexion, PanelDeConfiguracion::permisos,
    PanelDeConfiguracion::pantalla, PanelDeConfiguracion::sonido};

// The raw value ("general", …), the sidebar title and the symbol.
std::string_view texto(PanelDeConfiguracion panel);
std::string_view titulo(PanelDeConfiguracion panel);
std::string_view simbolo(PanelDeConfiguracion panel);
// Exact and case-sensitive; any other text gives none.
std::optional<PanelDeConfiguracion> panelDesdeTexto(std::string_view texto);

// A port as typed: an optional sign and one or more digits, nothing else,
// 0 to 65535, and with "-" only zeros. None for any other text.
std::optional<std::uint16_t> leerPuerto(std::string_view texto);

// Opens the System Settings privacy page of `ancla`.
void abrirPrivacidad(const std::string& ancla);

class ConfiguracionView : public QWidget {
 public:
  static constexpr const char* claveDelPanel = "panelDeConfiguracion";
  static constexpr int ancho = 760;
  static constexpr int alto = 520;
  static constexpr int anchoDeLaBarra = 190;

  explicit ConfiguracionView(std::shared_ptr<Anfitrion> anfitrion, QWidget* padre = nullptr);
  ~ConfiguracionView() override;

  const std::shared_ptr<Anfitrion> anfitrion;

  // The stored last panel's raw value ("general" when missing).
  std::string ultimoPanel() const;
  std::optional<PanelDeConfiguracion> panel() const noexcept { return panel_; }
  // Selects in the sidebar as a click would (none clears it).
  void seleccionar(std::optional<PanelDeConfiguracion> panel);
  // The navigation title, which the window shows.
  QString titulo() const;
  std::function<void(const QString&)> alCambiarDeTitulo;

  // The field texts.
  QString nombre() const;
  QString puerto() const;

  void alAparecer();
  void alCambiarDePanel(std::optional<PanelDeConfiguracion> panel);
  void alActivarseLaApp();

  // General and Conexión.
  void cargarCampos();
  void guardarNombre();
  void guardarPuerto();
  void abrirAjustesDeLaTapa();
  void copiarCodigo();
  void cambiarCodigo();
  // Permisos.
  void pedirGrabacionDePantalla();
  void pedirAccesibilidad();
  // Sonido: the output devices asked for again.
  void construirDispositivos();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QWidget* panelGeneral();
  QWidget* panelConexion();
  QWidget* panelPermisos();
  QWidget* panelPantalla();
  QWidget* panelSonido();
  void fijarPanel(std::optional<PanelDeConfiguracion> panel);
  void mostrarPagina();
  // Draws every control from the model.
  void dibujar();
  void construirDireccionesDeConexion();

  std::optional<PanelDeConfiguracion> panel_;
  bool seleccionando_ = false;
  Anfitrion::Suscripcion suscripcion_;
  std::optional<plataforma::CentroDeNotificaciones::Observador> alActivarse_;

  QListWidget* barra_ = nullptr;
  QStackedWidget* paginas_ = nullptr;
  // General.
  QLineEdit* nombre_ = nullptr;
  QLineEdit* puerto_ = nullptr;
  QLabel* pieDelPuerto_ = nullptr;
  QButtonGroup* lugar_ = nullptr;
  QCheckBox* abreAlIniciar_ = nullptr;
  QCheckBox* tapa_ = nullptr;
  QFormLayout* formularioDeLaTapa_ = nullptr;
  QPushButton* abrirAjustesDeLaTapa_ = nullptr;
  // Conexión.
  QLabel* codigo_ = nullptr;
  QFormLayout* formularioDeConexion_ = nullptr;
  int primeraFilaDeDireccion_ = 0;
  int filasDeDireccion_ = 0;
  std::vector<Direcciones::Direccion> direccionesMostradas_;
  std::uint16_t puertoMostrado_ = 0;
  QLabel* falloDelCodigo_ = nullptr;
  // Permisos.
  QWidget* permisoDePantalla_ = nullptr;
  QWidget* permisoDeAccesibilidad_ = nullptr;
  QLabel* pieDePermisos_ = nullptr;
  // Pantalla and Sonido.
  QComboBox* monitor_ = nullptr;
  QComboBox* sonido_ = nullptr;
  QCheckBox* microfono_ = nullptr;
  QComboBox* suenaEn_ = nullptr;
};

}  // namespace zv
