/*
 * Keeps a channel's state, buffered amount, close requests and sent messages in memory. Plain
 * values are atomics, while the observer pointer and both send lists share one mutex.
 * Notifications run on the calling thread after that mutex is released, so an observer may send or
 * unregister from inside its callback.
 */
#pragma once
// A data channel without a peer connection: the test sets its state and
// buffered amount, plays WebRTC's notifications to the registered observer
// and reads what was sent.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "api/make_ref_counted.h"

namespace zv::pruebas {

class CanalFalso : public webrtc::DataChannelInterface {
 public:
  // make_ref_counted supplies the reference counting that this class leaves abstract.
  static rtc::scoped_refptr<CanalFalso> crear(std::string etiqueta = "control") {
    return rtc::make_ref_counted<CanalFalso>(std::move(etiqueta));
  }
  explicit CanalFalso(std::string etiqueta) : etiqueta_(std::move(etiqueta)) {}

  // --- What the test drives --------------------------------------------------
  void fijarEstado(DataState e) { estado_ = e; }
  // Sets the state and tells the observer, as WebRTC does.
  void cambiarEstado(DataState e) {
    // Stored before notifying, because OnStateChange carries no state and the observer has to read
    // it back.
    estado_ = e;
    if (auto* o = observador()) o->OnStateChange();
  }
  void fijarColchon(std::uint64_t bytes) { colchon_ = bytes; }
  void recibir(const std::vector<std::uint8_t>& bytes, bool binario = true) {
    // The state is not consulted, so a message arrives even while connecting; with no observer it
    // is dropped.
    if (auto* o = observador())
      o->OnMessage(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), binario));
  }
  std::vector<std::vector<std::uint8_t>> enviados() const {
    std::lock_guard bloqueo(candado_);
    return enviados_;
  }
  std::vector<bool> binarios() const {
    std::lock_guard bloqueo(candado_);
    return binarios_;
  }
  webrtc::DataChannelObserver* observador() const {
    std::lock_guard bloqueo(candado_);
    return observador_;
  }
  int cierresPedidos() const { return cierres_; }
  // How often the buffered amount was read.
  int consultasDelColchon() const { return consultas_; }

  // --- webrtc::DataChannelInterface ------------------------------------------
  void RegisterObserver(webrtc::DataChannelObserver* o) override {
    std::lock_guard bloqueo(candado_);
    observador_ = o;
  }
  void UnregisterObserver() override {
    std::lock_guard bloqueo(candado_);
    observador_ = nullptr;
  }
  std::string label() const override { return etiqueta_; }
  bool reliable() const override { return true; }
  int id() const override { return 1; }
  DataState state() const override { return estado_; }
  uint32_t messages_sent() const override { return 0; }
  uint64_t bytes_sent() const override { return 0; }
  uint32_t messages_received() const override { return 0; }
  uint64_t bytes_received() const override { return 0; }
  uint64_t buffered_amount() const override {
    ++consultas_;
    return colchon_;
  }
  // Only counts the request: the state stays as it was until the test changes it.
  void Close() override { ++cierres_; }
  bool Send(const webrtc::DataBuffer& b) override {
    std::lock_guard bloqueo(candado_);
    // Recorded whatever the state: a Send while still kConnecting returns false, yet adds an entry
    // here. The buffered amount does not grow.
    enviados_.emplace_back(b.data.cdata(), b.data.cdata() + b.data.size());
    binarios_.push_back(b.binary);
    return estado_ == kOpen;
  }

 private:
  const std::string etiqueta_;
  std::atomic<DataState> estado_{kConnecting};
  std::atomic<std::uint64_t> colchon_{0};
  std::atomic<int> cierres_{0};
  mutable std::atomic<int> consultas_{0};
  mutable std::mutex candado_;
  webrtc::DataChannelObserver* observador_ = nullptr;
  std::vector<std::vector<std::uint8_t>> enviados_;
  // Entry i is the binary flag of enviados_[i]; both are appended under one lock.
  std::vector<bool> binarios_;
};

}  // namespace zv::pruebas
