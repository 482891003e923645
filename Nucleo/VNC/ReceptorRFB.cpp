/*
 * Reads one message type and hands the rest of the message to its handler. Each handler has to
 * take its message's exact bytes, even those it drops, because the next byte is read as a new
 * type. Answers leave through enviar_, and callbacks in Avisos that are not set are skipped.
 * Continuous mode takes two steps: a notice sets soportaContinuas_, and the end of the first
 * update turns that into continuas_, which stops the requests for further updates.
 */
#include "Nucleo/VNC/ReceptorRFB.h"

#include <algorithm>
#include <string>

#include "Nucleo/VNC/PortapapelesRFB.h"

namespace zv {

using plataforma::Asincrono;

namespace {

// Pseudo-encodings: their rectangles describe the pointer's shape and the framebuffer's size.
constexpr std::int32_t codificacionCursor = -239;
constexpr std::int32_t codificacionTamano = -223;

std::uint16_t lado16(std::int64_t v) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535)); }

}  // namespace

// After the type comes 1 to enable, then x and y as zero, then the size in big-endian: 1920 by
// 1080 ends in 07 80 04 38.
std::vector<std::uint8_t> mensajeDeActivarContinuas(std::int64_t ancho, std::int64_t alto) {
  const auto w = lado16(ancho), h = lado16(alto);
  return {150,
          1,
          0,
          0,
          0,
          0,
          static_cast<std::uint8_t>(w >> 8),
          static_cast<std::uint8_t>(w),
          static_cast<std::uint8_t>(h >> 8),
          static_cast<std::uint8_t>(h)};
}

ReceptorRFB::ReceptorRFB(LectorRFB& lector, DecodificadorRFB& decodificador, EnvioRFB enviar, Avisos avisos)
    : lector_(lector), decodificador_(decodificador), enviar_(std::move(enviar)), avisos_(std::move(avisos)) {}

std::set<std::int32_t> ReceptorRFB::usadas() const {
  // Returns a copy made under the lock, so the caller can walk it while the connection's task
  // inserts more.
  std::lock_guard bloqueo(candado_);
  return usadas_;
}

Asincrono<void> ReceptorRFB::recibirMensaje() {
  const std::uint8_t tipo = co_await lector_.leer8();
  switch (tipo) {
    case 0:  // FramebufferUpdate
      co_await recibirCuadro();
      break;
    case 1: {  // SetColourMapEntries: this client uses true colour
      const auto b = co_await lector_.leer(5);
      // The count follows a padding byte and the first colour's index. Each colour is three 16-bit
      // values, so 256 colours skip 1536 bytes.
      co_await lector_.descartar(std::uint64_t{entero16(b, 3)} * 6);
      break;
    }
    case 2:  // Bell
      break;
    case 3:  // ServerCutText
      co_await recibirTextoDelServidor();
      break;
    case 150:  // EndOfContinuousUpdates
      // Only noted here; recibirCuadro looks at it once, when the first update ends.
      soportaContinuas_ = true;
      break;
    case 248:  // ServerFence
      co_await recibirCerca();
      break;
    default:
      // RFB gives other messages no length, so nothing can be skipped.
      throw FallaVNC::protocolo("mensaje " + std::to_string(tipo) + " desconocido");
  }
}

Asincrono<void> ReceptorRFB::recibirCuadro() {
  const auto cabecera = co_await lector_.leer(3);
  // The count starts at offset 1, behind a padding byte.
  const std::uint16_t rectangulos = entero16(cabecera, 1);
  // Asked before this one is decoded, so the server can prepare it
  // meanwhile.
  if (!continuas()) enviar_(mensajeDePedirCuadro(false, decodificador_.ancho(), decodificador_.alto()));
  bool cambia = false;
  for (std::uint32_t k = 0; k < rectangulos; ++k) {
    const auto h = co_await lector_.leer(12);
    // The fields are copied out now because `h` is no longer valid after the next read.
    const std::int64_t x = entero16(h, 0), y = entero16(h, 2), ancho = entero16(h, 4), alto = entero16(h, 6);
    // Read as signed so that pseudo-encodings compare as negative numbers: FFFFFF11 is -239.
    const auto codificacion = static_cast<std::int32_t>(entero32(h, 8));
    {
      // The inner scope releases the lock before the decoder is awaited, so it is not held across
      // a suspension.
      std::lock_guard bloqueo(candado_);
      usadas_.insert(codificacion);
    }
    if (co_await decodificador_.leerRectangulo(codificacion, x, y, ancho, alto)) {
      jpegs_.store(decodificador_.jpegs(), std::memory_order_relaxed);
    } else if (codificacion == codificacionCursor) {
      // Awaited whether or not anyone listens for the pointer, so the position in the stream does
      // not depend on the callbacks.
      auto png = co_await decodificador_.leerCursor(ancho, alto);
      if (png && avisos_.puntero) {
        avisos_.puntero(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), std::move(*png));
      }
      continue;  // the pointer's shape is not part of the picture
    } else if (codificacion == codificacionTamano) {
      // Resized first, since the callback announces the new framebuffer and activarContinuas reads
      // its size from the decoder.
      decodificador_.redimensionar(ancho, alto);
      if (avisos_.tamano) avisos_.tamano(static_cast<std::int32_t>(ancho), static_cast<std::int32_t>(alto));
      // The region was enabled with the old size, so it is sent again with the new one.
      if (continuas()) activarContinuas();
    } else {
      throw FallaVNC::protocolo("codificación " + std::to_string(codificacion) + " que no se pidió");
    }
    // Reached after a picture rectangle or a size change; an update holding only pointer shapes
    // leaves it false and delivers no picture.
    cambia = true;
  }
  if (cambia && avisos_.cuadro) avisos_.cuadro();
  // Continuous updates start only when the server said it has them before
  // the first update ended.
  if (primerCuadro_) {
    if (soportaContinuas_) {
      // The request for the second update has already gone out above; from the next update on,
      // none is sent.
      continuas_.store(true, std::memory_order_relaxed);
      activarContinuas();
    }
    primerCuadro_ = false;
  }
}

Asincrono<void> ReceptorRFB::recibirTextoDelServidor() {
  const auto b = co_await lector_.leer(7);
  // Three padding bytes come first. The length is read as signed because its sign selects the
  // form: FFFFFFFC is -4, an extended payload of 4 bytes.
  const auto longitud = static_cast<std::int64_t>(static_cast<std::int32_t>(entero32(b, 3)));
  if (longitud >= 0) {
    // Plain ISO 8859-1. One larger than any clipboard this client takes is
    // read past and dropped.
    if (static_cast<std::uint64_t>(longitud) > portapapelesRFB::maximo) {
      co_await lector_.descartar(static_cast<std::uint64_t>(longitud));
      co_return;
    }
    const auto texto = co_await lector_.leer(static_cast<std::size_t>(longitud));
    if (avisos_.portapapeles) avisos_.portapapeles(desdeLatin1(texto));
    co_return;
  }
  // Having been widened to 64 bits, even -2^31 can be negated without overflow.
  const std::uint64_t siguen = static_cast<std::uint64_t>(-longitud);
  if (siguen > portapapelesRFB::maximo) throw FallaVNC::protocolo("portapapeles de más de 64 MB");
  const auto datos = co_await lector_.leer(static_cast<std::size_t>(siguen));
  // The view stays valid throughout this call, which reads nothing more from the connection.
  recibirPortapapelesExtendido(datos);
}

void ReceptorRFB::recibirPortapapelesExtendido(std::span<const std::uint8_t> bytes) {
  using namespace portapapelesRFB;
  // Too short to hold the flags. The bytes are already read, so returning keeps the stream in
  // step.
  if (bytes.size() < 4) return;
  const std::uint32_t banderas = entero32(bytes, 0);
  const bool conTexto = banderas & texto;
  // Tested first because in a caps message the other action bits list what the server supports and
  // do not ask for anything.
  if (banderas & capacidades) {
    if (avisos_.portapapelesExtendido) avisos_.portapapelesExtendido();
    enviar_(mensajeDeCapacidadesDelPortapapeles());
  } else if ((banderas & aviso) && conTexto) {
    // Only asks; the text itself comes in a later provide message, handled by the next branch.
    enviar_(mensajeDePedidoDeTexto());
  } else if ((banderas & provision) && conTexto) {
    auto recibido = textoDeProvision(bytes.subspan(4));
    if (recibido && avisos_.portapapeles) avisos_.portapapeles(std::move(*recibido));
  } else if ((banderas & pedido) && conTexto) {
    // Servers that announce new text and wait to be asked for it ask the
    // same way: they get the last text given.
    auto respuesta = avisos_.pedidoDeTexto ? avisos_.pedidoDeTexto() : std::nullopt;
    // Without a callback or a text to give, the request goes unanswered.
    if (respuesta) enviar_(std::move(*respuesta));
  }
}

Asincrono<void> ReceptorRFB::recibirCerca() {
  const auto b = co_await lector_.leer(8);
  // The flags follow three padding bytes. They and the length are copied before the next read
  // makes `b` invalid.
  const std::uint32_t banderas = entero32(b, 3);
  const std::uint8_t largo = b[7];
  // Read before deciding on an answer, so that a fence needing none is still taken whole.
  const auto carga = co_await lector_.leer(largo);
  constexpr std::uint32_t pideRespuesta = 0x80000000;
  if (!(banderas & pideRespuesta)) co_return;
  // Block-before and block-after are kept; sync-next and request are not
  // echoed.
  const std::uint32_t respuesta = banderas & 3;
  // Type, padding, flags and length take 9 bytes, so a payload of 4 makes 13. The vector starts
  // zeroed, which fills the padding and the upper flag bytes; only the lowest flag byte can be
  // nonzero.
  std::vector<std::uint8_t> m(9 + carga.size());
  m[0] = 248;
  m[7] = static_cast<std::uint8_t>(respuesta);
  m[8] = largo;
  std::copy(carga.begin(), carga.end(), m.begin() + 9);
  enviar_(std::move(m));
}

void ReceptorRFB::activarContinuas() {
  // The size is read from the decoder at each call, so a call after a resize covers the new
  // framebuffer.
  enviar_(mensajeDeActivarContinuas(decodificador_.ancho(), decodificador_.alto()));
}

}  // namespace zv
