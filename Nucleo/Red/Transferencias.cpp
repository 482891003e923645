#include "Nucleo/Red/Transferencias.h"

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

void quitar(const fs::path& ruta) {
  std::error_code e;
  fs::remove(ruta, e);
}

}  // namespace

Transferencias::Transferencias(Destino destino) : destino_(std::move(destino)) {}

fs::path Transferencias::carpetaDeRecibidos() {
  return plataforma::Carpetas::descargas().value_or(plataforma::Carpetas::temporal()) / "ZV Vesk";
}

void Transferencias::conectar(std::shared_ptr<CanalDeControl> canal) {
  {
    std::lock_guard bloqueo(candado_);
    canal_ = canal;
  }
  std::weak_ptr<Transferencias> debil = weak_from_this();
  agregarTarea(plataforma::Tarea::iniciar([debil, canal]() -> plataforma::Asincrono<void> {
    while (auto mensaje = co_await canal->mensajes.siguiente()) {
      if (auto yo = debil.lock()) yo->recibir(*mensaje);
    }
  }));
}

void Transferencias::fijarAlRecibir(AlRecibir alRecibir) {
  std::lock_guard bloqueo(candado_);
  alRecibir_ = std::move(alRecibir);
}

void Transferencias::agregarTarea(plataforma::Tarea tarea) {
  std::lock_guard bloqueo(candado_);
  std::erase_if(tareas_, [](const plataforma::Tarea& t) { return t.terminada(); });
  tareas_.push_back(std::move(tarea));
}

void Transferencias::recibir(const Mensaje& mensaje) {
  if (auto m = mensaje.como<Mensaje::OfertaDeArchivos>()) {
    aceptarOferta(m->id, m->archivos);
  } else if (auto m = mensaje.como<Mensaje::PedirArchivo>()) {
    enviarArchivo(m->id, m->indice);
  } else if (auto m = mensaje.como<Mensaje::PedazoDeArchivo>()) {
    escribirPedazo(*m);
  } else if (auto m = mensaje.como<Mensaje::ArchivoListo>()) {
    archivoTerminado(m->id, m->indice, m->bien);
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
  {
    std::lock_guard bloqueo(candado_);
    id = siguiente_++;
    ofrecidos_.clear();
    ofrecidos_.emplace(id, std::move(guardados));
    canal = canal_;
  }
  if (!canal || !canal->abierto()) return false;
  RegistroNucleo::diario().info("Archivos ofrecidos: " + std::to_string(descripciones.size()) + ", " +
                                std::to_string(total) + " bytes");
  canal->enviar(Mensaje::OfertaDeArchivos{id, std::move(descripciones)});
  return true;
}

void Transferencias::enviarArchivo(std::uint32_t id, std::uint8_t indice) {
  std::optional<fs::path> url;
  std::shared_ptr<CanalDeControl> canal;
  {
    std::lock_guard bloqueo(candado_);
    if (auto it = ofrecidos_.find(id); it != ofrecidos_.end() && indice < it->second.size()) url = it->second[indice];
    canal = canal_;
  }
  if (!canal) return;
  auto abierto = url ? ManijaDeArchivo::abrirParaLeer(*url) : std::unexpected(std::error_code());
  if (!abierto) {
    canal->enviar(Mensaje::ArchivoListo{id, indice, false});
    return;
  }

  auto archivo = std::make_shared<ManijaDeArchivo>(std::move(*abierto));
  agregarTarea(plataforma::Tarea::iniciar(
      [archivo, nombre = nombreEnTexto(*url), canal, id, indice]() -> plataforma::Asincrono<void> {
        bool bien = false;
        for (;;) {
          if (plataforma::cancelada()) break;
          auto datos = archivo->leer(tamanoDePedazo);
          if (!datos) {
            RegistroNucleo::diario().error("No se pudo leer " + nombre + ": " + datos.error().message());
            break;
          }
          if (datos->empty()) {
            bien = !plataforma::cancelada();
            break;
          }
          Mensaje pedazo = Mensaje::PedazoDeArchivo{id, indice, std::move(*datos)};
          co_await canal->enviarConEspera(std::move(pedazo));
        }
        canal->enviar(Mensaje::ArchivoListo{id, indice, bien});
        (void)archivo->cerrar();
      }));
}

// --- Receiving side ------------------------------------------------------------

void Transferencias::aceptarOferta(std::uint32_t id, std::vector<ArchivoOfrecido> archivos) {
  if (archivos.empty()) return;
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
  {
    std::lock_guard bloqueo(candado_);
    // A repeated id replaces the earlier reception; its partial file stays.
    recepciones_.insert_or_assign(id, std::move(r));
  }
  pedirArchivo(id);
}

void Transferencias::pedirArchivo(std::uint32_t id) {
  std::shared_ptr<CanalDeControl> canal;
  std::uint8_t indice;
  std::string error;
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
    const std::string base = nombreSeguro(r.archivos[r.indice].nombre);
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
  canal->enviar(Mensaje::PedirArchivo{id, indice});
}

void Transferencias::escribirPedazo(const Mensaje::PedazoDeArchivo& pedazo) {
  std::shared_ptr<ManijaDeArchivo> manija;
  {
    std::lock_guard bloqueo(candado_);
    auto it = recepciones_.find(pedazo.id);
    // A piece of another file than the one asked for would corrupt it.
    if (it == recepciones_.end() || it->second.indice != pedazo.indice || it->second.fallido) return;
    manija = it->second.manija;
  }
  if (!manija) return;
  const auto escrito = manija->escribir(pedazo.datos);
  if (escrito) return;

  // The file cannot be intact any more: it goes now, and its later pieces
  // are dropped.
  std::optional<fs::path> ruta;
  {
    std::lock_guard bloqueo(candado_);
    auto it = recepciones_.find(pedazo.id);
    if (it == recepciones_.end() || it->second.manija != manija) return;
    it->second.fallido = true;
    it->second.manija.reset();
    ruta = it->second.actual;
    (void)manija->cerrar();
    if (ruta) quitar(*ruta);
  }
  RegistroNucleo::diario().error("No se pudo escribir " + (ruta ? nombreEnTexto(*ruta) : std::string()) + ": " +
                                 escrito.error().message());
}

void Transferencias::archivoTerminado(std::uint32_t id, std::uint8_t indice, bool bien) {
  std::vector<fs::path> listos;
  bool terminada = false;
  std::string error;
  AlRecibir alRecibir;
  {
    std::lock_guard bloqueo(candado_);
    auto it = recepciones_.find(id);
    if (it == recepciones_.end()) return;
    auto& r = it->second;
    // A completion of another file than the one asked for is not ours to
    // act on: asking again would stream that file twice into one.
    if (indice != r.indice) return;

    bool intacto = bien && !r.fallido && r.actual.has_value();
    if (r.manija) {
      if (auto cerrado = r.manija->cerrar(); !cerrado && intacto) {
        intacto = false;
        error = "No se pudo escribir " + nombreEnTexto(*r.actual) + ": " + cerrado.error().message();
      }
      r.manija.reset();
    }
    if (intacto) {
      r.listos.push_back(*r.actual);
    } else if (r.actual) {
      quitar(*r.actual);
    }
    ++r.indice;
    r.actual.reset();
    r.fallido = false;
    if (r.indice >= r.archivos.size()) {
      listos = std::move(r.listos);
      recepciones_.erase(it);
      terminada = true;
      alRecibir = alRecibir_;
    }
  }
  if (!error.empty()) RegistroNucleo::diario().error(error);
  if (!terminada) {
    pedirArchivo(id);
    return;
  }
  RegistroNucleo::diario().info("Archivos recibidos: " + std::to_string(listos.size()));
  if (!listos.empty() && alRecibir) alRecibir(std::move(listos));
}

// --- Close ---------------------------------------------------------------------

void Transferencias::cerrar() {
  std::map<std::uint32_t, Recepcion> recepciones;
  std::vector<plataforma::Tarea> tareas;
  {
    std::lock_guard bloqueo(candado_);
    recepciones = std::move(recepciones_);
    recepciones_.clear();
    tareas = std::move(tareas_);
    tareas_.clear();
    canal_.reset();
  }
  for (const auto& t : tareas) t.cancelar();
  // The write handles close as `recepciones` goes, or after a piece being
  // written, whichever lets go last.
}

}  // namespace zv
