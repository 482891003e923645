#include "Plataforma/Procesos/Senales.h"

#include <pthread.h>
#include <signal.h>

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
  while (sigwait(&s, &senal) != 0) {
  }
  return senal;
}

}  // namespace zv::plataforma
