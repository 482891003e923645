#pragma once
// Internal to the display stand-in: the simulated machine's state, its
// lock, and the changes its facilities share. Nothing outside
// Plataforma/Pantallas includes this.
//
// Every change runs under one lock (an Acceso) and collects what it must
// tell: reconfiguration notices (posted to the main executor), content
// changes (to the capture's observers) and whether the state file must be
// written. All of that happens when the Acceso ends, after the lock is
// released, so no callback ever runs under it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "Plataforma/Pantallas/AvisosDePantallas.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"
#include "Plataforma/Pantallas/SimulacionDePantallas.h"

namespace zv::plataforma::detalle {

struct ImagenDePantalla {
  std::shared_mutex candado;
  std::shared_ptr<BuferDePixeles> pixeles;
  std::uint32_t semilla = 0;  // chooses the desktop's colours
};

struct ModoOfrecido {
  ModoDePantalla modo;
  bool duplicado = false;  // a 1× mode sharing its points with a HiDPI one
};

struct VirtualEnMaquina {
  DescriptorDePantallaVirtual descriptor;
  std::optional<AjustesDePantallaVirtual> ajustes;
  bool enCamino = false;  // coming online
};

struct PantallaEnMaquina {
  IdDePantalla id = ningunaPantalla;
  std::uint32_t fabricante = 0;
  std::uint32_t modelo = 0;
  std::uint32_t serie = 0;
  std::optional<std::string> uuid;
  bool integrada = false;
  Punto origen;
  ModoDePantalla modo;
  std::vector<ModoOfrecido> modos;
  std::optional<std::vector<ModoDePantalla>> modosImpuestos;
  int consultasVacias = 0;  // < 0: every fetch of the mode list is empty
  bool enLinea = true;
  bool habilitada = true;
  IdDePantalla espejoDe = ningunaPantalla;
  std::optional<VirtualEnMaquina> virtual_;
  // Bumped to void a delayed mode change, or a delayed leave or return.
  std::uint64_t turnoDelModo = 0;
  std::uint64_t turnoDeLinea = 0;
  std::shared_ptr<ImagenDePantalla> imagen = std::make_shared<ImagenDePantalla>();

  bool activa() const noexcept { return enLinea && habilitada && espejoDe == ningunaPantalla; }
};

struct Fallo {
  int veces = 0;
  int saltar = 0;
  EstadoCG codigo = errorCG::fallo;
};

struct Aviso {
  FuncionDeReconfiguracion funcion;
  void* datos;
  bool operator==(const Aviso&) const = default;
};

struct Maquina {
  std::vector<PantallaEnMaquina> pantallas;
  IdDePantalla principal = SimulacionDePantallas::integrada;
  RetardosDePantallas retardos;
  std::array<Fallo, static_cast<std::size_t>(PasoDePantallas::cantidad)> fallos{};
  bool funcionParaHabilitar = true;
  std::vector<RegistroDeConfiguracion> configuraciones;

  PantallaEnMaquina* buscar(IdDePantalla id);
  const PantallaEnMaquina* buscar(IdDePantalla id) const;
  // Global points: the origin and the mode's points; a mirror has its
  // master's.
  Rectangulo limites(const PantallaEnMaquina& p) const;
  // The ids in list order (main first) of the displays that pass `filtro`.
  std::vector<IdDePantalla> lista(bool soloActivas) const;
  // The right edge of the rightmost active display other than `excepto`.
  double bordeDerecho(IdDePantalla excepto) const;
  // Consumes one use of `paso`: the failure code, or absent.
  std::optional<EstadoCG> debeFallar(PasoDePantallas paso);
};

// What a change tells once the lock is released.
struct Salida {
  std::vector<std::pair<IdDePantalla, BanderasDeCambio>> cambios;
  std::vector<CambioDeContenido> contenido;
  bool guardar = false;
  void cambio(IdDePantalla id, BanderasDeCambio banderas);
};

// The machine under its lock; when it ends, what was collected is sent.
class Acceso {
 public:
  Acceso();
  ~Acceso();
  Acceso(const Acceso&) = delete;
  Acceso& operator=(const Acceso&) = delete;

  Maquina& m;
  Salida salida;
  std::uint64_t epoca() const;

 private:
  std::unique_lock<std::mutex> bloqueo_;
};

// Runs `f` under the lock after `espera` (at once, under `a`, for zero),
// unless the machine was reset meanwhile.
void programar(Acceso& a, Duracion espera, std::function<void(Acceso&)> f);

// --- Changes, all with the lock held ---------------------------------------
// Makes the mode the one in force: new picture, notices, content change.
void ponerModo(Acceso& a, PantallaEnMaquina& p, const ModoDePantalla& modo);
// Sets the mode after the configured delay (never, when it has none).
void programarModo(Acceso& a, IdDePantalla id, const ModoDePantalla& modo);
// Online at the right of the rightmost active display.
void ponerEnLinea(Acceso& a, PantallaEnMaquina& p);
// Leaves the online list; mirrors of it stop mirroring.
void sacarDeLinea(Acceso& a, PantallaEnMaquina& p);
// Erases a display the machine knows.
void borrar(Acceso& a, IdDePantalla id);
// Makes sure the main display is active and at the origin.
void elegirPrincipal(Acceso& a);
// The modes a display lists (a test's imposed list, or its own offer).
std::vector<ModoDePantalla> modosDe(const PantallaEnMaquina& p, bool conDuplicados);
// What a display with this mode offers by default.
std::vector<ModoOfrecido> ofertaDe(const ModoDePantalla& modo, const std::vector<ModoDePantalla>& modos);
bool modoAdmitido(const ModoDePantalla& modo);

// The content observers and the notices (no lock held).
std::uint64_t agregarObservador(ContenidoDePantallas::Observador o);
void quitarObservador(std::uint64_t id);
void avisarContenido(const std::vector<CambioDeContenido>& cambios);
EstadoCG registrarAviso(const Aviso& aviso);
EstadoCG quitarAviso(const Aviso& aviso);

// Back to the default machine (or the state file's), with the lock held.
void restablecer(Acceso& a);
// Virtual display objects alive.
int& virtualesVivas(Acceso& a);
IdDePantalla nuevoId(Acceso& a);

}  // namespace zv::plataforma::detalle
