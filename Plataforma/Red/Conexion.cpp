#include "Plataforma/Red/Conexion.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <span>

#include "Plataforma/Red/Bonjour.h"
#include "Plataforma/Red/ContextoDeRed.h"
#include "Plataforma/Red/InstanciaDeEnmarcador.h"

namespace zv::plataforma {

using asio::ip::tcp;

namespace {
// What a connection reads at once at first. A read that takes all it may
// doubles that, up to the maximum: a streaming peer is then served in few
// large reads, while one that trickles or stalls is read in small ones.
constexpr std::size_t tamanoDeLectura = 16 * 1024;
constexpr std::size_t tamanoMaximoDeLectura = 1024 * 1024;

// Every read lands in the buffer of the thread that does it, and what it
// brought is cut into messages (or copied out) before the next: connections
// wait for bytes without a buffer of their own, so one that is idle, or
// stalled inside a message, holds no more than what it sent. Its pages
// become resident only as far as the largest read has reached.
std::span<std::uint8_t> bufferDeLectura() {
  thread_local const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(tamanoMaximoDeLectura);
  return {buffer.get(), tamanoMaximoDeLectura};
}
// What is read and thrown away at a cancel, so that unread input does not
// turn the close into a reset that could cost the peer our last message.
constexpr std::size_t limiteDeDescarte = 1024 * 1024;
}  // namespace

struct Conexion::Interno : std::enable_shared_from_this<Conexion::Interno> {
  Interno(Extremo e, Parametros p)
      : hebra(asio::make_strand(detalle::contextoDeRed())),
        socket(hebra),
        resolvedor(hebra),
        extremo(std::move(e)),
        parametros(std::move(p)) {
    if (!parametros.pilaPorDefecto.protocolosDeAplicacion.empty()) {
      definicion = parametros.pilaPorDefecto.protocolosDeAplicacion.front().definicion;
    }
  }

  struct Recibido {
    std::optional<std::vector<std::uint8_t>> contenido;
    ContextoDeContenido contexto;
    bool esCompleto;
  };
  struct Envio {
    std::optional<std::vector<std::uint8_t>> contenido;
    ContextoDeContenido contexto;
    bool esCompleto;
    AlProcesarEnvio alProcesar;
  };
  struct Escritura {
    std::vector<std::vector<std::uint8_t>> segmentos;
    AlProcesarEnvio alProcesar;
    bool cerrarEscritura = false;
  };

  // Everything below is touched on `hebra` only, except `estado` (under
  // `candado`) and the constants set at construction.
  asio::strand<asio::io_context::executor_type> hebra;
  tcp::socket socket;
  tcp::resolver resolvedor;
  const Extremo extremo;
  const Parametros parametros;
  std::shared_ptr<const DefinicionDeEnmarcador> definicion;

  mutable std::mutex candado;
  EstadoDeConexion estado;

  std::optional<ColaSerial> cola;
  ManejadorDeEstado manejador;
  bool aceptada = false;
  bool iniciada = false;
  bool lista = false;
  bool conectada = false;
  bool terminada = false;  // cancelled, failed or waiting: no more I/O
  bool enEspera = false;
  bool cancelada = false;
  bool leyendo = false;
  bool escribiendo = false;
  bool finDeEntrada = false;
  std::optional<ErrorDeRed> errorFinal;
  // The framer failed; reported once the messages before it are taken.
  std::optional<ErrorDeRed> falloPendiente;
  std::unique_ptr<InstanciaDeEnmarcador> enmarcador;
  struct ResolucionEnCurso {
    std::unique_ptr<detalle::ResolucionDeServicio> r;  // on the Bonjour queue only
  };
  std::shared_ptr<ResolucionEnCurso> resolucion;
  // How much the next read may take.
  std::size_t tamanoDeLaLectura = tamanoDeLectura;
  // What entradaRetenida() reports, as of the last read.
  std::atomic<std::size_t> bytesRetenidos{0}, memoriaRetenida{0};
  // Messages and requests meet under this lock rather than on `hebra`
  // alone: a request made while a message waits is served by the thread
  // that makes it, so a peer that sends record after record costs no hop
  // to the network thread and back for each.
  std::mutex candadoDeEntrada;
  std::deque<Recibido> recibidos;
  std::deque<AlRecibir> lectores;
  // Requests posted to `hebra` that it has not queued yet; while there are
  // any, a later request may not overtake them.
  std::size_t pedidosEnCamino = 0;
  std::deque<Envio> porEnmarcar;
  std::deque<Escritura> escrituras;

  // ---- delivery to the owner's queue -----------------------------------

  void publicar(std::function<void()> f) {
    if (cola) cola->async(std::move(f));
  }

  void informar(EstadoDeConexion nuevo) {
    {
      std::lock_guard bloqueo(candado);
      if (estado.caso == EstadoDeConexion::Caso::cancelado) return;
      estado = nuevo;
    }
    if (manejador) publicar([m = manejador, nuevo] { m(nuevo); });
  }

  // ---- start -------------------------------------------------------------

  void arrancar(ColaSerial c) {
    if (iniciada || cancelada) return;
    iniciada = true;
    cola.emplace(std::move(c));
    informar({EstadoDeConexion::Caso::preparando, std::nullopt});
    if (aceptada) {
      establecida();
    } else if (extremo.tipo() == Extremo::Tipo::servicio) {
      resolverServicio();
    } else {
      resolver(extremo.anfitrion(), extremo.puerto());
    }
  }

  void resolverServicio() {
    std::weak_ptr<Interno> debil = weak_from_this();
    auto hebraDeRed = hebra;
    auto enCurso = std::make_shared<ResolucionEnCurso>();
    resolucion = enCurso;
    // Made and freed on the Bonjour queue (talking to the daemon blocks);
    // its result is posted back here, and this object is never touched on
    // the Avahi thread.
    detalle::colaDeBonjour().async([enCurso, servicio = extremo, debil, hebraDeRed] {
      enCurso->r = std::make_unique<detalle::ResolucionDeServicio>(
          servicio, [debil, hebraDeRed](detalle::ResolucionDeServicio::Resultado r) {
            asio::post(hebraDeRed, [debil, r = std::move(r)] {
              auto yo = debil.lock();
              if (!yo || yo->terminada) return;
              yo->soltarResolucion();
              if (r.error) {
                yo->esperar(*r.error);
                return;
              }
              yo->resolver(r.extremo->anfitrion(), r.extremo->puerto());
            });
          });
    });
  }

  void soltarResolucion() {
    if (!resolucion) return;
    detalle::colaDeBonjour().async([r = std::move(resolucion)] { r->r.reset(); });
    resolucion = nullptr;
  }

  void resolver(const std::string& anfitrion, std::uint16_t puerto) {
    auto yo = shared_from_this();
    resolvedor.async_resolve(anfitrion, std::to_string(puerto), tcp::resolver::numeric_service,
                             [yo](const std::error_code& e, tcp::resolver::results_type resultados) {
                               if (yo->terminada) return;
                               if (e) {
                                 yo->esperar(ErrorDeRed::desde(e));
                                 return;
                               }
                               yo->conectar(std::move(resultados));
                             });
  }

  void conectar(tcp::resolver::results_type resultados) {
    auto yo = shared_from_this();
    asio::async_connect(socket, resultados, [yo](const std::error_code& e, const tcp::endpoint&) {
      if (yo->terminada) return;
      if (e) {
        yo->esperar(ErrorDeRed::desde(e));
        return;
      }
      yo->establecida();
    });
  }

  void aplicarOpciones() {
    std::error_code e;
    const auto& o = parametros.tcp;
    if (o.sinRetardo) socket.set_option(tcp::no_delay(true), e);
    if (o.mantenerViva) {
      socket.set_option(asio::socket_base::keep_alive(true), e);
      if (o.inactividadDeMantenimiento > 0) {
        const int segundos = o.inactividadDeMantenimiento;
        ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &segundos, sizeof segundos);
      }
    }
  }

  void establecida() {
    conectada = true;
    // Reads are tried once the socket is readable and must not block.
    std::error_code ignorado;
    socket.non_blocking(true, ignorado);
    aplicarOpciones();
    if (definicion) {
      enmarcador = std::make_unique<InstanciaDeEnmarcador>(definicion);
      if (enmarcador->arrancar()) ponerLista();
    } else {
      ponerLista();
    }
    leer();
  }

  void ponerLista() {
    if (lista || terminada) return;
    lista = true;
    informar({EstadoDeConexion::Caso::listo, std::nullopt});
    while (!porEnmarcar.empty() && !terminada) {
      auto envio = std::move(porEnmarcar.front());
      porEnmarcar.pop_front();
      enmarcarYEscribir(std::move(envio));
    }
  }

  // ---- receiving -----------------------------------------------------------

  void leer() {
    if (!conectada || leyendo || terminada || finDeEntrada || falloPendiente) return;
    {
      // Complete messages nobody asked for yet hold the reading back.
      std::lock_guard bloqueo(candadoDeEntrada);
      if (!recibidos.empty() && lectores.empty()) return;
    }
    leyendo = true;
    auto yo = shared_from_this();
    socket.async_wait(tcp::socket::wait_read, [yo](const std::error_code& e) {
      yo->leyendo = false;
      if (e) {
        yo->alLeer(e, {});
        return;
      }
      yo->leerLoQueHay();
    });
  }

  void leerLoQueHay() {
    if (terminada) return;
    const auto buffer = bufferDeLectura().first(tamanoDeLaLectura);
    std::error_code e;
    const std::size_t n = socket.read_some(asio::buffer(buffer.data(), buffer.size()), e);
    if (e == asio::error::would_block || e == asio::error::try_again) {
      leer();  // readable, and yet nothing there: wait again
      return;
    }
    alLeer(e, buffer.first(n));
  }

  void alLeer(const std::error_code& e, std::span<const std::uint8_t> bytes) {
    if (terminada) return;
    if (e == asio::error::eof) {
      finDeEntrada = true;
      if (enmarcador) {
        enmarcador->terminarEntrada();
        anotarRetenido();
        tomarDelEnmarcador();
      }
      {
        std::lock_guard bloqueo(candadoDeEntrada);
        recibidos.push_back({std::nullopt, ContextoDeContenido::mensajeFinal(), true});
      }
      despachar();
      return;
    }
    if (e) {
      fallar(ErrorDeRed::desde(e));
      return;
    }
    if (enmarcador) {
      enmarcador->alimentar(bytes);
      anotarRetenido();
      tomarDelEnmarcador();
      if (enmarcador->fallida()) {
        // The messages that came whole before the bad bytes are handed out
        // first; the connection fails once they have been taken.
        falloPendiente = enmarcador->fallo().value_or(ErrorDeRed::posix(ECONNABORTED));
        despachar();
        return;
      }
      if (enmarcador->lista()) ponerLista();
    } else {
      std::lock_guard bloqueo(candadoDeEntrada);
      recibidos.push_back(
          {std::vector<std::uint8_t>(bytes.begin(), bytes.end()), ContextoDeContenido::mensajePorDefecto(), false});
    }
    if (bytes.size() == tamanoDeLaLectura && tamanoDeLaLectura < tamanoMaximoDeLectura) tamanoDeLaLectura *= 2;
    despachar();
    leer();
  }

  void anotarRetenido() {
    bytesRetenidos = enmarcador->retenidos();
    memoriaRetenida = enmarcador->memoriaRetenida();
  }

  void tomarDelEnmarcador() {
    auto& llegados = enmarcador->recibidos();
    if (!llegados.empty()) {
      std::lock_guard bloqueo(candadoDeEntrada);
      while (!llegados.empty()) {
        auto m = std::move(llegados.front());
        llegados.pop_front();
        auto contexto = ContextoDeContenido::mensajePorDefecto();
        contexto.metadatos.push_back(m.mensaje);
        // An empty message is empty content, not the absence of one.
        recibidos.push_back({std::move(m.contenido), std::move(contexto), m.esCompleto});
      }
    }
    // The framer may answer input with output of its own.
    auto salida = enmarcador->tomarSalida();
    if (!salida.empty()) {
      escrituras.push_back({std::move(salida), {}, false});
      escribir();
    }
  }

  // Hands the next message to `lector`; under candadoDeEntrada, with one
  // waiting. Published while the lock is held, so messages reach the
  // owner's queue in the order they came, whichever thread serves them.
  void entregarSiguiente(AlRecibir lector) {
    Recibido r;
    if (recibidos.front().contexto.esFinal) {
      r = recibidos.front();  // the end of input stays to answer every later request too
    } else {
      r = std::move(recibidos.front());
      recibidos.pop_front();
    }
    publicar([lector = std::move(lector), r = std::move(r)]() mutable {
      lector(std::move(r.contenido), std::move(r.contexto), r.esCompleto, std::nullopt);
    });
  }

  void despachar() {
    bool vacio;
    {
      std::lock_guard bloqueo(candadoDeEntrada);
      while (!lectores.empty() && !recibidos.empty()) {
        auto lector = std::move(lectores.front());
        lectores.pop_front();
        entregarSiguiente(std::move(lector));
      }
      vacio = recibidos.empty();
    }
    if (falloPendiente) {
      if (vacio) fallar(*std::exchange(falloPendiente, std::nullopt));
      return;
    }
    leer();
  }

  void pedir(AlRecibir alRecibir) {
    if (terminada && !enEspera) {
      {
        std::lock_guard bloqueo(candadoDeEntrada);
        --pedidosEnCamino;
      }
      const auto error = errorFinal.value_or(ErrorDeRed::posix(ECANCELED));
      publicar([f = std::move(alRecibir), error] { f(std::nullopt, std::nullopt, false, error); });
      return;
    }
    {
      std::lock_guard bloqueo(candadoDeEntrada);
      --pedidosEnCamino;
      lectores.push_back(std::move(alRecibir));
    }
    despachar();
  }

  // Any thread. Serves the request at once when a message waits and no
  // earlier request does; otherwise it goes to `hebra`.
  void recibirMensaje(AlRecibir alRecibir) {
    bool servido = false, vaciado = false;
    {
      std::lock_guard bloqueo(candadoDeEntrada);
      if (!recibidos.empty() && lectores.empty() && pedidosEnCamino == 0) {
        entregarSiguiente(std::move(alRecibir));
        servido = true;
        vaciado = recibidos.empty();
      } else {
        ++pedidosEnCamino;
      }
    }
    if (!servido) {
      asio::post(hebra, [yo = shared_from_this(), f = std::move(alRecibir)]() mutable { yo->pedir(std::move(f)); });
    } else if (vaciado) {
      // Reading was held back while messages waited, and a failure of the
      // framer waits for them to be taken.
      asio::post(hebra, [yo = shared_from_this()] { yo->despachar(); });
    }
  }

  // ---- sending -------------------------------------------------------------

  void encolarEnvio(Envio envio) {
    if (terminada) {
      if (envio.alProcesar) {
        const auto error = errorFinal.value_or(ErrorDeRed::posix(ECANCELED));
        publicar([f = std::move(envio.alProcesar), error] { f(error); });
      }
      return;
    }
    if (!lista) {
      porEnmarcar.push_back(std::move(envio));
      return;
    }
    enmarcarYEscribir(std::move(envio));
  }

  void enmarcarYEscribir(Envio envio) {
    const bool cerrar = envio.contexto.esFinal && envio.esCompleto;
    std::vector<std::vector<std::uint8_t>> segmentos;
    if (enmarcador) {
      if (envio.contenido) {
        enmarcador->enviar(std::move(*envio.contenido), mensajeParaElEnmarcador(envio.contexto), envio.esCompleto);
      }
      segmentos = enmarcador->tomarSalida();
      if (enmarcador->fallida()) {
        const auto error = enmarcador->fallo().value_or(ErrorDeRed::posix(ECONNABORTED));
        if (envio.alProcesar) publicar([f = std::move(envio.alProcesar), error] { f(error); });
        fallar(error);
        return;
      }
    } else if (envio.contenido && !envio.contenido->empty()) {
      segmentos.push_back(std::move(*envio.contenido));
    }
    escrituras.push_back({std::move(segmentos), std::move(envio.alProcesar), cerrar});
    escribir();
  }

  // The framer message the sender put in the context, with its values;
  // a plain one when there is none.
  MensajeDeEnmarcador mensajeParaElEnmarcador(const ContextoDeContenido& contexto) const {
    for (const auto& m : contexto.metadatos)
      if (m.definicion() == definicion) return m;
    return MensajeDeEnmarcador(definicion);
  }

  void escribir() {
    if (escribiendo || escrituras.empty() || terminada) return;
    escribiendo = true;
    std::vector<asio::const_buffer> buffers;
    for (const auto& s : escrituras.front().segmentos) buffers.emplace_back(asio::buffer(s));
    auto yo = shared_from_this();
    asio::async_write(socket, buffers, [yo](const std::error_code& e, std::size_t) {
      yo->escribiendo = false;
      if (yo->terminada) return;  // its completion was already reported
      auto hecha = std::move(yo->escrituras.front());
      yo->escrituras.pop_front();
      if (e) {
        const auto error = ErrorDeRed::desde(e);
        if (hecha.alProcesar) yo->publicar([f = std::move(hecha.alProcesar), error] { f(error); });
        yo->fallar(error);
        return;
      }
      if (hecha.cerrarEscritura) {
        std::error_code ignorado;
        yo->socket.shutdown(tcp::socket::shutdown_send, ignorado);
      }
      if (hecha.alProcesar) yo->publicar([f = std::move(hecha.alProcesar)] { f(std::nullopt); });
      yo->escribir();
    });
  }

  // ---- ending --------------------------------------------------------------

  // Stops all I/O and answers every pending request with `error`.
  void terminar(const ErrorDeRed& error) {
    terminada = true;
    errorFinal = error;
    bytesRetenidos = 0;
    memoriaRetenida = 0;
    std::error_code ignorado;
    resolvedor.cancel();
    soltarResolucion();
    cerrarSocket();
    if (enmarcador) enmarcador->detener();
    std::deque<AlRecibir> sinRespuesta;
    {
      std::lock_guard bloqueo(candadoDeEntrada);
      recibidos.clear();
      sinRespuesta.swap(lectores);
    }
    for (auto& l : sinRespuesta) publicar([f = std::move(l), error] { f(std::nullopt, std::nullopt, false, error); });
    for (auto& e : porEnmarcar) {
      if (e.alProcesar) publicar([f = std::move(e.alProcesar), error] { f(error); });
    }
    porEnmarcar.clear();
    for (auto& e : escrituras) {
      if (e.alProcesar) publicar([f = std::move(e.alProcesar), error] { f(error); });
    }
    escrituras.clear();
  }

  void esperar(const ErrorDeRed& error) {
    if (terminada) return;
    informar({EstadoDeConexion::Caso::esperando, error});
    terminarSinResponder();
  }

  void fallar(const ErrorDeRed& error) {
    if (terminada) return;
    informar({EstadoDeConexion::Caso::fallido, error});
    terminar(error);
  }

  // Waiting: the socket goes, but requests stay pending until a cancel.
  void terminarSinResponder() {
    terminada = true;
    enEspera = true;
    soltarResolucion();
    cerrarSocket();
  }

  void cancelar() {
    if (cancelada) return;
    cancelada = true;
    if (iniciada) informar({EstadoDeConexion::Caso::cancelado, std::nullopt});
    manejador = nullptr;
    enEspera = false;
    terminar(ErrorDeRed::posix(ECANCELED));
  }

  void cerrarSocket() {
    if (!socket.is_open()) return;
    std::error_code ignorado;
    char descarte[4096];
    std::size_t total = 0;
    while (total < limiteDeDescarte) {
      const auto n = ::recv(socket.native_handle(), descarte, sizeof descarte, MSG_DONTWAIT);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    socket.shutdown(tcp::socket::shutdown_both, ignorado);
    socket.close(ignorado);
  }
};

// ---- Conexion ----------------------------------------------------------------

std::shared_ptr<Conexion> Conexion::crear(Extremo extremo, Parametros parametros) {
  return std::make_shared<Conexion>(std::make_shared<Interno>(std::move(extremo), std::move(parametros)));
}

Conexion::~Conexion() = default;

const Extremo& Conexion::extremo() const noexcept { return i_->extremo; }

EstadoDeConexion Conexion::estado() const {
  std::lock_guard bloqueo(i_->candado);
  return i_->estado;
}

void Conexion::fijarManejadorDeEstado(ManejadorDeEstado manejador) {
  asio::post(i_->hebra, [i = i_, m = std::move(manejador)]() mutable {
    if (!i->iniciada && !i->cancelada) i->manejador = std::move(m);
  });
}

void Conexion::iniciar(ColaSerial cola) {
  asio::post(i_->hebra, [i = i_, cola = std::move(cola)]() mutable { i->arrancar(std::move(cola)); });
}

Conexion::EntradaRetenida Conexion::entradaRetenida() const {
  return {.bytes = i_->bytesRetenidos, .memoria = i_->memoriaRetenida};
}

void Conexion::recibirMensaje(AlRecibir alRecibir) { i_->recibirMensaje(std::move(alRecibir)); }

void Conexion::enviar(std::optional<std::vector<std::uint8_t>> contenido, ContextoDeContenido contexto, bool esCompleto,
                      AlProcesarEnvio alProcesar) {
  asio::post(i_->hebra,
             [i = i_, envio = Interno::Envio{std::move(contenido), std::move(contexto), esCompleto,
                                             std::move(alProcesar)}]() mutable { i->encolarEnvio(std::move(envio)); });
}

void Conexion::cancelar() {
  asio::post(i_->hebra, [i = i_] { i->cancelar(); });
}

namespace detalle {
std::shared_ptr<Conexion> conexionAceptada(tcp::socket socket, const Parametros& parametros) {
  std::error_code e;
  const auto remoto = socket.remote_endpoint(e);
  auto direccion = remoto.address();
  // A dual-stack listener sees IPv4 peers as mapped IPv6; name them as IPv4.
  if (direccion.is_v6() && direccion.to_v6().is_v4_mapped()) {
    direccion = asio::ip::make_address_v4(asio::ip::v4_mapped, direccion.to_v6());
  }
  auto interno =
      std::make_shared<Conexion::Interno>(Extremo::anfitrionYPuerto(direccion.to_string(), remoto.port()), parametros);
  interno->socket = tcp::socket(interno->hebra, socket.local_endpoint(e).protocol(), socket.release(e));
  interno->aceptada = true;
  return std::make_shared<Conexion>(std::move(interno));
}
}  // namespace detalle

}  // namespace zv::plataforma
