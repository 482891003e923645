/*
 * Signals are blocked first and then collected by ordinary code, either by a thread waiting in
 * sigwait or by a callback fed from a signalfd.
 */
#include "Plataforma/Procesos/Senales.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Plataforma/Procesos/DescriptorVigilado.h"

namespace zv::plataforma {
namespace {
sigset_t senalesDeFin() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  return s;
}
}  // namespace

void bloquearSenalesDeFin() {
  auto s = senalesDeFin();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

int esperarSenalDeFin() {
  auto s = senalesDeFin();
  int senal = 0;
  // sigwait returns its error number directly; `senal` is valid only after a 0, so any other
  // result waits again.
  while (sigwait(&s, &senal) != 0) {
  }
  return senal;
}

FuenteDeSenales::FuenteDeSenales(std::initializer_list<int> senales, Ejecutor ejecutor,
                                 std::function<void(int)> alRecibir) {
  sigset_t conjunto;
  sigemptyset(&conjunto);
  for (int s : senales) sigaddset(&conjunto, s);
  pthread_sigmask(SIG_BLOCK, &conjunto, nullptr);
  const int fd = ::signalfd(-1, &conjunto, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  vigilado_ = std::make_unique<DescriptorVigilado>(fd, std::move(ejecutor), [fd, alRecibir = std::move(alRecibir)] {
    signalfd_siginfo info;
    // Drains what is pending until the non-blocking read fails; a SIGINT raised twice before a
    // read arrives once.
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      alRecibir(static_cast<int>(info.ssi_signo));
    }
    return true;
  });
}

// Defaulted here because unique_ptr needs the complete DescriptorVigilado to delete it.
FuenteDeSenales::~FuenteDeSenales() = default;

}  // namespace zv::plataforma
