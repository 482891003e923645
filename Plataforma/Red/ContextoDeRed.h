#pragma once
// The process's network I/O: one io_context on a thread of its own. Sockets
// of connections and listeners live here; what they report is handed on to
// their owners' serial queues. Internal to Plataforma/Red.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>

namespace zv::plataforma {
class Conexion;
struct Parametros;
}  // namespace zv::plataforma

namespace zv::plataforma::detalle {

asio::io_context& contextoDeRed();

// Wraps a socket a listener accepted as a connection that has not started.
std::shared_ptr<Conexion> conexionAceptada(asio::ip::tcp::socket socket, const Parametros& parametros);

}  // namespace zv::plataforma::detalle
