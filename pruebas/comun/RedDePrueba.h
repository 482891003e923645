#pragma once
// Networks for WebRTC tests: candidates are gathered on 127.0.0.1 only, so
// no test traffic goes to any other address.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Nucleo/Red/ConexionWebRTC.h"
#include "Nucleo/Red/MotorWebRTC.h"
#include "rtc_base/fake_network.h"
#include "rtc_base/network.h"
#include "rtc_base/socket_address.h"
#include "rtc_base/thread.h"

namespace zv::pruebas {

inline std::unique_ptr<rtc::NetworkManager> redDeLoopback() {
  auto red = std::make_unique<rtc::FakeNetworkManager>();
  red->AddInterface(rtc::SocketAddress("127.0.0.1", 0), "lo", rtc::ADAPTER_TYPE_LOOPBACK);
  return red;
}

// Loopback, and the network thread that asked for it first.
class RedDeLoopbackConHilo final : public rtc::FakeNetworkManager {
 public:
  RedDeLoopbackConHilo() { AddInterface(rtc::SocketAddress("127.0.0.1", 0), "lo", rtc::ADAPTER_TYPE_LOOPBACK); }
  void StartUpdating() override {
    rtc::Thread* nada = nullptr;
    hilo_.compare_exchange_strong(nada, rtc::Thread::Current());
    FakeNetworkManager::StartUpdating();
  }
  rtc::Thread* hilo() const { return hilo_.load(); }

 private:
  std::atomic<rtc::Thread*> hilo_{nullptr};
};

// Loopback for every factory of the process, and the two process-wide
// factories made at once, the viewer's last, so that its network is known
// whichever test of the process reaches a factory first. Every test helper
// calls this before it touches a process-wide factory.
struct RedesDePrueba {
  // False when some factory was made before (it would gather everywhere).
  bool soloLoopback = false;
  // Null when the viewer factory was made before (then a viewer cannot vanish).
  RedDeLoopbackConHilo* delVisor = nullptr;
};

inline const RedesDePrueba& redesDePrueba() {
  static const RedesDePrueba redes = [] {
    static std::mutex candado;
    static std::vector<RedDeLoopbackConHilo*> hechas;
    RedesDePrueba r;
    r.soloLoopback = MotorWebRTC::fijarRed([]() -> std::unique_ptr<rtc::NetworkManager> {
      auto red = std::make_unique<RedDeLoopbackConHilo>();
      std::lock_guard bloqueo(candado);
      hechas.push_back(red.get());
      return red;
    });
    ConexionWebRTC::fabricaDelAnfitrion();
    std::size_t antes;
    {
      std::lock_guard bloqueo(candado);
      antes = hechas.size();
    }
    ConexionWebRTC::fabricaDelVisor();
    std::lock_guard bloqueo(candado);
    if (hechas.size() > antes) r.delVisor = hechas[antes];
    return r;
  }();
  return redes;
}

inline bool instalarRedDeLoopback() { return redesDePrueba().soloLoopback; }
inline RedDeLoopbackConHilo* redDelVisor() { return redesDePrueba().delVisor; }

// A network manager that never reports any network: gathering starts and
// never completes.
class RedMuda final : public rtc::NetworkManagerBase {
 public:
  void StartUpdating() override {}
  void StopUpdating() override {}
};

// A factory of its own on loopback, with WebRTC's silent audio device and
// no video unless given.
inline std::unique_ptr<MotorWebRTC> motorDePrueba(MotorWebRTC::Partes partes = {}) {
  ConexionWebRTC::registrarMotor();
  if (!partes.red) partes.red = redDeLoopback();
  return std::make_unique<MotorWebRTC>(std::move(partes));
}

}  // namespace zv::pruebas
