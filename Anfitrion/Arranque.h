#pragma once
// The host application's entry: it builds the one app model, which brings
// the host up (settings, pairing code, the server on the user's port,
// advertised over Bonjour when the Avahi daemon is reachable, polling),
// and runs the main loop until the application quits. SIGINT and SIGTERM
// quit it as the Quit command does, through the will-terminate notice, so
// the watcher helper is stopped and the monitors come back before the
// process ends. With "--mostrar-codigo" it only prints the pairing code.

#include <cstddef>
#include <functional>
#include <memory>

namespace zv {

class Anfitrion;

// Keeps the allocator from growing with every session: a few arenas for
// the whole process, and blocks of a frame's size (from a 512×512 picture
// up) mapped on their own (see Plataforma/Procesos/Memoria.h). Call first
// thing in main, before any thread starts.
void prepararMemoria();
inline constexpr int arenasDeMemoria = 4;
inline constexpr std::size_t umbralDeMapeo = 1024 * 1024;

// Makes SIGINT and SIGTERM quit the application. Call first thing in main,
// before any thread starts.
void terminarConSenales();

// Writes the program's start line: name, version and process.
void anunciarArranque();

// Tells the terminal, in one line on standard error, where the log file
// is, or that there is none.
void decirDondeEstaElRegistro();

// Builds the model on the main thread (queued there; it runs once the main
// loop runs) and hands it to `listo` there.
void arrancarModelo(std::function<void(std::shared_ptr<Anfitrion>)> listo);

// The whole program without a user interface.
int arrancarAnfitrion(int argc, char** argv);

}  // namespace zv
