/*
 * Keeps the process's timers in one queue ordered by deadline and posts each one's work to its
 * executor when it falls due, measured on the system clocks or on a virtual time. In real time a
 * dedicated thread fires them; while a virtual clock is installed that thread only waits, and the
 * caller advancing the clock fires them. One mutex guards all the state, and work is posted after
 * it is released. Advancing alternates between firing one timer and waiting for the counted
 * executors to go idle, so it must not be called from counted work, which would wait for itself.
 */
#include "Plataforma/Concurrencia/Reloj.h"

#include <asio/post.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace zv::plataforma {
namespace {

struct Entrada {
  Ejecutor ejecutor;
  std::function<void()> trabajo;
};

// One ordered queue of timers. In real time a thread sleeps until the first
// deadline; in virtual time that thread idles and RelojVirtual::avanzar fires.
class Temporizadores {
 public:
  Temporizadores() : hilo_([this] { bucle(); }) {}

  ~Temporizadores() {
    {
      std::lock_guard bloqueo(candado_);
      fin_ = true;
    }
    cambio_.notify_all();
    hilo_.join();
  }

  Instante ahora() {
    std::lock_guard bloqueo(candado_);
    return virtual_ ? ahoraVirtual_ : std::chrono::steady_clock::now();
  }

  // Virtual dates are the date at installation plus the wall clock's own moves plus the virtual
  // time elapsed: installed at 12:00:00, advanced 5 s and moved back 1 h, it answers 11:00:05.
  Fecha fecha() {
    Fecha leida;
    std::function<void()> alLeer;
    {
      std::lock_guard bloqueo(candado_);
      if (!virtual_) return std::chrono::system_clock::now();
      leida = fechaAlInstalar_ + desfaseDeFecha_ +
              std::chrono::duration_cast<Fecha::duration>(ahoraVirtual_ - instanteAlInstalar_);
      alLeer = alLeerLaFecha_;
    }
    // Called on a copy and without the lock, because the hook may call moverFecha(), which takes
    // the same non-recursive mutex. Such a move shows from the next read on, since `leida` is
    // already fixed.
    if (alLeer) alLeer();
    return leida;
  }

  void moverFecha(Duracion d) {
    std::lock_guard bloqueo(candado_);
    desfaseDeFecha_ += std::chrono::duration_cast<Fecha::duration>(d);
  }

  void alLeerLaFecha(std::function<void()> f) {
    std::lock_guard bloqueo(candado_);
    alLeerLaFecha_ = std::move(f);
  }

  Duracion tiempoEncendido() {
    std::lock_guard bloqueo(candado_);
    if (virtual_) return ahoraVirtual_ - instanteAlInstalar_;
    return std::chrono::steady_clock::now().time_since_epoch();
  }

  // Ids start at 1, which leaves 0 free to mean "no timer". The id is also the second half of the
  // key, so timers with equal deadlines fire in the order they were armed.
  IdTemporizador programar(Instante cuando, Ejecutor ejecutor, std::function<void()> trabajo) {
    IdTemporizador id;
    {
      std::lock_guard bloqueo(candado_);
      id = ++ultimoId_;
      auto it = cola_.emplace(std::make_pair(cuando, id), Entrada{std::move(ejecutor), std::move(trabajo)});
      indice_.emplace(id, it->first);
    }
    // The new timer may be due before the one the thread is sleeping for, so the thread has to
    // look again.
    cambio_.notify_all();
    return id;
  }

  // False means the timer has already fired, was cancelled or was dropped with a virtual clock; if
  // it fired, its work may still be queued or running.
  bool cancelar(IdTemporizador id) {
    std::function<void()> descartado;  // destroyed outside the lock
    std::lock_guard bloqueo(candado_);
    auto it = indice_.find(id);
    if (it == indice_.end()) return false;
    auto e = cola_.find(it->second);
    descartado = std::move(e->second.trabajo);
    cola_.erase(e);
    indice_.erase(it);
    return true;
  }

  // Throws before changing anything, so a failed second installation leaves the first clock as it
  // was. Timers already queued stay and from now on wait for avanzar().
  void instalarVirtual() {
    std::lock_guard bloqueo(candado_);
    if (virtual_) throw std::logic_error("ya hay un reloj virtual");
    virtual_ = true;
    desfaseDeFecha_ = {};
    alLeerLaFecha_ = nullptr;
    instanteAlInstalar_ = std::chrono::steady_clock::now();
    ahoraVirtual_ = instanteAlInstalar_;
    fechaAlInstalar_ = std::chrono::system_clock::now();
  }

  void quitarVirtual() {
    std::multimap<std::pair<Instante, IdTemporizador>, Entrada> descartados;
    {
      std::lock_guard bloqueo(candado_);
      virtual_ = false;
      // Virtual deadlines mean nothing in real time; what a test left behind
      // is dropped.
      descartados.swap(cola_);
      indice_.clear();
    }
    cambio_.notify_all();
  }

  Instante ahoraVirtual() {
    std::lock_guard bloqueo(candado_);
    return ahoraVirtual_;
  }

  std::size_t pendientes() {
    std::lock_guard bloqueo(candado_);
    return cola_.size();
  }

  // Fires the first timer due at or before `objetivo`, moving virtual time to
  // its deadline. False when none is due.
  bool dispararSiguienteVirtual(Instante objetivo) {
    Entrada entrada;
    {
      std::lock_guard bloqueo(candado_);
      if (cola_.empty() || cola_.begin()->first.first > objetivo) return false;
      auto it = cola_.begin();
      // Time never moves back for a late timer: one due at 3 s that saltar() overtook by moving to
      // 5 s fires with the clock still at 5 s.
      if (it->first.first > ahoraVirtual_) ahoraVirtual_ = it->first.first;
      entrada = std::move(it->second);
      indice_.erase(it->first.second);
      cola_.erase(it);
    }
    // On a counted executor the post raises the activity count before returning, so the wait that
    // follows in avanzar() cannot miss this work.
    asio::post(entrada.ejecutor, std::move(entrada.trabajo));
    return true;
  }

  void fijarAhoraVirtual(Instante t) {
    std::lock_guard bloqueo(candado_);
    if (t > ahoraVirtual_) ahoraVirtual_ = t;
  }

 private:
  // Every wake-up starts the checks over, so a spurious wake, an earlier timer, a cancellation or
  // a change of clock needs no handling of its own.
  void bucle() {
    std::unique_lock bloqueo(candado_);
    while (!fin_) {
      if (virtual_ || cola_.empty()) {
        cambio_.wait(bloqueo);
        continue;
      }
      // A copy, since the entry may be erased while the wait has the lock released.
      auto primero = cola_.begin()->first.first;
      if (std::chrono::steady_clock::now() < primero) {
        cambio_.wait_until(bloqueo, primero);
        continue;
      }
      auto it = cola_.begin();
      Entrada entrada = std::move(it->second);
      indice_.erase(it->first.second);
      cola_.erase(it);
      bloqueo.unlock();
      asio::post(entrada.ejecutor, std::move(entrada.trabajo));
      // Emptied before locking again; otherwise the entry's remains would be destroyed at the end
      // of the round with the lock held.
      entrada = {};
      bloqueo.lock();
    }
  }

  std::mutex candado_;
  std::condition_variable cambio_;
  // Holds the same timers as `indice_`, which maps an id to its key here; both change under one
  // lock.
  std::multimap<std::pair<Instante, IdTemporizador>, Entrada> cola_;
  std::unordered_map<IdTemporizador, std::pair<Instante, IdTemporizador>> indice_;
  IdTemporizador ultimoId_ = 0;
  bool virtual_ = false;
  bool fin_ = false;
  Instante instanteAlInstalar_{};
  Instante ahoraVirtual_{};
  Fecha fechaAlInstalar_{};
  // The wall clock's own moves, apart from the continuous clock's.
  Fecha::duration desfaseDeFecha_{};
  std::function<void()> alLeerLaFecha_;
  // Declared last so that all the other members exist before the thread starts using them.
  std::thread hilo_;
};

// Never destroyed: any thread may read the clock or arm a timer while the
// process exits (a line logged then takes its time from here). Its thread
// ends with the process.
Temporizadores& temporizadores() {
  grupo();  // the pool must outlive the timer thread that posts to it
  static auto* t = new Temporizadores;
  return *t;
}

void asentarOFallar() {
  if (!esperarInactividad()) {
    throw std::runtime_error("el reloj virtual no pudo asentarse: la actividad no cesa");
  }
}

}  // namespace

Instante Reloj::ahora() { return temporizadores().ahora(); }
Fecha Reloj::fecha() { return temporizadores().fecha(); }
Duracion Reloj::tiempoEncendido() { return temporizadores().tiempoEncendido(); }

IdTemporizador Reloj::programar(Instante cuando, Ejecutor ejecutor, std::function<void()> trabajo) {
  return temporizadores().programar(cuando, std::move(ejecutor), std::move(trabajo));
}

bool Reloj::cancelar(IdTemporizador id) { return temporizadores().cancelar(id); }

RelojVirtual::RelojVirtual() { temporizadores().instalarVirtual(); }
RelojVirtual::~RelojVirtual() { temporizadores().quitarVirtual(); }

// The first wait lets work already queued arm its timers before any fires. With the clock at 0 and
// `d` of 10 s, a timer at 3 s whose work arms another 4 s later fires both, at 3 s and 7 s, and
// the clock ends at 10 s.
void RelojVirtual::avanzar(Duracion d) {
  auto& t = temporizadores();
  const Instante objetivo = t.ahoraVirtual() + d;
  asentarOFallar();
  while (t.dispararSiguienteVirtual(objetivo)) asentarOFallar();
  t.fijarAhoraVirtual(objetivo);
}

void RelojVirtual::saltar(Duracion d) {
  auto& t = temporizadores();
  t.fijarAhoraVirtual(t.ahoraVirtual() + d);
}

void RelojVirtual::moverFecha(Duracion d) { temporizadores().moverFecha(d); }
void RelojVirtual::alLeerLaFecha(std::function<void()> f) { temporizadores().alLeerLaFecha(std::move(f)); }

void RelojVirtual::asentar() { asentarOFallar(); }
Instante RelojVirtual::ahora() const { return temporizadores().ahoraVirtual(); }
std::size_t RelojVirtual::temporizadoresPendientes() const { return temporizadores().pendientes(); }

}  // namespace zv::plataforma
