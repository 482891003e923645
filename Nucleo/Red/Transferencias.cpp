#include "Nucleo/Red/Transferencias.h"

#include <asio/post.hpp>

#include <algorithm>
#include <system_error>
#include <utility>

#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Nucleo/Red/NombreSeguro.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Fundacion/Uuid.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using plataforma::ManijaDeArchivo;

// Enough for every file of one offer (at most 255) to meet the others.
constexpr unsigned intentosDeNombre = 1000;

std::string nombreEnTexto(const fs::path& ruta) { return ruta.filename().string(); }

// Errors are ignored: nothing more can be done for a file that will not go.
void quitar(const fs::path& ruta) { (void)ManijaDeArchivo::quitar(ruta); }

// The bytes of a file piece that fit in a message of at most `maximo` bytes
// (no limit known: the usual size).
std::size_t cabenEnUnPedazo(std::optional<std::size_t> maximo) {
  static const std::size_t cabecera = Mensaje(Mensaje::PedazoDeArchivo{}).codificado().size();
  if (!maximo) return Transferencias::tamanoDePedazo;
  return *maximo > cabecera ? std::min(Transferencias::tamanoDePedazo, *maximo - cabecera) : 0;
}

// Why the channel did not take a message, for a log line.
std::string motivo(ResultadoDeEnvio r, const CanalDeControl& canal) {
  if (r == ResultadoDeEnvio::demasiadoGrande) {
    return "el otro extremo admite mensajes de hasta " + std::to_string(canal.maximoDeMensaje().value_or(0)) + " bytes";
  }
  return "el canal no lo tomó";
}

}  // namespace

Transferencias::Transferencias(Destino destino, plataforma::Ejecutor escritura)
    : destino_(std::move(destino)), escritura_(std::move(escritura)) {}

fs::path Transferencias::carpetaDeRecibidos() {
  return plataforma::Carpetas::descargas().value_or(plataforma::Carpetas::temporal()) / "ZV Vesk";
}

void Transferencias::conectar(std::shared_ptr<CanalDeControl> canal) {
  {
    std::lock_guard bloqueo(candado_);
    canal_ = canal;
  }
  std::weak_ptr<Transferencias> debil = weak_from_this();
  // Pieces are counted as the channel hands them over, so the bound holds
  // however far the message loop is behind. Those already queued are
  // counted as the loop takes them.
  std::size_t previos = canal->fijarAdmision([debil, origen = canal.get()](Mensaje& m) {
    auto yo = debil.lock();
    return yo && yo->admitir(origen, m);
  });
  agregarTarea(plataforma::Tarea::iniciar([debil, canal, previos]() mutable -> plataforma::Asincrono<void> {
    while (auto mensaje = co_await canal->mensajes.siguiente()) {
      const bool admitido = previos == 0;
      if (!admitido) --previos;
      // Once closed, what is still queued is let go without being acted
      // upon; the stream then ends.
      if (plataforma::cancelada()) continue;
      if (auto yo = debil.lock()) yo->recibir(std::move(*mensaje), admitido);
    }
    if (auto yo = debil.lock()) yo->canalTerminado(canal.get());
  }));
}

bool Transferencias::admitir(const CanalDeControl* origen, Mensaje& mensaje) {
  auto* pedazo = std::get_if<Mensaje::PedazoDeArchivo>(&mensaje.caso);
  bool despertar = false;
  std::vector<std::string> fallidos;
  {
    std::lock_guard bloqueo(candado_);
    // Closed, or connected to another channel since: nothing would act on
    // what this one brings.
    if (canal_.get() != origen) return false;
    if (!pedazo) return true;
    if (pedazo->datos.empty()) return false;  // it carries nothing
    Llegada llegada;
    llegada.id = pedazo->id;
    llegada.indice = pedazo->indice;
    const std::size_t costo = pedazo->datos.size() + costoDeEspera;
    const auto r = recepciones_.find(pedazo->id);
    if (r != recepciones_.end() && r->second.fallido && r->second.indice == pedazo->indice) {
      // Of a file that has already failed: nothing of it is kept.
      llegada.perdida = true;
      pedazo->datos = {};
    } else if (hacerSitio(pedazo->id, costo, despertar, fallidos)) {
      sumar(pedazo->id, costo);
      llegada.datos = std::exchange(pedazo->datos, {});
    } else {
      // No room: its file fails now when it is the current one, else where
      // this piece stands in the stream; what of it still waits goes now.
      if (auto nombre = soltar(pedazo->id, pedazo->indice, despertar); !nombre.empty()) {
        fallidos.push_back(std::move(nombre));
      }
      llegada.perdida = true;
      pedazo->datos = {};
    }
    llegadas_.push_back(std::move(llegada));
    if (despertar) despertar = !std::exchange(escribiendo_, true);
  }
  for (const auto& nombre : fallidos) registrarDesborde(nombre);
  if (despertar) despertarEscritura();
  return true;
}

void Transferencias::canalTerminado(const CanalDeControl* origen) {
  std::lock_guard bloqueo(candado_);
  // A channel given up for another one leaves the new one's state alone.
  if (canal_.get() != origen) return;
  // No piece nor completion comes any more: what waits of a file not yet
  // completed would only be written into one that never is.
  for (const auto& [id, r] : recepciones_) {
    if (!r.terminando) soltarPendientes(r.serie, static_cast<std::uint8_t>(r.indice));
  }
  for (const auto& l : llegadas_) restar(l.id, l.costo());
  llegadas_.clear();
}

void Transferencias::fijarAlRecibir(AlRecibir alRecibir) {
  std::lock_guard bloqueo(candado_);
  alRecibir_ = std::move(alRecibir);
}

void Transferencias::agregarTarea(plataforma::Tarea tarea) {
  {
    std::lock_guard bloqueo(candado_);
    if (canal_) {
      std::erase_if(tareas_, [](const plataforma::Tarea& t) { return t.terminada(); });
      tareas_.push_back(std::move(tarea));
      return;
    }
  }
  // Started while closing: it stops at once, as those cerrar took did.
  tarea.cancelar();
}

void Transferencias::recibir(Mensaje mensaje, bool admitido) {
  if (auto m = std::get_if<Mensaje::OfertaDeArchivos>(&mensaje.caso)) {
    aceptarOferta(m->id, std::move(m->archivos));
  } else if (auto m = mensaje.como<Mensaje::PedirArchivo>()) {
    enviarArchivo(m->id, m->indice);
  } else if (auto m = std::get_if<Mensaje::PedazoDeArchivo>(&mensaje.caso)) {
    if (admitido) {
      tomarLlegada(*m);
    } else {
      recibirPedazo(m->id, m->indice, std::move(m->datos), false);
    }
  } else if (auto m = mensaje.como<Mensaje::ArchivoListo>()) {
    recibirTerminacion(m->id, m->indice, m->bien);
  }
}

// --- Offering side -------------------------------------------------------------

bool Transferencias::ofrecer(const std::vector<fs::path>& urls) {
  std::vector<fs::path> guardados;
  std::vector<ArchivoOfrecido> descripciones;
  std::uint64_t total = 0;
  for (const auto& u : urls) {
    std::error_code e;
    if (!fs::is_regular_file(fs::status(u, e))) continue;
    const auto tamano = fs::file_size(u, e);
    const std::uint64_t bytes = e ? 0 : tamano;
    guardados.push_back(u);
    // The peer refuses a name that is not UTF-8, and with it the whole
    // offer; the file itself is read by its path, so only the shown name
    // changes.
    descripciones.push_back(ArchivoOfrecido{utf8Saneado(nombreEnTexto(u)), bytes});
    total += bytes;
  }
  if (guardados.empty()) return false;

  std::uint32_t id;
  std::shared_ptr<CanalDeControl> canal;
  decltype(ofrecidos_) anteriores;
  {
    std::lock_guard bloqueo(candado_);
    id = siguiente_++;
    // Recorded before it goes: the peer may ask for a file at once.
    anteriores = std::exchange(ofrecidos_, {});
    ofrecidos_.emplace(id, std::move(guardados));
    canal = canal_;
  }
  if (!canal || !canal->abierto()) return false;
  const std::string cuenta = std::to_string(descripciones.size()) + ", " + std::to_string(total) + " bytes";
  const Mensaje oferta = Mensaje::OfertaDeArchivos{id, std::move(descripciones)};
  const auto enviado = canal->enviar(oferta);
  if (enviado != ResultadoDeEnvio::enviado) {
    // The peer never saw it: the earlier offer stays, unless a newer one
    // has replaced this meanwhile.
    {
      std::lock_guard bloqueo(candado_);
      if (ofrecidos_.contains(id)) ofrecidos_ = std::move(anteriores);
    }
    std::string porque = "el canal no tomó la oferta";
    if (enviado == ResultadoDeEnvio::demasiadoGrande) {
      porque = "la oferta ocupa " + std::to_string(oferta.codificado().size()) +
               " bytes y el otro extremo admite hasta " + std::to_string(canal->maximoDeMensaje().value_or(0)) +
               " por mensaje";
    }
    RegistroNucleo::diario().error("Archivos no ofrecidos: " + cuenta + ": " + porque);
    return false;
  }
  RegistroNucleo::diario().info("Archivos ofrecidos: " + cuenta);
  return true;
}

void Transferencias::enviarArchivo(std::uint32_t id, std::uint8_t indice) {
  std::optional<fs::path> url;
  std::shared_ptr<CanalDeControl> canal;
  bool rechazado = false, avisar = false;
  {
    std::lock_guard bloqueo(candado_);
    if (auto it = ofrecidos_.find(id); it != ofrecidos_.end() && indice < it->second.size()) url = it->second[indice];
    canal = canal_;
    // Each send holds a file open and a piece in memory: a peer asking
    // again and again must not run the host out of descriptors.
    if (canal && url) {
      rechazado = envios_ >= limiteDeEnvios;
      if (rechazado) {
        avisar = !std::exchange(pedidosRechazados_, true);
      } else {
        ++envios_;
      }
    }
  }
  if (!canal) return;
  if (avisar) {
    RegistroNucleo::diario().error("Pedido de archivo rechazado: ya hay " + std::to_string(limiteDeEnvios) +
                                   " envíos en curso");
  }
  auto abierto = url && !rechazado ? ManijaDeArchivo::abrirParaLeer(*url) : std::unexpected(std::error_code());
  if (!abierto) {
    if (url && !rechazado) envioTerminado();
    if (const auto r = canal->enviar(Mensaje::ArchivoListo{id, indice, false}); r != ResultadoDeEnvio::enviado) {
      RegistroNucleo::diario().error("No se pudo contestar el pedido del archivo " + std::to_string(indice) +
                                     " de la oferta " + std::to_string(id) + ": " + motivo(r, *canal));
    }
    return;
  }

  auto archivo = std::make_shared<ManijaDeArchivo>(std::move(*abierto));
  std::weak_ptr<Transferencias> debil = weak_from_this();
  agregarTarea(plataforma::Tarea::iniciar(
      [archivo, nombre = nombreEnTexto(*url), canal, id, indice, debil]() -> plataforma::Asincrono<void> {
        bool bien = false;
        // Pieces the peer cannot take would be refused one by one and the
        // file would arrive short.
        const std::size_t cabe = cabenEnUnPedazo(canal->maximoDeMensaje());
        if (cabe == 0) {
          RegistroNucleo::diario().error("No se pudo enviar " + nombre + ": el canal admite mensajes de hasta " +
                                         std::to_string(canal->maximoDeMensaje().value_or(0)) + " bytes");
        }
        while (cabe > 0) {
          if (plataforma::cancelada()) break;
          auto datos = archivo->leer(cabe);
          if (!datos) {
            RegistroNucleo::diario().error("No se pudo leer " + nombre + ": " + datos.error().message());
            break;
          }
          if (datos->empty()) {
            bien = !plataforma::cancelada();
            break;
          }
          Mensaje pedazo = Mensaje::PedazoDeArchivo{id, indice, std::move(*datos)};
          // A piece the channel did not take leaves the file short: it is
          // not reported whole.
          if (co_await canal->enviarConEspera(std::move(pedazo)) != ResultadoDeEnvio::enviado) {
            if (!plataforma::cancelada())
              RegistroNucleo::diario().error("No se pudo enviar " + nombre + ": el canal no tomó un pedazo");
            break;
          }
        }
        // Once closed the channel may be gone: the peer then needs no word.
        if (const auto r = canal->enviar(Mensaje::ArchivoListo{id, indice, bien});
            r != ResultadoDeEnvio::enviado && !plataforma::cancelada()) {
          RegistroNucleo::diario().error("No se pudo enviar el fin de " + nombre + ": " + motivo(r, *canal));
        }
        (void)archivo->cerrar();
        if (auto yo = debil.lock()) yo->envioTerminado();
      }));
}

void Transferencias::envioTerminado() {
  std::lock_guard bloqueo(candado_);
  if (envios_ > 0) --envios_;
  pedidosRechazados_ = false;
}

// --- Receiving side ------------------------------------------------------------

void Transferencias::aceptarOferta(std::uint32_t id, std::vector<ArchivoOfrecido> archivos) {
  if (archivos.empty()) return;
  bool lleno = false, avisar = false;
  {
    std::lock_guard bloqueo(candado_);
    if (!canal_) return;
    // Each reception holds a file open while it runs.
    lleno = !recepciones_.contains(id) && recepciones_.size() >= limiteDeRecepciones;
    if (lleno) avisar = !std::exchange(ofertasRechazadas_, true);
  }
  if (lleno) {
    if (avisar) {
      RegistroNucleo::diario().error("Oferta de archivos rechazada: ya hay " + std::to_string(limiteDeRecepciones) +
                                     " recepciones en curso");
    }
    return;
  }
  const fs::path carpeta = destino_() / plataforma::Uuid::aleatorio().texto();
  std::error_code e;
  fs::create_directories(carpeta, e);
  if (e) {
    RegistroNucleo::diario().error("No se pudo crear la carpeta de archivos: " + e.message());
    return;
  }
  Recepcion r;
  r.archivos = std::move(archivos);
  r.carpeta = carpeta;
  bool cerrado = false, despertar = false;
  {
    std::lock_guard bloqueo(candado_);
    cerrado = !canal_;
    if (!cerrado) {
      // A repeated id replaces the earlier reception; its partial file
      // stays, what of it waits for the writer goes, and the writer closes
      // it.
      if (auto it = recepciones_.find(id); it != recepciones_.end()) {
        auto& anterior = it->second;
        soltarPendientes(anterior.serie);
        if (anterior.manija) {
          desecharLuego({std::move(anterior.manija), std::nullopt});
          despertar = !std::exchange(escribiendo_, true);
        }
      }
      r.serie = ++series_;
      recepciones_.insert_or_assign(id, std::move(r));
    }
  }
  if (cerrado) {
    // Closed meanwhile: the folder, still empty, does not stay behind.
    fs::remove(carpeta, e);
    return;
  }
  if (despertar) despertarEscritura();
  pedirArchivo(id);
}

void Transferencias::pedirArchivo(std::uint32_t id) {
  std::shared_ptr<CanalDeControl> canal;
  std::uint8_t indice;
  std::string error, base;
  {
    std::lock_guard bloqueo(candado_);
    auto it = recepciones_.find(id);
    if (it == recepciones_.end() || !canal_) return;
    auto& r = it->second;
    if (r.indice >= r.archivos.size()) return;
    indice = static_cast<std::uint8_t>(r.indice);
    canal = canal_;

    // A name of its own in the folder: two offered files with the same
    // safe name are both kept, and nothing already there is replaced.
    base = nombreSeguro(r.archivos[r.indice].nombre);
    r.fallido = true;
    for (unsigned n = 1; n <= intentosDeNombre; ++n) {
      const fs::path ruta = r.carpeta / nombreNumerado(base, n);
      auto creado = ManijaDeArchivo::crearNuevo(ruta);
      if (creado) {
        r.manija = std::make_shared<ManijaDeArchivo>(std::move(*creado));
        r.actual = ruta;
        r.fallido = false;
        break;
      }
      if (creado.error() != std::errc::file_exists || n == intentosDeNombre) {
        error = "No se pudo escribir " + base + ": " + creado.error().message();
        break;
      }
    }
  }
  if (!error.empty()) RegistroNucleo::diario().error(error);
  // Asked for even when it cannot be stored: its pieces are dropped and its
  // completion moves on to the next file.
  if (const auto r = canal->enviar(Mensaje::PedirArchivo{id, indice}); r != ResultadoDeEnvio::enviado) {
    RegistroNucleo::diario().error("No se pudo pedir " + base + ": " + motivo(r, *canal));
  }
}

void Transferencias::recibirPedazo(std::uint32_t id, std::uint8_t indice, Bytes datos, bool contado) {
  const std::size_t costo = datos.size() + costoDeEspera;
  std::vector<std::string> fallidos;
  bool despertar = false;
  {
    std::lock_guard bloqueo(candado_);
    auto it = recepciones_.find(id);
    // A piece of another file than the one asked for would corrupt it.
    if (it == recepciones_.end() || it->second.indice != indice || it->second.fallido || it->second.terminando ||
        !it->second.manija || datos.empty()) {
      if (contado) restar(id, costo);
      return;
    }
    auto& r = it->second;
    if (!contado && !hacerSitio(id, costo, despertar, fallidos)) {
      // The disk does not keep up with the peer: rather than hold the
      // rest in memory, the file fails as on a failed write.
      if (auto nombre = soltar(id, indice, despertar); !nombre.empty()) fallidos.push_back(std::move(nombre));
    } else {
      if (!contado) sumar(id, costo);
      pendientes_.push_back(Pendiente{r.serie, id, indice, std::move(datos)});
      despertar = true;
    }
    if (despertar) despertar = !std::exchange(escribiendo_, true);
  }
  for (const auto& nombre : fallidos) registrarDesborde(nombre);
  if (despertar) despertarEscritura();
}

void Transferencias::tomarLlegada(const Mensaje::PedazoDeArchivo& pedazo) {
  Llegada llegada;
  {
    std::lock_guard bloqueo(candado_);
    if (llegadas_.empty() || llegadas_.front().id != pedazo.id || llegadas_.front().indice != pedazo.indice) return;
    llegada = std::move(llegadas_.front());
    llegadas_.pop_front();
  }
  if (llegada.perdida) {
    archivoPerdido(llegada.id, llegada.indice);
  } else {
    recibirPedazo(llegada.id, llegada.indice, std::move(llegada.datos), true);
  }
}

void Transferencias::archivoPerdido(std::uint32_t id, std::uint8_t indice) {
  std::string nombre;
  bool despertar = false;
  {
    std::lock_guard bloqueo(candado_);
    auto it = recepciones_.find(id);
    if (it == recepciones_.end()) return;
    auto& r = it->second;
    if (r.indice != indice || r.fallido || r.terminando) return;
    nombre = soltar(id, indice, despertar);
    if (despertar) despertar = !std::exchange(escribiendo_, true);
  }
  registrarDesborde(nombre);
  if (despertar) despertarEscritura();
}

void Transferencias::registrarDesborde(const std::string& nombre) {
  if (nombre.empty()) return;
  RegistroNucleo::diario().error("No se pudo escribir " + nombre + ": " +
                                 std::make_error_code(std::errc::no_buffer_space).message());
}

void Transferencias::recibirTerminacion(std::uint32_t id, std::uint8_t indice, bool bien) {
  bool despertar = false;
  {
    std::lock_guard bloqueo(candado_);
    auto it = recepciones_.find(id);
    // A completion of another file than the one asked for is not ours to
    // act on: asking again would stream that file twice into one.
    if (it == recepciones_.end() || it->second.indice != indice || it->second.terminando) return;
    it->second.terminando = true;
    pendientes_.push_back(
        Pendiente{.serie = it->second.serie, .id = id, .indice = indice, .datos = {}, .terminar = true, .bien = bien});
    despertar = !std::exchange(escribiendo_, true);
  }
  if (despertar) despertarEscritura();
}

void Transferencias::despertarEscritura() {
  asio::post(escritura_, [debil = weak_from_this()] {
    if (auto yo = debil.lock()) yo->escribirPendientes();
  });
}

void Transferencias::escribirPendientes() {
  for (;;) {
    Pendiente p;
    {
      std::lock_guard bloqueo(candado_);
      if (pendientes_.empty()) {
        escribiendo_ = false;
        return;
      }
      p = std::move(pendientes_.front());
      pendientes_.pop_front();
      // Being written, it can no longer be let go: it counts in all only.
      restarDelId(p.id, p.costo());
    }
    if (p.terminar) {
      archivoTerminado(p);
    } else if (p.desecho) {
      desechar(std::move(*p.desecho));
    } else {
      escribirPedazo(p);
    }
    std::lock_guard bloqueo(candado_);
    sinEscribir_ -= p.costo();
  }
}

Transferencias::Recepcion* Transferencias::recepcionDe(const Pendiente& p) {
  auto it = recepciones_.find(p.id);
  if (it == recepciones_.end() || it->second.serie != p.serie || it->second.indice != p.indice) return nullptr;
  return &it->second;
}

void Transferencias::escribirPedazo(const Pendiente& pedazo) {
  std::shared_ptr<ManijaDeArchivo> manija;
  {
    std::lock_guard bloqueo(candado_);
    const auto* r = recepcionDe(pedazo);
    if (!r || r->fallido) return;
    manija = r->manija;
  }
  if (!manija) return;
  const auto escrito = manija->escribir(pedazo.datos);
  if (escrito) return;

  // The file cannot be intact any more: it goes next, and its later pieces
  // are dropped.
  std::string nombre;
  bool despertar = false;
  {
    std::lock_guard bloqueo(candado_);
    auto* r = recepcionDe(pedazo);
    if (!r || r->manija != manija) return;
    nombre = soltar(pedazo.id, pedazo.indice, despertar);
    if (despertar) despertar = !std::exchange(escribiendo_, true);
  }
  RegistroNucleo::diario().error("No se pudo escribir " + nombre + ": " + escrito.error().message());
  if (despertar) despertarEscritura();
}

void Transferencias::desechar(Desecho desecho) {
  // The last holder closes the handle.
  desecho.manija.reset();
  if (desecho.ruta) quitar(*desecho.ruta);
}

void Transferencias::soltarPendientes(std::uint64_t serie, std::optional<std::uint8_t> indice) {
  std::erase_if(pendientes_, [&](const Pendiente& p) {
    if (p.serie != serie || p.desecho || (indice && (p.terminar || p.indice != *indice))) return false;
    restar(p.id, p.costo());
    return true;
  });
}

bool Transferencias::hacerSitio(std::uint32_t id, std::size_t costo, bool& despertar,
                                std::vector<std::string>& fallidos) {
  while (sinEscribir_ + costo > limiteSinEscribir) {
    const auto propio = usoPorId_.find(id);
    const std::size_t conEste = (propio == usoPorId_.end() ? 0 : propio->second) + costo;
    auto mayor = usoPorId_.end();
    for (auto it = usoPorId_.begin(); it != usoPorId_.end(); ++it) {
      if (it->first != id && (mayor == usoPorId_.end() || it->second > mayor->second)) mayor = it;
    }
    if (mayor == usoPorId_.end() || mayor->second <= conEste) return false;
    const std::size_t antes = sinEscribir_;
    if (auto nombre = soltar(mayor->first, std::nullopt, despertar); !nombre.empty()) {
      fallidos.push_back(std::move(nombre));
    }
    // Only a piece in the message loop's hands is left of it.
    if (sinEscribir_ == antes) return false;
  }
  return true;
}

std::string Transferencias::soltar(std::uint32_t id, std::optional<std::uint8_t> indice, bool& despertar) {
  for (auto& l : llegadas_) {
    if (l.id != id || l.perdida || (indice && l.indice != *indice)) continue;
    restar(id, l.costo());
    l.datos = Bytes();
    l.perdida = true;
  }
  std::erase_if(pendientes_, [&](const Pendiente& p) {
    if (p.id != id || p.terminar || p.desecho || (indice && p.indice != *indice)) return false;
    restar(id, p.costo());
    return true;
  });
  auto it = recepciones_.find(id);
  if (it == recepciones_.end()) return {};
  auto& r = it->second;
  if (r.fallido || (indice && r.indice != *indice)) return {};
  // Its later pieces are dropped from now on. The descriptor and the file
  // go with the writer, ahead of anything else and after a write it may be
  // doing: this may run on WebRTC's thread.
  r.fallido = true;
  std::string nombre = r.actual ? nombreEnTexto(*r.actual) : std::string();
  Desecho desecho{std::exchange(r.manija, nullptr), std::exchange(r.actual, std::nullopt)};
  if (!desecho.manija && !desecho.ruta) return nombre;
  desecharLuego(std::move(desecho));
  despertar = true;
  return nombre;
}

void Transferencias::desecharLuego(Desecho desecho) {
  // Tied to no reception: whatever becomes of it, the file goes.
  Pendiente p;
  p.desecho = std::move(desecho);
  pendientes_.push_front(std::move(p));
}

void Transferencias::sumar(std::uint32_t id, std::size_t costo) {
  if (costo == 0) return;
  sinEscribir_ += costo;
  usoPorId_[id] += costo;
}

void Transferencias::restar(std::uint32_t id, std::size_t costo) {
  sinEscribir_ -= costo;
  restarDelId(id, costo);
}

void Transferencias::restarDelId(std::uint32_t id, std::size_t costo) {
  if (costo == 0) return;
  auto it = usoPorId_.find(id);
  if (it == usoPorId_.end()) return;
  it->second -= costo;
  if (it->second == 0) usoPorId_.erase(it);
}

void Transferencias::archivoTerminado(const Pendiente& terminacion) {
  const std::uint32_t id = terminacion.id;
  std::shared_ptr<ManijaDeArchivo> manija;
  std::optional<fs::path> ruta;
  bool intacto = false;
  {
    std::lock_guard bloqueo(candado_);
    auto* r = recepcionDe(terminacion);
    if (!r) return;
    intacto = terminacion.bien && !r->fallido && r->actual.has_value();
    manija = std::exchange(r->manija, nullptr);
    ruta = std::exchange(r->actual, std::nullopt);
  }
  // Closed, and removed when not whole, without the lock.
  if (manija) {
    if (auto cerrado = manija->cerrar(); !cerrado && intacto) {
      intacto = false;
      RegistroNucleo::diario().error("No se pudo escribir " + nombreEnTexto(*ruta) + ": " + cerrado.error().message());
    }
    manija.reset();
  }
  if (!intacto && ruta) quitar(*ruta);

  // Taken before the reception is looked at again: once cerrar has let go
  // of it this finds nothing, and a report begun before waits for cerrar's
  // end.
  std::unique_lock aviso(candadoDelAviso_);
  std::vector<fs::path> listos;
  bool terminada = false;
  AlRecibir alRecibir;
  {
    std::lock_guard bloqueo(candado_);
    // Closed or replaced meanwhile: the file, closed, is not reported.
    auto* r = recepcionDe(terminacion);
    if (!r) return;
    if (intacto) r->listos.push_back(std::move(*ruta));
    ++r->indice;
    r->fallido = false;
    r->terminando = false;
    if (r->indice >= r->archivos.size()) {
      listos = std::move(r->listos);
      recepciones_.erase(id);
      ofertasRechazadas_ = false;
      terminada = true;
      alRecibir = alRecibir_;
    }
  }
  if (!terminada) {
    aviso.unlock();
    pedirArchivo(id);
    return;
  }
  hiloDelAviso_ = std::this_thread::get_id();
  RegistroNucleo::diario().info("Archivos recibidos: " + std::to_string(listos.size()));
  if (!listos.empty() && alRecibir) alRecibir(std::move(listos));
  hiloDelAviso_ = std::thread::id();
}

std::size_t Transferencias::bytesSinEscribir() const {
  std::lock_guard bloqueo(candado_);
  return sinEscribir_;
}

// --- Close ---------------------------------------------------------------------

void Transferencias::cerrar() {
  std::map<std::uint32_t, Recepcion> recepciones;
  std::vector<plataforma::Tarea> tareas;
  std::deque<Pendiente> pendientes;
  {
    std::lock_guard bloqueo(candado_);
    recepciones = std::move(recepciones_);
    recepciones_.clear();
    tareas = std::move(tareas_);
    tareas_.clear();
    canal_.reset();
    // What waits is let go; a write under way finishes. Files already let
    // go of still go, on the writer.
    std::deque<Pendiente> desechos;
    for (auto& p : pendientes_) {
      if (p.desecho) {
        desechos.push_back(std::move(p));
      } else {
        restar(p.id, p.costo());
        pendientes.push_back(std::move(p));
      }
    }
    pendientes_ = std::move(desechos);
    for (const auto& l : llegadas_) restar(l.id, l.costo());
    llegadas_.clear();
    ofertasRechazadas_ = false;
  }
  for (const auto& t : tareas) t.cancelar();
  // A report of a finished reception already under way ends before this
  // returns; none starts after.
  if (hiloDelAviso_.load() != std::this_thread::get_id()) std::lock_guard espera(candadoDelAviso_);
  // The write handles close as `recepciones` goes, or after a piece being
  // written, whichever lets go last.
}

}  // namespace zv
