#pragma once
// Networks for WebRTC tests: candidates are gathered on 127.0.0.1 only, so
// no test traffic goes to any other address.

#include <memory>
#include <utility>

#include "Nucleo/Red/ConexionWebRTC.h"
#include "Nucleo/Red/MotorWebRTC.h"
#include "rtc_base/fake_network.h"
#include "rtc_base/network.h"
#include "rtc_base/socket_address.h"

namespace zv::pruebas {

inline std::unique_ptr<rtc::NetworkManager> redDeLoopback() {
  auto red = std::make_unique<rtc::FakeNetworkManager>();
  red->AddInterface(rtc::SocketAddress("127.0.0.1", 0), "lo", rtc::ADAPTER_TYPE_LOOPBACK);
  return red;
}

// For every factory of the process, the process-wide ones included. False
// when some factory was made before (it would gather everywhere).
inline bool instalarRedDeLoopback() {
  static const bool instalada = MotorWebRTC::fijarRed(redDeLoopback);
  return instalada;
}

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
