#pragma once
// Shares the Mac's clipboard with the viewer, outwards: every 0.5 s it looks
// at the general pasteboard's change count and, for each new change, offers
// the copied files through the session's file transfer or, when no files
// were copied, sends the copied text as `portapapeles`. What the pasteboard
// holds when the watcher is made is never sent; changes made while it is
// off are absorbed, never sent later.
//
// A text whose message would not fit the control channel (larger than the
// peer's negotiated maximum, or 256 KiB while that is unknown) is not sent
// and is logged once: WebRTC would otherwise close the whole channel.
//
// Main thread only: construction, the polling task, each check and the
// session's writes of `activo` and `cambiosDelPortapapeles`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Nucleo/Protocolo/Mensaje.h"
#include "Plataforma/Concurrencia/Tarea.h"

namespace zv {

class Vigias final : public std::enable_shared_from_this<Vigias> {
 public:
  // The session's file offer (Transferencias::ofrecer; its result ignored).
  using OfrecerArchivos = std::function<void(std::vector<std::filesystem::path>)>;
  // The control channel's largest message, absent while unknown.
  using MaximoDeMensaje = std::function<std::optional<std::size_t>()>;

  static constexpr std::chrono::milliseconds intervalo{500};
  // WebRTC's own default, which its peers accept.
  static constexpr std::size_t maximoPredeterminado = 256 * 1024;

  // `enviar` is the session's send. All three hold the session weakly.
  Vigias(std::function<void(const Mensaje&)> enviar, OfrecerArchivos ofrecerArchivos,
         MaximoDeMensaje maximoDeMensaje = {});
  // Cancels the polling task.
  ~Vigias();
  Vigias(const Vigias&) = delete;
  Vigias& operator=(const Vigias&) = delete;

  // Replaces the polling task with a new one; the first check comes one
  // interval later.
  void iniciar();
  // Cancels the polling task (the session's teardown); one last check may
  // still run.
  void detener();
  // One check of the pasteboard.
  void revisarPortapapeles();

  // Whether changes go to the viewer (its preference `portapapeles`).
  bool activo() const noexcept { return activo_; }
  void fijarActivo(bool activo) noexcept { activo_ = activo; }
  // The pasteboard change count last taken into account; the session sets
  // it after pasting received files so that they are not offered back.
  std::int64_t cambiosDelPortapapeles() const noexcept { return cambiosDelPortapapeles_; }
  void fijarCambiosDelPortapapeles(std::int64_t cambios) noexcept { cambiosDelPortapapeles_ = cambios; }

 private:
  std::function<void(const Mensaje&)> enviar_;
  OfrecerArchivos ofrecerArchivos_;
  MaximoDeMensaje maximoDeMensaje_;
  plataforma::Tarea tarea_;
  std::int64_t cambiosDelPortapapeles_;
  bool activo_ = true;
};

}  // namespace zv
