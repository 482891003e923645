#pragma once
// pidfd_open(2), called directly: glibc 2.36's <sys/pidfd.h> declares it
// without C linkage, so C++ cannot link against it.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace zv::plataforma {

// A descriptor that reads ready once `pid` has ended; -1 with errno set
// (ESRCH: no such process; ENOSYS: a kernel without pidfds).
inline int abrirPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace zv::plataforma
