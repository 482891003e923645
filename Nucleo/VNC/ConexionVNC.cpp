#include "Nucleo/VNC/ConexionVNC.h"

#include <cstring>
#include <utility>

#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Nucleo/VNC/PortapapelesRFB.h"
#include "Nucleo/VNC/TeclasVNC.h"
#include "Plataforma/Red/Extremo.h"
#include "Plataforma/Video/TiposDeVideo.h"

namespace zv {

namespace pl = plataforma;
using pl::Asincrono;

namespace {

int valorHexadecimal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Nothing for a "%" not followed by two hex digits, or bytes that are not
// UTF-8.
std::optional<std::string> sinPorcentajes(std::string_view t) {
  std::string r;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') {
      r += t[i];
      continue;
    }
    if (i + 2 >= t.size()) return std::nullopt;
    const int alto = valorHexadecimal(t[i + 1]);
    const int bajo = valorHexadecimal(t[i + 2]);
    if (alto < 0 || bajo < 0) return std::nullopt;
    r += static_cast<char>(alto * 16 + bajo);
    i += 2;
  }
  if (!esUtf8Valido(r)) return std::nullopt;
  return r;
}

std::uint16_t puertoDe(std::optional<std::string_view> texto) {
  const auto p = texto ? pl::puertoDesdeTexto(*texto) : std::nullopt;
  if (!p) return ConexionVNC::puertoPorDefecto;
  // 0 to 99 name a display, as VNC servers number them.
  return *p <= 99 ? static_cast<std::uint16_t>(ConexionVNC::puertoPorDefecto + *p) : *p;
}

using Recibido = std::variant<std::vector<std::uint8_t>, FallaVNC>;

// The server's bytes as the transport hands them over, one chunk a call.
LectorRFB::Recepcion recepcionDe(std::shared_ptr<pl::Conexion> conexion) {
  return [conexion]() -> Asincrono<std::vector<std::uint8_t>> {
    auto inicio = [conexion](pl::Continuacion<Recibido> c) {
      conexion->recibirMensaje([c](std::optional<std::vector<std::uint8_t>> contenido,
                                   std::optional<pl::ContextoDeContenido> contexto, bool,
                                   std::optional<pl::ErrorDeRed> error) {
        if (error) {
          c.reanudar(Recibido(FallaVNC::red(error->descripcion())));
        } else if (contenido && !contenido->empty()) {
          c.reanudar(Recibido(std::move(*contenido)));
        } else if (contexto && contexto->esFinal) {
          c.reanudar(Recibido(FallaVNC::red("el servidor cerró la conexión")));
        } else {
          c.reanudar(Recibido(std::vector<std::uint8_t>{}));
        }
      });
    };
    // A cancelled task stops waiting at once; whatever the transport says
    // later is dropped.
    auto alCancelar = [](pl::Continuacion<Recibido> c) { c.reanudar(Recibido(FallaVNC::red("cancelada"))); };
    auto espera = pl::conContinuacion<Recibido>(std::move(inicio), std::move(alCancelar));
    auto r = co_await espera;
    if (auto* falla = std::get_if<FallaVNC>(&r)) throw *falla;
    co_return std::move(std::get<std::vector<std::uint8_t>>(r));
  };
}

pl::Parametros parametrosTCP() {
  pl::Parametros p;
  p.tcp.sinRetardo = true;
  return p;
}

}  // namespace

ConexionVNC::ConexionVNC(std::string anfitrion, std::uint16_t puerto, std::optional<std::string> usuario,
                         std::optional<std::string> contrasena, AlCuadro alCuadro,
                         std::vector<std::int32_t> codificaciones)
    : ConexionVNC(pl::Flujo<Evento>::crear(), std::move(anfitrion), puerto,
                  CredencialesRFB{std::move(usuario), std::move(contrasena)}, std::move(alCuadro),
                  std::move(codificaciones)) {}

ConexionVNC::ConexionVNC(std::pair<pl::Flujo<Evento>, pl::Flujo<Evento>::Continuacion> flujo, std::string anfitrion,
                         std::uint16_t puerto, CredencialesRFB credenciales, AlCuadro alCuadro,
                         std::vector<std::int32_t> codificaciones)
    : eventos(std::move(flujo.first)),
      continuacion_(std::move(flujo.second)),
      conexion_(pl::Conexion::crear(
          pl::Extremo::anfitrionYPuerto(std::move(anfitrion), puerto == 0 ? puertoPorDefecto : puerto),
          parametrosTCP())),
      credenciales_(std::move(credenciales)),
      alCuadro_(std::move(alCuadro)),
      codificaciones_(std::move(codificaciones)),
      cola_("dev.quillomar.veltan.vnc"),
      saludado_(std::make_shared<std::atomic<bool>>(false)),
      // The timer holds the pointer weakly and the sends hold only the
      // transport, so neither keeps the connection alive.
      raton_(RatonRFB::crear(cola_,
                             [conexion = conexion_, saludado = saludado_](std::vector<std::uint8_t> b) {
                               if (!saludado->load()) return;
                               conexion->enviar(std::move(b), pl::ContextoDeContenido::mensajePorDefecto(), true);
                             })),
      lector_(recepcionDe(conexion_)),
      decodificador_(lector_),
      receptor_(
          lector_, decodificador_, [this](std::vector<std::uint8_t> b) { enviar(std::move(b)); }, avisos()) {}

ReceptorRFB::Avisos ConexionVNC::avisos() {
  // Called on the task, which holds the connection while it runs.
  ReceptorRFB::Avisos a;
  a.tamano = [this](std::int32_t ancho, std::int32_t alto) {
    reserva_.reset();  // the next delivery makes a pool of the new size
    continuacion_.entregar(Evento::Tamano{ancho, alto});
  };
  a.puntero = [this](std::int32_t x, std::int32_t y, std::vector<std::uint8_t> png) {
    continuacion_.entregar(Evento::Puntero{x, y, std::move(png)});
  };
  a.portapapeles = [this](std::string texto) { continuacion_.entregar(Evento::Portapapeles{std::move(texto)}); };
  a.cuadro = [this] { entregarCuadro(); };
  a.portapapelesExtendido = [this] {
    std::lock_guard bloqueo(candado_);
    portapapelesExtendido_ = true;
  };
  a.pedidoDeTexto = [this] { return textoPedido(); };
  return a;
}

ConexionVNC::~ConexionVNC() = default;

ConexionVNC::Partes ConexionVNC::partes(std::string_view texto) {
  auto t = sinBlancosAlosLados(texto);
  if (t.starts_with("vnc://")) t.remove_prefix(6);
  const auto arroba = t.rfind('@');
  if (arroba == std::string_view::npos) {
    auto d = separar(t);
    return {std::nullopt, std::move(d.anfitrion), d.puerto};
  }
  auto usuario = sinPorcentajes(t.substr(0, arroba));
  if (usuario && usuario->empty()) usuario.reset();
  auto d = separar(t.substr(arroba + 1));
  return {std::move(usuario), std::move(d.anfitrion), d.puerto};
}

ConexionVNC::Direccion ConexionVNC::separar(std::string_view texto) {
  const auto t = sinBlancosAlosLados(texto);
  if (t.starts_with('[')) {
    const auto cierre = t.find(']');
    if (cierre != std::string_view::npos) {
      const auto resto = t.substr(cierre + 1);
      std::optional<std::string_view> puerto;
      if (resto.starts_with(':')) puerto = resto.substr(1);
      return {std::string(t.substr(1, cierre - 1)), puertoDe(puerto)};
    }
  }
  const auto dosPuntos = t.find(':');
  // Exactly two pieces: host and port. More, as in a bare IPv6 address:
  // all of it is the host.
  if (dosPuntos != std::string_view::npos && t.find(':', dosPuntos + 1) == std::string_view::npos) {
    return {std::string(t.substr(0, dosPuntos)), puertoDe(t.substr(dosPuntos + 1))};
  }
  return {std::string(t), puertoPorDefecto};
}

void ConexionVNC::iniciar() {
  {
    std::lock_guard bloqueo(candado_);
    if (iniciada_ || cerrada_) return;
    iniciada_ = true;
  }
  std::weak_ptr<ConexionVNC> debil = weak_from_this();
  conexion_->fijarManejadorDeEstado([debil](const pl::EstadoDeConexion& estado) {
    using Caso = pl::EstadoDeConexion::Caso;
    if (estado.caso != Caso::esperando && estado.caso != Caso::fallido) return;
    // No retry: a server that cannot be reached ends the connection.
    if (auto yo = debil.lock()) yo->terminar(Falla::red(estado.error ? estado.error->descripcion() : "sin conexión"));
  });
  conexion_->iniciar(cola_);
  auto tarea = pl::Tarea::iniciar([debil]() -> Asincrono<void> {
    auto yo = debil.lock();
    if (!yo) co_return;
    std::optional<Falla> falla;
    try {
      co_await yo->saludar();
      while (!pl::cancelada()) co_await yo->receptor_.recibirMensaje();
    } catch (const FallaVNC& f) {
      falla = f;
    } catch (const std::exception& e) {
      falla = Falla::red(e.what());
    }
    // Cancelled: cerrar() has reported already.
    if (pl::cancelada() || !falla) co_return;
    yo->terminar(std::move(falla));
  });
  std::lock_guard bloqueo(candado_);
  tarea_ = std::move(tarea);
  if (cerrada_) tarea_.cancelar();
}

void ConexionVNC::cerrar() {
  pl::Tarea tarea;
  {
    std::lock_guard bloqueo(candado_);
    cerrada_ = true;
    tarea = tarea_;
  }
  if (tarea) tarea.cancelar();
  terminar(std::nullopt);
}

void ConexionVNC::terminar(std::optional<Falla> falla) {
  conexion_->cancelar();
  {
    std::lock_guard bloqueo(candado_);
    // Whichever end comes first is the one reported.
    if (terminada_) return;
    terminada_ = true;
    if (entregando_) {
      cierreAplazado_ = std::move(falla);
      return;
    }
  }
  anunciarCierre(std::move(falla));
}

void ConexionVNC::anunciarCierre(std::optional<Falla> falla) {
  // In one step: the task may still be yielding what it decodes from bytes
  // it already has, and none of that may come after cerrado.
  continuacion_.terminarCon(Evento::Cerrado{std::move(falla)});
}

void ConexionVNC::enviar(std::vector<std::uint8_t> bytes) {
  conexion_->enviar(std::move(bytes), pl::ContextoDeContenido::mensajePorDefecto(), true);
}

void ConexionVNC::pedirCuadro(bool completo) {
  enviar(mensajeDePedirCuadro(completo, decodificador_.ancho(), decodificador_.alto()));
}

Asincrono<void> ConexionVNC::saludar() {
  const EnvioRFB envio = [this](std::vector<std::uint8_t> b) { enviar(std::move(b)); };
  const ServidorRFB servidor = co_await saludarRFB(lector_, envio, credenciales_);
  // ClientInit is out: client messages may follow it now.
  saludado_->store(true);
  decodificador_.redimensionar(servidor.ancho, servidor.alto);
  enviar(mensajeDeFormatoDePixel());
  enviar(mensajeDeCodificaciones(codificaciones_));
  continuacion_.entregar(Evento::Listo{servidor.nombre, servidor.ancho, servidor.alto});
  pedirCuadro(true);
}

void ConexionVNC::entregarCuadro() {
  const auto ancho = decodificador_.ancho();
  const auto alto = decodificador_.alto();
  if (!reserva_) reserva_ = pl::PiscinaDeBuferes::crear(ancho, alto, pl::formatoDePixel::bgra, true);
  if (!reserva_) return;  // no picture to deliver, or no memory; tried again next time
  auto bufer = reserva_->crearBufer();
  if (!bufer || !bufer->direccion()) return;
  const auto imagen = decodificador_.imagen();
  const auto bytesPorFila = static_cast<std::size_t>(ancho) * 4;
  if (bufer->bytesPorFila() == bytesPorFila) {
    std::memcpy(bufer->direccion(), imagen.data(), imagen.size());
  } else {
    for (std::int32_t f = 0; f < alto; ++f) {
      std::memcpy(bufer->direccion() + static_cast<std::size_t>(f) * bufer->bytesPorFila(),
                  imagen.data() + static_cast<std::size_t>(f) * bytesPorFila, bytesPorFila);
    }
  }
  if (!alCuadro_) return;
  {
    // Checked at the last moment: the end may have come while the frame was
    // made (its update already in memory, the task never stopped to wait).
    std::lock_guard bloqueo(candado_);
    if (terminada_) return;
    entregando_ = true;
  }
  try {
    alCuadro_(std::move(bufer));
  } catch (...) {
    acabarEntrega();
    throw;
  }
  acabarEntrega();
}

void ConexionVNC::acabarEntrega() {
  // An end reported meanwhile (from another thread, or by alCuadro itself)
  // is announced now that the frame is handed over.
  std::optional<std::optional<Falla>> aplazado;
  {
    std::lock_guard bloqueo(candado_);
    entregando_ = false;
    aplazado = std::exchange(cierreAplazado_, std::nullopt);
  }
  if (aplazado) anunciarCierre(std::move(*aplazado));
}

// ---- input ---------------------------------------------------------------------

void ConexionVNC::mover(std::int64_t x, std::int64_t y) { raton_->mover(x, y); }

void ConexionVNC::boton(std::uint8_t mascara, bool presionado, std::int64_t x, std::int64_t y) {
  raton_->boton(mascara, presionado, x, y);
}

void ConexionVNC::rueda(std::uint8_t mascara) { raton_->rueda(mascara); }

void ConexionVNC::tecla(std::uint32_t keysym, bool presionada) { enviarEntrada(mensajeDeTecla(keysym, presionada)); }

void ConexionVNC::enviarEntrada(std::vector<std::uint8_t> bytes) {
  if (saludado_->load()) enviar(std::move(bytes));
}

void ConexionVNC::portapapeles(std::string_view texto) {
  bool extendido;
  {
    std::lock_guard bloqueo(candado_);
    extendido = portapapelesExtendido_;
    ultimoTexto_ = std::string(texto);
  }
  if (!extendido) {
    if (auto m = mensajeDePortapapelesPlano(texto)) enviarEntrada(std::move(*m));
    return;
  }
  // Announced first: some servers take the text only once they know of it
  // (and then may ask for it, which textoPedido answers).
  auto provision = mensajeDeProvisionDeTexto(texto);
  if (!provision) return;  // too long for the message's lengths
  enviarEntrada(mensajeDeAvisoDeTexto());
  enviarEntrada(std::move(*provision));
}

std::optional<std::vector<std::uint8_t>> ConexionVNC::textoPedido() {
  std::optional<std::string> texto;
  {
    std::lock_guard bloqueo(candado_);
    texto = ultimoTexto_;
  }
  if (!texto) return std::nullopt;
  return mensajeDeProvisionDeTexto(*texto);
}

}  // namespace zv
