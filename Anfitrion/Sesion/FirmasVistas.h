#pragma once
// The signatures of the handshake records a server has taken, so that a
// record captured on the network and sent again is refused. A record can
// come back only while its time stamp still passes the check, so each is
// forgotten once it is older than that, and never before: at most
// `capacidad` are kept, and while that many may still come back a new
// record is not taken at all (only a peer that holds the code can fill the
// set). Each record costs a logarithmic step, however long a viewer talks.
//
// Not thread-safe: its owner holds a lock around it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <utility>

namespace zv {

class FirmasVistas {
 public:
  explicit FirmasVistas(std::size_t capacidad) : capacidad_(capacidad) {}

  // True the first time a record with this time stamp and signature is
  // seen, and it is then remembered; false for one seen before, for one
  // whose time stamp can no longer pass at `ahora` (it would be forgotten at
  // once, and so be new every time), and for any while the set is full.
  // `ahora` is the checker's time, the same reading its time check used,
  // both in seconds since 1970. A signature of any other length than 32
  // bytes is never first (no valid record has one).
  bool primeraVez(std::int64_t hora, std::span<const std::uint8_t> firma, std::int64_t ahora);
  // Remembers a record taken earlier (by an earlier run) for as long as it
  // could still pass, full or not: one dropped could be taken again.
  void recordar(std::int64_t hora, std::span<const std::uint8_t> firma, std::int64_t ahora);

  std::size_t cuantas() const noexcept { return porHora_.size(); }
  // Each remembered record, oldest time stamp first.
  template <class F>
  void paraCada(F&& f) const {
    for (const auto& [hora, firma] : porHora_) f(hora, std::span<const std::uint8_t>(firma));
  }

 private:
  using Firma = std::array<std::uint8_t, 32>;
  using Clave = std::pair<std::int64_t, Firma>;
  // Forgets what can no longer pass at `ahora`; the oldest time stamp that
  // still can.
  std::int64_t olvidarVencidas(std::int64_t ahora);

  std::size_t capacidad_;
  // Ordered by time stamp, so the ones to forget are at the front. A
  // replayed record carries the same time stamp as the original, which its
  // signature covers.
  std::set<Clave> porHora_;
};

}  // namespace zv
