#pragma once
// Private Linux namespaces for tests that need a network or mounts of their
// own: the test process runs the current test again inside new network
// and/or mount namespaces (so nothing reaches the machine's own network or
// file systems), and the copy inside shapes its links (loopback, veth pairs,
// tap and tun devices, addresses, routes) or mounts a small tmpfs. Tests are
// skipped with a message where the machine does not allow namespaces.
//
//   TEST(X, Y) {
//     if (!pruebas::dentroDelEspacio()) return pruebas::correrEnEspacio({.programas = {"ip"}});
//     ... the test itself, inside ...
//   }

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zv::pruebas {

// What `orden` writes; `estado` gets its wait status, or -1 when it could
// not be started.
inline std::string salidaDe(const std::string& orden, int* estado = nullptr) {
  std::string salida;
  int terminado = -1;
  if (FILE* f = ::popen(orden.c_str(), "r")) {
    std::array<char, 4096> b;
    while (std::size_t n = std::fread(b.data(), 1, b.size(), f)) salida.append(b.data(), n);
    terminado = ::pclose(f);
  }
  if (estado) *estado = terminado;
  return salida;
}

// Runs a shell command quietly; true when it succeeded.
inline bool ejecutar(const std::string& orden) { return std::system((orden + " >/dev/null 2>&1").c_str()) == 0; }

struct EspacioPrivado {
  bool red = true;      // a network namespace: only a down loopback at first
  bool montaje = true;  // a mount namespace with private propagation
  // Commands the test needs inside; it is skipped when one is missing.
  std::vector<std::string> programas;
};

inline constexpr const char* variableDelEspacio = "ZV_PRUEBA_EN_ESPACIO_PRIVADO";

// True in the copy of the test process that runs inside the namespaces.
inline bool dentroDelEspacio() { return std::getenv(variableDelEspacio) != nullptr; }

// Runs the current test again inside new namespaces and fails here when it
// fails there; skips when the machine does not allow them.
inline void correrEnEspacio(const EspacioPrivado& espacio = {}) {
  for (const auto& p : espacio.programas) {
    if (!ejecutar("command -v '" + p + "'")) GTEST_SKIP() << "falta " << p << " (scripts/preparar.sh lo instala)";
  }
  std::string unshare = "unshare";
  if (espacio.red) unshare += " --net";
  if (espacio.montaje) unshare += " --mount --propagation private";
  if (!ejecutar(unshare + " true"))
    GTEST_SKIP() << "este sistema no permite crear espacios de nombres (" << unshare << ")";

  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::array<char, 4096> exe{};
  const auto n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  ASSERT_GT(n, 0);
  const std::string orden = std::string(variableDelEspacio) + "=1 timeout 120 " + unshare + " '" +
                            std::string(exe.data(), static_cast<std::size_t>(n)) + "' --gtest_filter='" +
                            info->test_suite_name() + "." + info->name() + "' 2>&1";
  int estado = -1;
  const auto salida = salidaDe(orden, &estado);
  ASSERT_NE(estado, -1) << "no se pudo lanzar: " << orden;
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << salida;
}

// Shaping the links of a private network namespace (inside it only).
namespace RedPrivada {

inline bool subirLoopback() { return ejecutar("ip link set lo up multicast on"); }
// Two linked virtual Ethernet ends; each is an interface of its own.
inline bool crearParVeth(const std::string& a, const std::string& b) {
  return ejecutar("ip link add '" + a + "' type veth peer name '" + b + "'");
}
// A named tap ("tap") or tun ("tun") device.
inline bool crearTunTap(const std::string& nombre, const std::string& modo) {
  return ejecutar("ip tuntap add dev '" + nombre + "' mode " + modo);
}
// An address with its prefix ("10.9.0.1/24"); IPv4 gets the broadcast
// address the prefix implies.
inline bool agregarDireccion(const std::string& interfaz, const std::string& conPrefijo) {
  const bool v4 = conPrefijo.find(':') == std::string::npos;
  return ejecutar("ip addr add " + conPrefijo + (v4 ? " brd +" : "") + " dev '" + interfaz + "'");
}
inline bool subir(const std::string& interfaz) { return ejecutar("ip link set '" + interfaz + "' up"); }
inline bool bajar(const std::string& interfaz) { return ejecutar("ip link set '" + interfaz + "' down"); }
inline bool rutaPorDefecto(const std::string& interfaz) {
  return ejecutar("ip route add default dev '" + interfaz + "'");
}

}  // namespace RedPrivada

// A tmpfs of `bytes` at `carpeta` (inside a mount namespace only).
inline bool montarTmpfs(const std::filesystem::path& carpeta, std::size_t bytes) {
  return ejecutar("mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs '" + carpeta.string() + "'");
}

}  // namespace zv::pruebas
