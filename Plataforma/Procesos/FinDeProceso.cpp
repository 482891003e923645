#include "Plataforma/Procesos/FinDeProceso.h"

#include <signal.h>

#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "Plataforma/Procesos/DescriptorVigilado.h"
#include "Plataforma/Procesos/Pidfd.h"

namespace zv::plataforma {
namespace {
std::atomic<bool> sinPidfd{false};
}  // namespace

bool procesoExiste(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The fallback: a chain of timers, cut when the source is dropped.
struct FuenteDeFinDeProceso::Sondeo : std::enable_shared_from_this<Sondeo> {
  Sondeo(pid_t p, Ejecutor e, std::function<void()> f) : pid(p), ejecutor(std::move(e)), alTerminar(std::move(f)) {}

  void programar() {
    std::lock_guard bloqueo(candado);
    if (detenido) return;
    id = Reloj::programarEn(intervaloSinPidfd, ejecutor, [yo = weak_from_this()] {
      if (auto s = yo.lock()) s->probar();
    });
  }

  void probar() {
    if (procesoExiste(pid)) {
      programar();
    } else {
      avisar();
    }
  }

  void avisar() {
    {
      std::lock_guard bloqueo(candado);
      if (detenido) return;
      detenido = true;
    }
    alTerminar();
  }

  void detener() {
    std::lock_guard bloqueo(candado);
    detenido = true;
    Reloj::cancelar(id);
  }

  const pid_t pid;
  const Ejecutor ejecutor;
  const std::function<void()> alTerminar;
  std::mutex candado;
  bool detenido = false;
  IdTemporizador id = 0;
};

FuenteDeFinDeProceso::FuenteDeFinDeProceso(pid_t pid, Ejecutor ejecutor, std::function<void()> alTerminar) {
  // 0 and below name process groups or every process, never one process.
  if (pid <= 0) throw std::invalid_argument("FuenteDeFinDeProceso: identificador de proceso no válido");
  const int fd = sinPidfd ? (errno = ENOSYS, -1) : abrirPidfd(pid);
  if (fd >= 0) {
    // A pidfd reads ready once the process has ended, reaped or not.
    vigilado_ = std::make_unique<DescriptorVigilado>(fd, std::move(ejecutor), [f = std::move(alTerminar)] {
      f();
      return false;
    });
  } else if (errno == ESRCH) {
    // Already gone: told at once, like a source whose process has ended.
    sondeo_ = std::make_shared<Sondeo>(pid, std::move(ejecutor), std::move(alTerminar));
    asio::post(sondeo_->ejecutor, [s = std::weak_ptr(sondeo_)] {
      if (auto fuerte = s.lock()) fuerte->avisar();
    });
  } else if (errno == ENOSYS) {
    sondeo_ = std::make_shared<Sondeo>(pid, std::move(ejecutor), std::move(alTerminar));
    sondeo_->programar();
  } else {
    throw std::system_error(errno, std::generic_category(), "pidfd_open");
  }
}

FuenteDeFinDeProceso::~FuenteDeFinDeProceso() {
  if (sondeo_) sondeo_->detener();
}

void FuenteDeFinDeProceso::simularSinPidfd(bool simular) { sinPidfd = simular; }

}  // namespace zv::plataforma
