#pragma once
// How many descriptors the process may hold. A Mac starts an application
// with a soft limit of 256 under a hard one it may raise it to; Linux
// mostly with 1,024 under a higher hard one. Nothing in the process waits
// on descriptors with select(), so a number past 1,024 is no trouble.
// Any thread.

#include <cstdint>

namespace zv::plataforma {

// The soft limit in force.
std::uint64_t limiteDeDescriptores();

// Raises the soft limit to the hard one; the soft limit in force
// afterwards (the old one when the system refused).
std::uint64_t elevarLimiteDeDescriptores();

}  // namespace zv::plataforma
