#pragma once
// Service management (SMAppService): the main application as a login item,
// and launchd daemons that the application carries in its bundle
// ("Contents/Library/LaunchDaemons/<property list>"), each registered,
// unregistered and asked for its status; and the Login Items page of System
// Settings (openSystemSettingsLoginItems). Thread-safe.
//
// Simulated: the system's registrations are kept in one small file under
// the user's Library, so that a relaunched application finds what it
// registered, as on a Mac. A daemon whose property list the bundle lacks
// (or that names no "Label") is "not found". Tests inject failures, make
// the system ask for the user's approval after a registration, play that
// approval, and read how often the settings page was opened.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace zv::plataforma {

// SMAppService.Status.
enum class EstadoDelServicio : int { noRegistrado = 0, habilitado = 1, requiereAprobacion = 2, noEncontrado = 3 };

// An SMAppServiceErrorDomain error with its localized description.
class ErrorDeServicio : public std::exception {
 public:
  // kSMError… codes the simulation gives.
  static constexpr int trabajoNoEncontrado = 6;  // kSMErrorJobNotFound
  static constexpr int listaNoEncontrada = 8;    // kSMErrorJobPlistNotFound

  ErrorDeServicio(int codigo, std::string descripcion) : codigo_(codigo), descripcion_(std::move(descripcion)) {}
  int codigo() const noexcept { return codigo_; }
  const std::string& descripcion() const noexcept { return descripcion_; }
  const char* what() const noexcept override { return descripcion_.c_str(); }

 private:
  int codigo_;
  std::string descripcion_;
};

class ServicioDeApp {
 public:
  // SMAppService.mainApp.
  static ServicioDeApp appPrincipal();
  // SMAppService.daemon(plistName:).
  static ServicioDeApp demonio(std::string nombreDeLista);

  // Throw ErrorDeServicio.
  void registrar() const;
  void quitarRegistro() const;
  EstadoDelServicio estado() const;

  // "mainApp", or the daemon's property-list name.
  const std::string& clave() const noexcept { return clave_; }
  // SMAppService.openSystemSettingsLoginItems().
  static void abrirAjustesDeElementosDeInicio();

  // --- The simulated machine -------------------------------------------
  // Nothing registered, no failures, no approval asked, page never opened.
  static void reiniciar();
  // The next registrations and unregistrations of `clave` throw `fallo`,
  // until called with none.
  static void fijarFallo(const std::string& clave, std::optional<ErrorDeServicio> fallo);
  // While true, a registration of `clave` leaves it waiting for the user's
  // approval in System Settings (as a new daemon does).
  static void fijarAprobacionPedida(const std::string& clave, bool pedida);
  // The user allows a service that waits for approval.
  static void aprobar(const std::string& clave);
  static int vecesAbiertosLosAjustes();
  // Where the registrations are kept; absent without a home.
  static std::optional<std::filesystem::path> archivo();

 private:
  enum class Tipo { appPrincipal, demonio };
  ServicioDeApp(Tipo tipo, std::string clave) : tipo_(tipo), clave_(std::move(clave)) {}
  bool encontrado() const;

  Tipo tipo_;
  std::string clave_;
};

}  // namespace zv::plataforma
