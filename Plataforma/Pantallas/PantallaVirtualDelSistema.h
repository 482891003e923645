#pragma once
// CoreGraphics' virtual displays (CGVirtualDisplayDescriptor,
// CGVirtualDisplaySettings, CGVirtualDisplayMode, CGVirtualDisplay) over
// the simulated machine. A display exists while its object lives: the last
// reference going removes it at once, on whatever thread that happens.
//
// A new display comes online some time after its first settings are
// accepted (SimulacionDePantallas::RetardosDePantallas), to the right of
// the rightmost active display. Its vendor and serial numbers come from the
// descriptor; its UUID is derived from vendor, product and serial, so the
// same serial gives the same UUID again.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Pantallas/Geometria.h"
#include "Plataforma/Pantallas/TiposDePantallas.h"

namespace zv::plataforma {

struct DescriptorDePantallaVirtual {
  Ejecutor cola = grupo();
  std::string nombre;
  std::uint32_t maxPixelesDeAncho = 0;
  std::uint32_t maxPixelesDeAlto = 0;
  Tamano tamanoEnMilimetros;
  Punto primarioRojo;
  Punto primarioVerde;
  Punto primarioAzul;
  Punto puntoBlanco;
  std::uint32_t fabricante = 0;
  std::uint32_t producto = 0;
  std::uint32_t numeroDeSerie = 0;  // serialNum
  std::uint32_t serie = 0;          // serialNumber
};

// CGVirtualDisplayMode: a size in points and a refresh rate.
struct ModoDePantallaVirtual {
  std::uint32_t ancho = 0;
  std::uint32_t alto = 0;
  double frecuencia = 60;
  bool operator==(const ModoDePantallaVirtual&) const = default;
};

struct AjustesDePantallaVirtual {
  std::uint32_t hiDPI = 0;  // 1: every mode is backed by twice the pixels each way
  std::uint32_t rotacion = 0;
  std::vector<ModoDePantallaVirtual> modos;
  bool operator==(const AjustesDePantallaVirtual&) const = default;
};

class PantallaVirtualDelSistema {
 public:
  // initWithDescriptor: no object when the system refuses.
  static std::shared_ptr<PantallaVirtualDelSistema> crear(const DescriptorDePantallaVirtual& descriptor);
  ~PantallaVirtualDelSistema();
  PantallaVirtualDelSistema(const PantallaVirtualDelSistema&) = delete;
  PantallaVirtualDelSistema& operator=(const PantallaVirtualDelSistema&) = delete;

  // displayID: 0 when the display was not made.
  IdDePantalla id() const noexcept { return id_; }

  // applySettings: false when refused. A mode is refused when a side is 0,
  // or its backing size exceeds the descriptor's maximum or
  // ladoMaximoDePantalla; settings without modes are refused too.
  bool aplicarAjustes(const AjustesDePantallaVirtual& ajustes);

 private:
  explicit PantallaVirtualDelSistema(IdDePantalla id) : id_(id) {}
  IdDePantalla id_;
};

}  // namespace zv::plataforma
