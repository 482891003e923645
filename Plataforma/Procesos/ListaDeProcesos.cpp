#include "Plataforma/Procesos/ListaDeProcesos.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace zv::plataforma {
namespace {

// A folder of /proc named by digits only is a process.
std::optional<pid_t> comoProceso(std::string_view nombre) {
  pid_t pid = 0;
  auto [fin, error] = std::from_chars(nombre.data(), nombre.data() + nombre.size(), pid);
  if (error != std::errc() || fin != nombre.data() + nombre.size() || pid <= 0 ||
      !std::all_of(nombre.begin(), nombre.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return pid;
}

std::optional<std::vector<pid_t>> leerProcesos() {
  DIR* d = ::opendir("/proc");
  if (!d) return std::nullopt;
  std::vector<pid_t> ids;
  while (auto* e = ::readdir(d)) {
    if (auto pid = comoProceso(e->d_name)) ids.push_back(*pid);
  }
  ::closedir(d);
  return ids;
}

// Whether the process was forked and has not run a program of its own yet
// (the kernel's PF_FORKNOEXEC, the ninth field of /proc/<pid>/stat).
bool sinExec(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string linea;
  if (!std::getline(f, linea)) return false;
  // The command name may hold blanks and parentheses: the fields after it
  // start behind the last ')'.
  const auto cierre = linea.rfind(')');
  if (cierre == std::string::npos) return false;
  std::istringstream campos(linea.substr(cierre + 1));
  std::string campo;
  for (int i = 0; i < 7 && campos >> campo; ++i) {
  }
  unsigned long banderas = 0;
  const auto [fin, error] = std::from_chars(campo.data(), campo.data() + campo.size(), banderas);
  constexpr unsigned long pfForkNoExec = 0x40;
  return error == std::errc() && (banderas & pfForkNoExec) != 0;
}

}  // namespace

int listarTodosLosProcesos(int* ids, int bytes) {
  auto lista = leerProcesos();
  if (!lista) return -1;
  if (!ids) return static_cast<int>(lista->size());
  const auto caben = static_cast<std::size_t>(std::max(bytes, 0)) / sizeof(int);
  const auto n = std::min(caben, lista->size());
  std::copy_n(lista->begin(), n, ids);
  return static_cast<int>(n);
}

int rutaDelProceso(int pid, char* bufer, std::uint32_t tamano) {
  if (pid <= 0 || !bufer || tamano == 0) return 0;
  const std::string enlace = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(enlace.c_str(), bufer, tamano);
  // A path that fills the buffer may have been cut.
  if (n <= 0 || static_cast<std::uint32_t>(n) >= tamano) return 0;
  bufer[n] = '\0';
  return static_cast<int>(n);
}

std::vector<pid_t> idsDeProcesos() { return leerProcesos().value_or(std::vector<pid_t>{}); }

std::optional<std::filesystem::path> ejecutableDelProceso(pid_t pid) {
  std::string bufer(4096, '\0');
  const int n = rutaDelProceso(pid, bufer.data(), static_cast<std::uint32_t>(bufer.size()));
  if (n <= 0) return std::nullopt;
  bufer.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(bufer);
}

std::vector<pid_t> procesosDelEjecutable(const std::filesystem::path& ejecutable) {
  std::vector<pid_t> r;
  for (pid_t pid : idsDeProcesos()) {
    if (ejecutableDelProceso(pid) == ejecutable && !sinExec(pid)) r.push_back(pid);
  }
  return r;
}

}  // namespace zv::plataforma
