#pragma once
// The process list (proc_listallpids, proc_pidpath), read from /proc.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace zv::plataforma {

// proc_listallpids. Without a buffer: how many processes there are. With
// one of `bytes` bytes: fills it with at most bytes / sizeof(int) process
// ids and answers how many it wrote. -1 when the list cannot be read.
int listarTodosLosProcesos(int* ids, int bytes);

// proc_pidpath: the path of the process's executable, followed by a zero
// byte when there is room; answers its length, or 0 when it cannot be read
// (another user's process, a kernel thread, a process that has gone, a path
// longer than the buffer). The path of an executable that was deleted or
// replaced while it ran ends in " (deleted)".
int rutaDelProceso(int pid, char* bufer, std::uint32_t tamano);

// The same, for code that needs no C shapes.
std::vector<pid_t> idsDeProcesos();
std::optional<std::filesystem::path> ejecutableDelProceso(pid_t pid);

// The processes running `ejecutable`. A child between its fork and its exec
// still shows its parent's executable; it is left out, so a program that is
// starting another is counted once, even when the child runs its exec or
// ends while it is being looked at. A process on its way out is not
// counted either.
std::vector<pid_t> procesosDelEjecutable(const std::filesystem::path& ejecutable);

}  // namespace zv::plataforma
