#include "Anfitrion/Sesion/MemoriaDeFirmas.h"

#include <algorithm>
#include <cerrno>

#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Protocolo/EscrituraDeMensaje.h"
#include "Nucleo/Protocolo/LectorDeMensaje.h"
#include "Nucleo/Protocolo/Presentacion.h"
#include "Plataforma/Fundacion/Archivos.h"

namespace zv {

namespace pl = plataforma;

namespace {

void ponerEntrada(Bytes& en, std::int64_t hora, std::span<const std::uint8_t> firma) {
  escribirU64(static_cast<std::uint64_t>(hora), en);
  escribirBytes(firma, en);
}

std::span<const std::uint8_t> bytesDe(std::string_view texto) {
  return {reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()};
}

}  // namespace

std::shared_ptr<MemoriaDeFirmas> MemoriaDeFirmas::abrir(std::optional<std::filesystem::path> archivo,
                                                        std::size_t capacidad, pl::Fecha inicio) {
  const bool sinArchivo = !archivo;
  std::shared_ptr<MemoriaDeFirmas> m(new MemoriaDeFirmas(std::move(archivo), capacidad));
  std::lock_guard bloqueo(m->candado_);
  if (sinArchivo) {
    m->noSeGuarda("no hay carpeta para guardarlas", Presentacion::segundosDe(inicio));
  } else {
    m->leerLasAnteriores(Presentacion::segundosDe(inicio));
  }
  return m;
}

std::shared_ptr<MemoriaDeFirmas> MemoriaDeFirmas::soloEnMemoria(std::size_t capacidad) {
  return std::shared_ptr<MemoriaDeFirmas>(new MemoriaDeFirmas(std::nullopt, capacidad));
}

MemoriaDeFirmas::MemoriaDeFirmas(std::optional<std::filesystem::path> archivo, std::size_t capacidad)
    : capacidad_(capacidad), vistas_(capacidad) {
  if (archivo) archivo_.emplace(std::move(*archivo), pl::ArchivoParaAnexar::Opciones{0600, false});
}

bool MemoriaDeFirmas::primeraVez(std::int64_t hora, std::span<const std::uint8_t> firma, std::int64_t ahora) {
  std::lock_guard bloqueo(candado_);
  if (noAntesDe_ && hora <= *noAntesDe_) return false;
  if (!vistas_.primeraVez(hora, firma, ahora)) return false;
  if (archivo_) anotar(hora, firma, ahora);
  return true;
}

std::size_t MemoriaDeFirmas::cuantas() const {
  std::lock_guard bloqueo(candado_);
  return vistas_.cuantas();
}

void MemoriaDeFirmas::leerLasAnteriores(std::int64_t inicio) {
  const auto ruta = archivo_->ruta();
  std::error_code e;
  std::filesystem::create_directories(ruta.parent_path(), e);  // a failure shows in the rewrite

  // Why earlier runs' records cannot be known, if they cannot.
  std::optional<std::string> motivo;
  const auto apartar = [&] {
    if (auto apartado = pl::apartarArchivoDanado(ruta)) *motivo += "; queda aparte como " + apartado->string();
  };
  // Never more than twice the capacity is on file; a larger one is not ours.
  const std::size_t limite = cabecera.size() + 4 * capacidad_ * tamanoDeEntrada;
  auto contenido = pl::leerArchivoEntero(ruta, limite);
  if (!contenido && contenido.error() != ENOENT) {
    motivo = ruta.string() + (contenido.error() == EINVAL
                                  ? " no es un archivo"
                                  : " no se pudo leer (" + pl::textoDeErrorDeArchivo(contenido.error()) + ")");
    if (contenido.error() == EFBIG || contenido.error() == EISDIR || contenido.error() == EINVAL) apartar();
  } else if (contenido && !contenido->starts_with(cabecera)) {
    motivo = ruta.string() + " no es un archivo de firmas";
    apartar();
  } else if (contenido) {
    // A last entry cut short is one whose writing a crash interrupted: its
    // record was never answered.
    LectorDeMensaje entradas(bytesDe(*contenido).subspan(cabecera.size()));
    bool danadas = false;
    while (entradas.restantes() >= tamanoDeEntrada) {
      const auto hora = static_cast<std::int64_t>(entradas.u64());
      const auto firma = *entradas.leerBytes(tamanoDeEntrada - 8);
      // No check up to this start could have passed a later time stamp:
      // such an entry is damage, and would never expire.
      if (hora > inicio + Presentacion::vigencia) {
        danadas = true;
        continue;
      }
      vistas_.recordar(hora, firma, inicio);
    }
    if (danadas) {
      motivo = ruta.string() + " tiene entradas dañadas";
      apartar();
    }
  }
  if (!reescribir()) {
    motivo = (motivo ? *motivo + "; " : ruta.string() + " ") + "no se puede escribir";
    archivo_.reset();
  }
  if (motivo) noSeGuarda(*motivo, inicio);
}

bool MemoriaDeFirmas::reescribir() {
  Bytes contenido(cabecera.begin(), cabecera.end());
  contenido.reserve(cabecera.size() + vistas_.cuantas() * tamanoDeEntrada);
  vistas_.paraCada([&](std::int64_t hora, std::span<const std::uint8_t> firma) { ponerEntrada(contenido, hora, firma); });
  const std::string_view texto(reinterpret_cast<const char*>(contenido.data()), contenido.size());
  if (!pl::escribirAtomicamente(archivo_->ruta(), texto, 0600)) return false;
  enElArchivo_ = vistas_.cuantas();
  return true;
}

void MemoriaDeFirmas::anotar(std::int64_t hora, std::span<const std::uint8_t> firma, std::int64_t ahora) {
  // Those taken while appends failed go first, in one append with this one:
  // the file takes them all or none. The ones that can no longer pass need
  // no place in it.
  std::erase_if(sinAnotar_, [&](const Entrada& e) { return e.hora < ahora - Presentacion::vigencia; });
  Bytes entradas;
  entradas.reserve((sinAnotar_.size() + 1) * tamanoDeEntrada);
  for (const auto& e : sinAnotar_) ponerEntrada(entradas, e.hora, e.firma);
  ponerEntrada(entradas, hora, firma);
  if (auto r = archivo_->anexar(entradas); !r) {
    Entrada e{hora, {}};
    std::ranges::copy(firma.first(e.firma.size()), e.firma.begin());
    sinAnotar_.push_back(e);
    if (!std::exchange(sinEscribir_, true)) {
      RegistroNucleo::diario().error("Firmas: no se pudo anotar un registro tomado en " + archivo_->ruta().string() +
                                     " (" + pl::textoDeErrorDeArchivo(r.error().value()) +
                                     "); tras reiniciar la app podría tomarse de nuevo");
    }
    return;
  }
  enElArchivo_ += sinAnotar_.size() + 1;
  sinAnotar_.clear();
  if (std::exchange(sinEscribir_, false))
    RegistroNucleo::diario().info("Firmas: los registros tomados vuelven a anotarse en " + archivo_->ruta().string());
  // The expired ones go when the file holds twice what can be live.
  if (enElArchivo_ >= 2 * capacidad_ && !reescribir()) enElArchivo_ = capacidad_;
}

void MemoriaDeFirmas::noSeGuarda(const std::string& motivo, std::int64_t inicio) {
  noAntesDe_ = inicio;
  RegistroNucleo::diario().error("Firmas: " + motivo +
                                 "; no se toman registros fechados antes de este arranque, que podrían ser "
                                 "repeticiones de otros ya tomados");
}

}  // namespace zv
