#pragma once
// The system's one logging facility: every line goes to the system log and
// is appended to a plain-text file under the user's Library folder.
// Logging never fails towards the caller.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Plataforma/Registro/RegistroDelSistema.h"

namespace zv {

class Diario {
 public:
  explicit Diario(std::string categoria);

  // Any thread. The file write happens later, on the writer queue.
  void info(std::string_view texto) const { registrar(texto, false); }
  void error(std::string_view texto) const { registrar(texto, true); }
  void registrar(std::string_view texto, bool error) const;

  // "<Library>/Logs/ZV Veltan/<CFBundleName or process name>.log", or absent
  // without a Library folder. Computed once per process; any thread.
  static std::optional<std::filesystem::path> archivo();

  // The last n lines of the file as one text, or absent when there is no
  // file or it is empty. Waits for every line handed over before the call.
  // Must not be called from the writer queue.
  static std::optional<std::string> ultimas(std::int64_t n);

  // Appends one finished line, of error level or not; writer queue only. The
  // file is kept open from one line to the next (and opened again when its
  // path names another file, or none), so lines still reach it while the
  // process has no descriptor left to open it with. A line the file cannot
  // take goes to standard error at once, and is held
  // and tried again every second, and before every later line, until the
  // file takes it. Up to 64 KiB of such lines are held: the first ones, and
  // error lines before others; the file is then told how many were dropped,
  // in a line of its own.
  static void anexarAlArchivo(const std::string& linea, const std::filesystem::path& archivo, bool error);

  // Blocks until every line handed over so far is written, or held for a
  // file that cannot take it (exit, tests).
  static void esperarEscrituras();

  // Computes the file location again from the current Library folder and
  // bundle (tests), after the pending lines are written.
  static void recalcularArchivo();

  // The time format of file lines: 2026-03-01T14:05:09.042Z.
  static std::string formatearMomento(std::chrono::system_clock::time_point t);

 private:
  plataforma::RegistroDelSistema sistema_;
};

struct RegistroNucleo {
  // The shared instance, category "nucleo".
  static Diario& diario();
};

}  // namespace zv
