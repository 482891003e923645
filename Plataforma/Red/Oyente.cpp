#include "Plataforma/Red/Oyente.h"

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Red/Bonjour.h"
#include "Plataforma/Red/ContextoDeRed.h"

namespace zv::plataforma {

using asio::ip::tcp;

namespace {

// What a failed accept means for the listener. Asio reports these in its
// own category, so they are told apart by their POSIX number.
enum class TrasElFallo { pausar, seguir, fallar };

TrasElFallo trasElFallo(const ErrorDeRed& error) {
  if (error.dominio() != ErrorDeRed::Dominio::posix) return TrasElFallo::fallar;
  switch (error.codigo()) {
    // The process or the system is out of descriptors or memory: freed
    // ones come back, so wait a moment and accept again.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return TrasElFallo::pausar;
    // Errors of the one connection being accepted (or of the network under
    // it); the next one may be fine.
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
    case ETIMEDOUT:
      return TrasElFallo::seguir;
    default:
      return TrasElFallo::fallar;
  }
}

// How long the listener waits before accepting again when resources ran out.
constexpr std::chrono::milliseconds pausaSinRecursos{100};
// A spell without resources is over once connections have been accepted
// this long after its last failure: under a flood, accepting one now and
// then is no end of it.
constexpr std::chrono::seconds calmaTrasLaEspera{1};
// Accepted connections on their way to the owner's queue: past this many
// the listener stops accepting until that queue takes one, and the rest
// wait in the system's backlog, which costs this process no descriptor.
constexpr std::size_t maximoPorEntregar = 16;

// Where the advertisement stands, as its callbacks tell it, and who hears
// of each change. They hold only this, so nothing they keep owns the
// registration.
struct SituacionDelAnuncio {
  std::mutex candado;
  std::optional<std::string> nombre;        // registered under, now
  std::optional<AnuncioDeOyente> contado;  // the last one the owner heard
  std::optional<ColaSerial> cola;
  Oyente::ManejadorDeAnuncio manejador;

  void cambiar(AnuncioDeOyente nuevo) {
    std::lock_guard bloqueo(candado);
    nombre = nuevo.nombre;
    if (contado && contado->nombre == nuevo.nombre) return;
    contado = nuevo;
    // Handed over under the lock, so the owner hears them in order.
    if (manejador && cola) cola->async([m = manejador, nuevo] { m(nuevo); });
  }
  void callar() {
    std::lock_guard bloqueo(candado);
    manejador = nullptr;
  }
};

// The advertisement is made and withdrawn on the Bonjour queue.
struct Anuncio {
  std::unique_ptr<detalle::AnuncioDeServicio> servicio;  // on that queue only
  std::shared_ptr<SituacionDelAnuncio> situacion = std::make_shared<SituacionDelAnuncio>();
};

}  // namespace

struct Oyente::Interno : std::enable_shared_from_this<Oyente::Interno> {
  Interno(Parametros p, std::uint16_t puerto)
      : hebra(asio::make_strand(detalle::contextoDeRed())),
        aceptador(hebra),
        pausa(hebra),
        parametros(std::move(p)),
        puertoPedido(puerto) {}

  asio::strand<asio::io_context::executor_type> hebra;
  tcp::acceptor aceptador;
  asio::steady_timer pausa;
  const Parametros parametros;
  const std::uint16_t puertoPedido;
  bool doblePila = false;

  mutable std::mutex candado;
  EstadoDeOyente estado;
  std::optional<std::uint16_t> puerto;

  // On `hebra` only.
  std::optional<ServicioDeOyente> servicio;
  ManejadorDeEstado manejadorDeEstado;
  ManejadorDeConexion manejadorDeConexion;
  ManejadorDeAnuncio manejadorDeAnuncio;
  std::optional<ColaSerial> cola;
  bool iniciado = false;
  bool cancelado = false;
  // Accepting is paused for lack of resources; reported once per spell.
  bool sinRecursos = false;
  // Accepting is paused until the owner's queue takes a connection.
  bool esperandoEntregas = false;
  // Any thread: connections handed on and not yet taken by the handler.
  std::atomic<std::size_t> porEntregar{0};
  Instante ultimoFalloSinRecursos;
  std::shared_ptr<Anuncio> anuncio = std::make_shared<Anuncio>();

  void publicar(std::function<void()> f) {
    if (cola) cola->async(std::move(f));
  }

  void informar(EstadoDeOyente nuevo) {
    {
      std::lock_guard bloqueo(candado);
      if (estado.caso == EstadoDeOyente::Caso::cancelado) return;
      estado = nuevo;
    }
    if (manejadorDeEstado) publicar([m = manejadorDeEstado, nuevo] { m(nuevo); });
  }

  void arrancar(ColaSerial c) {
    if (iniciado || cancelado) return;
    iniciado = true;
    cola.emplace(std::move(c));
    std::error_code e;
    aceptador.set_option(tcp::acceptor::reuse_address(true), e);
    const tcp::endpoint donde(
        doblePila ? asio::ip::address(asio::ip::address_v6::any()) : asio::ip::address(asio::ip::address_v4::any()),
        puertoPedido);
    if (!e) aceptador.bind(donde, e);
    if (!e) aceptador.listen(asio::socket_base::max_listen_connections, e);
    if (e) {
      informar({EstadoDeOyente::Caso::fallido, ErrorDeRed::desde(e)});
      return;
    }
    const auto local = aceptador.local_endpoint(e);
    {
      std::lock_guard bloqueo(candado);
      puerto = local.port();
    }
    informar({EstadoDeOyente::Caso::listo, std::nullopt});
    if (servicio) anunciar(*servicio, local.port());
    aceptar();
  }

  void anunciar(const ServicioDeOyente& s, std::uint16_t enPuerto) {
    auto a = anuncio;
    {
      std::lock_guard bloqueo(a->situacion->candado);
      a->situacion->cola = cola;
      a->situacion->manejador = manejadorDeAnuncio;
    }
    detalle::colaDeBonjour().async([a, s, enPuerto] {
      auto alEstablecer = [situacion = a->situacion](const std::string& nombre) {
        situacion->cambiar({.nombre = nombre, .motivo = {}});
      };
      auto alNoAnunciar = [situacion = a->situacion](const std::string& motivo) {
        situacion->cambiar({.nombre = std::nullopt, .motivo = motivo});
      };
      a->servicio = std::make_unique<detalle::AnuncioDeServicio>(s.nombre, s.tipo, s.dominio, enPuerto,
                                                                 std::move(alEstablecer), std::move(alNoAnunciar));
    });
  }

  void retirarAnuncio() {
    auto a = anuncio;
    a->situacion->callar();
    detalle::colaDeBonjour().async([a] {
      a->servicio.reset();
      std::lock_guard bloqueo(a->situacion->candado);
      a->situacion->nombre.reset();
    });
  }

  void aceptar() {
    if (cancelado) return;
    auto yo = shared_from_this();
    aceptador.async_accept([yo](const std::error_code& e, tcp::socket socket) {
      if (yo->cancelado) return;
      if (e) {
        if (e == asio::error::operation_aborted) return;
        const auto error = ErrorDeRed::desde(e);
        switch (trasElFallo(error)) {
          case TrasElFallo::pausar:
            // Waiting, not failed: the owner hears of it once per spell, and
            // the listener does not spin meanwhile.
            yo->ultimoFalloSinRecursos = Reloj::ahora();
            if (!std::exchange(yo->sinRecursos, true)) yo->informar({EstadoDeOyente::Caso::esperando, error});
            yo->pausa.expires_after(pausaSinRecursos);
            yo->pausa.async_wait([yo](const std::error_code&) { yo->aceptar(); });
            return;
          case TrasElFallo::seguir:
            yo->aceptar();
            return;
          case TrasElFallo::fallar:
            yo->informar({EstadoDeOyente::Caso::fallido, error});
            return;
        }
        return;
      }
      if (yo->sinRecursos && Reloj::ahora() - yo->ultimoFalloSinRecursos >= calmaTrasLaEspera) {
        yo->sinRecursos = false;
        yo->informar({EstadoDeOyente::Caso::listo, std::nullopt});
      }
      auto conexion = detalle::conexionAceptada(std::move(socket), yo->parametros);
      if (yo->manejadorDeConexion) {
        ++yo->porEntregar;
        yo->publicar([yo, m = yo->manejadorDeConexion, conexion] {
          m(conexion);
          if (yo->porEntregar.fetch_sub(1) == maximoPorEntregar) {
            asio::post(yo->hebra, [yo] {
              if (std::exchange(yo->esperandoEntregas, false)) yo->aceptar();
            });
          }
        });
        if (yo->porEntregar.load() >= maximoPorEntregar) {
          yo->esperandoEntregas = true;
          return;
        }
      }
      yo->aceptar();
    });
  }

  void cancelar() {
    if (cancelado) return;
    cancelado = true;
    std::error_code e;
    aceptador.close(e);
    pausa.cancel();
    if (iniciado) {
      // Silenced first: the owner hears nothing of the advertisement once
      // it has heard of the cancel.
      retirarAnuncio();
      informar({EstadoDeOyente::Caso::cancelado, std::nullopt});
    }
    manejadorDeEstado = nullptr;
    manejadorDeConexion = nullptr;
    manejadorDeAnuncio = nullptr;
  }
};

namespace {
std::atomic<int> falloAlCrear{0};
}  // namespace

void Oyente::fijarFalloAlCrear(std::optional<int> codigo) { falloAlCrear = codigo.value_or(0); }

Oyente::Oyente(Parametros parametros, std::uint16_t puerto)
    : i_(std::make_shared<Interno>(std::move(parametros), puerto)) {
  if (const int fallo = falloAlCrear.load()) throw ErrorDeRed::posix(fallo);
  std::error_code e;
  // One socket for both families where the machine has IPv6.
  i_->aceptador.open(tcp::v6(), e);
  if (!e) i_->aceptador.set_option(asio::ip::v6_only(false), e);
  if (!e) {
    i_->doblePila = true;
    return;
  }
  std::error_code ignorado;
  i_->aceptador.close(ignorado);
  e.clear();
  i_->aceptador.open(tcp::v4(), e);
  if (e) throw ErrorDeRed::desde(e);
}

Oyente::~Oyente() = default;

void Oyente::fijarServicio(ServicioDeOyente servicio) {
  asio::post(i_->hebra, [i = i_, s = std::move(servicio)]() mutable {
    if (!i->iniciado) i->servicio = std::move(s);
  });
}

void Oyente::fijarManejadorDeEstado(ManejadorDeEstado manejador) {
  asio::post(i_->hebra, [i = i_, m = std::move(manejador)]() mutable {
    if (!i->iniciado && !i->cancelado) i->manejadorDeEstado = std::move(m);
  });
}

void Oyente::fijarManejadorDeConexion(ManejadorDeConexion manejador) {
  asio::post(i_->hebra, [i = i_, m = std::move(manejador)]() mutable {
    if (!i->iniciado && !i->cancelado) i->manejadorDeConexion = std::move(m);
  });
}

void Oyente::fijarManejadorDeAnuncio(ManejadorDeAnuncio manejador) {
  asio::post(i_->hebra, [i = i_, m = std::move(manejador)]() mutable {
    if (!i->iniciado && !i->cancelado) i->manejadorDeAnuncio = std::move(m);
  });
}

void Oyente::iniciar(ColaSerial cola) {
  asio::post(i_->hebra, [i = i_, c = std::move(cola)]() mutable { i->arrancar(std::move(c)); });
}

void Oyente::cancelar() {
  asio::post(i_->hebra, [i = i_] { i->cancelar(); });
}

std::optional<std::uint16_t> Oyente::puerto() const {
  std::lock_guard bloqueo(i_->candado);
  return i_->puerto;
}

std::optional<std::string> Oyente::nombreAnunciado() const {
  const auto& s = i_->anuncio->situacion;
  std::lock_guard bloqueo(s->candado);
  return s->nombre;
}

}  // namespace zv::plataforma
