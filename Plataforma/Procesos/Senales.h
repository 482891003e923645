#pragma once
// Termination signals (a dispatch source for SIGINT and SIGTERM).

namespace zv::plataforma {

// Blocks SIGINT and SIGTERM for every thread started after the call, so only
// esperarSenalDeFin() sees them. Call first thing in main.
void bloquearSenalesDeFin();
// Waits for SIGINT or SIGTERM and returns its number.
int esperarSenalDeFin();

}  // namespace zv::plataforma
