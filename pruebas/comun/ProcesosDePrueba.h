#pragma once
// Support for tests that run real programs: environments, waiting with a
// limit, and reading a process's state from /proc.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Plataforma/Procesos/ProcesoHijo.h"

extern char** environ;

namespace zv::pruebas {

// This process's environment with some variables replaced or added.
inline std::map<std::string, std::string> entornoCon(const std::map<std::string, std::string>& cambios) {
  std::map<std::string, std::string> e;
  for (char** v = environ; *v; ++v) {
    std::string par(*v);
    const auto igual = par.find('=');
    if (igual != std::string::npos) e[par.substr(0, igual)] = par.substr(igual + 1);
  }
  for (const auto& [clave, valor] : cambios) e[clave] = valor;
  return e;
}

// Whether a program of that name is on the PATH (a test peer or tool a
// test skips without).
inline bool hayPrograma(const char* nombre) {
  const char* ruta = std::getenv("PATH");
  std::stringstream s(ruta ? ruta : "");
  for (std::string carpeta; std::getline(s, carpeta, ':');)
    if (::access((std::filesystem::path(carpeta) / nombre).c_str(), X_OK) == 0) return true;
  return false;
}

// Polls `condicion` every 5 ms until it holds or `limite` passes.
template <class F>
bool esperarHasta(F&& condicion, std::chrono::milliseconds limite = std::chrono::seconds(10)) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!condicion()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// How `proceso` ended, waiting at most `limite`; past it the child is killed
// and the answer is absent.
inline std::optional<plataforma::Terminacion> esperarFin(plataforma::ProcesoHijo& proceso,
                                                         std::chrono::milliseconds limite = std::chrono::seconds(10)) {
  if (esperarHasta([&] { return !proceso.corriendo(); }, limite)) return proceso.terminacion();
  ::kill(proceso.idDelProceso(), SIGKILL);
  proceso.esperar();
  return std::nullopt;
}

// Whether a process of that number exists (also as a zombie).
inline bool existe(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// The system call a process or thread is blocked in, as the kernel records
// it (/proc/<pid>/syscall, /proc/self/task/<tid>/syscall): its number on this
// platform and its first argument; absent while it runs or cannot be read.
struct LlamadaEnCurso {
  long numero;
  std::uintptr_t primerArgumento;
};
inline std::optional<LlamadaEnCurso> llamadaEnCurso(const std::filesystem::path& archivo) {
  std::ifstream f(archivo);
  long numero = -1;
  std::string argumento;
  if (!(f >> numero >> argumento) || numero < 0) return std::nullopt;
  return LlamadaEnCurso{numero, static_cast<std::uintptr_t>(std::strtoull(argumento.c_str(), nullptr, 16))};
}

// A line of /proc/<pid>/status ("SigBlk", "Threads", ...), without its name.
inline std::optional<std::string> estadoDeProceso(pid_t pid, const std::string& campo) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string linea;
  while (std::getline(f, linea)) {
    if (linea.rfind(campo + ":", 0) == 0) {
      auto valor = linea.substr(campo.size() + 1);
      valor.erase(0, valor.find_first_not_of(" \t"));
      return valor;
    }
  }
  return std::nullopt;
}

// A process's resident memory in MiB (VmRSS); 0 when it cannot be read.
inline double residenteMiB(pid_t pid = ::getpid()) {
  const auto valor = estadoDeProceso(pid, "VmRSS");
  return valor ? std::stod(*valor) / 1024 : 0;
}

// A process's soft limit of descriptors as /proc/<pid>/limits writes it
// ("unlimited", or a number); empty when it cannot be read.
inline std::string limiteBlandoDeDescriptores(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/limits");
  const std::string campo = "Max open files";
  for (std::string linea; std::getline(f, linea);) {
    if (linea.rfind(campo, 0) != 0) continue;
    std::istringstream valores(linea.substr(campo.size()));
    std::string blando;
    valores >> blando;
    return blando;
  }
  return "";
}

// A process's threads; 0 when it cannot be read.
inline long hilosDe(pid_t pid) {
  const auto valor = estadoDeProceso(pid, "Threads");
  return valor ? std::stol(*valor) : 0;
}

// The fields of /proc/<pid>/stat from the state (the third) on: they come
// after the command's name, which may hold blanks and parentheses. Empty
// when it cannot be read.
inline std::vector<std::string> camposDeStat(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  const std::string todo((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> campos;
  const auto cierre = todo.rfind(')');
  if (cierre == std::string::npos) return campos;
  std::istringstream s(todo.substr(cierre + 1));
  for (std::string c; s >> c;) campos.push_back(c);
  return campos;
}

// The state letter ('R', 'S', 'T', 'Z', ...); '?' when it cannot be read.
inline char letraDeEstado(pid_t pid) {
  const auto campos = camposDeStat(pid);
  return campos.empty() || campos[0].empty() ? '?' : campos[0][0];
}

// User and system CPU the process has used so far, in seconds.
inline double segundosDeCPU(pid_t pid) {
  const auto campos = camposDeStat(pid);
  // utime and stime: fields 14 and 15.
  if (campos.size() < 13) return 0;
  return (std::stod(campos[11]) + std::stod(campos[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The numbers of the process's open descriptors, lowest first; the
// listing's own is not one of them.
inline std::vector<int> descriptoresAbiertos(pid_t pid = ::getpid()) {
  std::vector<int> numeros;
  DIR* lista = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!lista) return numeros;
  while (const dirent* e = ::readdir(lista)) {
    if (e->d_name[0] == '.') continue;
    const int n = std::atoi(e->d_name);
    if (pid != ::getpid() || n != ::dirfd(lista)) numeros.push_back(n);
  }
  ::closedir(lista);
  std::ranges::sort(numeros);
  return numeros;
}

// The lowest descriptor number the process has free: with its limit there,
// every number under the limit is taken, as once a process has grown to it.
inline int primerDescriptorLibre(pid_t pid = ::getpid()) {
  int libre = 0;
  for (const int n : descriptoresAbiertos(pid)) {
    if (n != libre) break;
    ++libre;
  }
  return libre;
}

// Shell code that appends the shell's own lines of /proc/$$/status whose
// names match `patron` (a case pattern such as "SigBlk*|SigIgn*") to
// `destino`. The shell reads them itself: while it forks a command it blocks
// every signal for a moment, which a forked reader could catch.
inline std::string guionDeEstadoPropio(const std::string& patron, const std::string& destino) {
  return "while read -r l; do case \"$l\" in " + patron + ") echo \"$l\" >> " + destino +
         ";; esac; done < /proc/$$/status\n";
}

// Whether `senal` is in the process's blocked mask.
inline bool senalBloqueada(pid_t pid, int senal) {
  auto mascara = estadoDeProceso(pid, "SigBlk");
  if (!mascara) return false;
  return (std::stoull(*mascara, nullptr, 16) >> (senal - 1)) & 1;
}

// Copies an executable to `destino`, making the folders on the way.
inline void copiarEjecutable(const std::filesystem::path& origen, const std::filesystem::path& destino) {
  std::filesystem::create_directories(destino.parent_path());
  std::filesystem::copy_file(origen, destino, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(destino, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec);
}

// Writes a shell script and makes it executable.
inline void escribirGuion(const std::filesystem::path& ruta, const std::string& cuerpo) {
  std::filesystem::create_directories(ruta.parent_path());
  std::ofstream(ruta) << "#!/bin/sh\n" << cuerpo;
  std::filesystem::permissions(ruta, std::filesystem::perms::owner_all);
}

inline std::string leerTexto(const std::filesystem::path& ruta) {
  std::ifstream f(ruta);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Whether display `id` is switched on in the simulated Mac's state that
// processes share through a file (ZV_ESTADO_DE_PANTALLAS); absent while the
// file does not say.
inline std::optional<bool> pantallaHabilitada(const std::filesystem::path& estado, int id) {
  auto j = nlohmann::json::parse(leerTexto(estado), nullptr, false);
  if (j.is_discarded() || !j.contains("pantallas")) return std::nullopt;
  for (const auto& p : j["pantallas"])
    if (p.value("id", 0) == id) return p.value("habilitada", true);
  return std::nullopt;
}

}  // namespace zv::pruebas
