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
#include <vector>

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

// What /proc/<pid>/stat says of a process: its state letter, the kernel's
// flags and the tick it started at (which tells a process from a later one
// that got its id).
struct Estado {
  char letra = '?';
  unsigned long banderas = 0;
  unsigned long long inicio = 0;
};

std::optional<Estado> leerEstado(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string linea;
  if (!std::getline(f, linea)) return std::nullopt;
  // The command name may hold blanks and parentheses: the fields after it
  // start behind the last ')', with the state, the third field, first.
  const auto cierre = linea.rfind(')');
  if (cierre == std::string::npos) return std::nullopt;
  std::istringstream campos(linea.substr(cierre + 1));
  std::vector<std::string> v;
  for (std::string campo; v.size() < 20 && campos >> campo;) v.push_back(campo);
  if (v.size() < 20 || v[0].size() != 1) return std::nullopt;
  Estado e{.letra = v[0][0]};
  const auto numero = [](const std::string& t, auto& valor) {
    const auto [fin, error] = std::from_chars(t.data(), t.data() + t.size(), valor);
    return error == std::errc() && fin == t.data() + t.size();
  };
  if (!numero(v[6], e.banderas) || !numero(v[19], e.inicio)) return std::nullopt;
  return e;
}

// A process that runs a program of its own: not a child between its fork
// and its exec (which still shows its parent's executable), not one on its
// way out, not a zombie.
bool enMarcha(const Estado& e) {
  constexpr unsigned long pfSaliendo = 0x4;
  constexpr unsigned long pfForkSinExec = 0x40;
  return (e.banderas & (pfSaliendo | pfForkSinExec)) == 0 && e.letra != 'Z' && e.letra != 'X' && e.letra != 'x';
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
    if (ejecutableDelProceso(pid) != ejecutable) continue;
    // The state is read before the executable and again after it: a child
    // may run its exec, end or be replaced by a new process of the same id
    // between two reads. A process that had run a program before the
    // executable was read, and is the same one after, ran that executable.
    const auto antes = leerEstado(pid);
    if (!antes || !enMarcha(*antes) || ejecutableDelProceso(pid) != ejecutable) continue;
    const auto despues = leerEstado(pid);
    if (despues && enMarcha(*despues) && despues->inicio == antes->inicio) r.push_back(pid);
  }
  return r;
}

}  // namespace zv::plataforma
