#include "Plataforma/Red/ContextoDeRed.h"

#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <thread>

namespace zv::plataforma::detalle {

asio::io_context& contextoDeRed() {
  struct Contexto {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guardia{io.get_executor()};
    std::thread hilo{[this] {
      ::pthread_setname_np(::pthread_self(), "zv-red");
      io.run();
    }};
  };
  // Never destroyed: sockets may still be closing while statics go away.
  static Contexto* c = new Contexto;
  return c->io;
}

}  // namespace zv::plataforma::detalle
