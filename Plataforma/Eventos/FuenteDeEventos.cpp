#include "Plataforma/Eventos/FuenteDeEventos.h"

#include <atomic>

namespace zv::plataforma {
namespace {
std::atomic<int> fallosPendientes{0};

// Takes one pending failure, if any.
bool tomarFallo() {
  int n = fallosPendientes.load();
  while (n > 0 && !fallosPendientes.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}
}  // namespace

std::shared_ptr<FuenteDeEventos> FuenteDeEventos::crear(EstadoDeFuente estado) {
  if (tomarFallo()) return nullptr;
  return std::make_shared<FuenteDeEventos>(estado);
}

void FuenteDeEventos::fijarIntervaloDeSupresionLocal(double segundos) { intervalo_.store(segundos); }
double FuenteDeEventos::intervaloDeSupresionLocal() const { return intervalo_.load(); }
void FuenteDeEventos::fijarDatosDeUsuario(std::int64_t datos) { datos_.store(datos); }
std::int64_t FuenteDeEventos::datosDeUsuario() const { return datos_.load(); }

void FuenteDeEventos::fallarCreaciones(int n) { fallosPendientes.store(n < 0 ? 0 : n); }
void FuenteDeEventos::reiniciar() { fallosPendientes.store(0); }

}  // namespace zv::plataforma
