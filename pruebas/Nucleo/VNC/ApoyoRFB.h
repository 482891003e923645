#pragma once
// Building blocks for RFB tests: big-endian byte strings, a persistent
// deflate stream as a server keeps one, the handshake a server plays, and
// a framebuffer decoded from bytes held in memory.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Nucleo/VNC/DecodificadorRFB.h"
#include "Nucleo/VNC/FallaVNC.h"
#include "Nucleo/VNC/LectorRFB.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Cripto/Cripto.h"
#include "pruebas/Nucleo/VNC/ServidorDeGuion.h"

namespace zv::pruebas {

using Bytes = std::vector<std::uint8_t>;

// OpenSSL starts before the shared thread pool in every test process, so
// that at exit the pool's threads end (freeing OpenSSL's per-thread state)
// before OpenSSL cleans up; the other way round, LeakSanitizer reports that
// state of the threads that used the handshake's ciphers.
inline const bool openSSLAntesQueElGrupo = (plataforma::md5({}), true);

// Bytes written in wire order.
class Octetos {
 public:
  Octetos() = default;
  Octetos(std::initializer_list<std::uint8_t> b) : b_(b) {}
  Octetos& u8(std::uint32_t v) {
    b_.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Octetos& u16(std::uint32_t v) { return u8(v >> 8).u8(v); }
  Octetos& u32(std::uint32_t v) { return u16(v >> 16).u16(v); }
  Octetos& s32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  Octetos& texto(std::string_view t) {
    b_.insert(b_.end(), t.begin(), t.end());
    return *this;
  }
  Octetos& bytes(const Bytes& b) {
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
  }
  Octetos& repetir(std::size_t n, std::uint8_t v) {
    b_.insert(b_.end(), n, v);
    return *this;
  }
  // A 4-byte pixel: blue, green, red, fourth byte.
  Octetos& pixel(std::uint32_t bgrx) { return u8(bgrx).u8(bgrx >> 8).u8(bgrx >> 16).u8(bgrx >> 24); }
  // A rectangle header.
  Octetos& rectangulo(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::int32_t codificacion) {
    return u16(x).u16(y).u16(w).u16(h).s32(codificacion);
  }
  operator Bytes() const { return b_; }
  const Bytes& b() const { return b_; }

 private:
  Bytes b_;
};

// A deflate stream that runs on across messages, each flushed with
// Z_SYNC_FLUSH, as servers send ZRLE and Tight data.
class Desinflador {
 public:
  explicit Desinflador(int nivel = 6) { deflateInit(&z_, nivel); }
  ~Desinflador() { deflateEnd(&z_); }
  Desinflador(const Desinflador&) = delete;
  Desinflador& operator=(const Desinflador&) = delete;

  Bytes comprimir(const Bytes& datos, int vaciado = Z_SYNC_FLUSH) {
    Bytes salida(deflateBound(&z_, static_cast<uLong>(datos.size())) + 64);
    z_.next_in = const_cast<Bytef*>(datos.data());
    z_.avail_in = static_cast<uInt>(datos.size());
    std::size_t hecho = 0;
    for (;;) {
      if (salida.size() - hecho < 64) salida.resize(salida.size() * 2);
      z_.next_out = salida.data() + hecho;
      z_.avail_out = static_cast<uInt>(salida.size() - hecho);
      const int r = deflate(&z_, vaciado);
      hecho = salida.size() - z_.avail_out;
      if (r == Z_STREAM_END || (z_.avail_in == 0 && z_.avail_out > 0)) break;
    }
    salida.resize(hecho);
    return salida;
  }

 private:
  z_stream z_{};
};

// A zlib stream (header, no end) that inflates to `mebibytes` MiB of
// zeros, made cheaply: after a full flush the compressor forgets what came
// before, so every further MiB of zeros compresses to the same bytes.
inline Bytes bombaDeCeros(std::size_t mebibytes) {
  const Bytes mib(1 << 20, 0);
  Desinflador z;
  Bytes b = z.comprimir(mib, Z_FULL_FLUSH);
  const Bytes bloque = z.comprimir(mib, Z_FULL_FLUSH);
  EXPECT_EQ(z.comprimir(mib, Z_FULL_FLUSH), bloque);
  for (std::size_t i = 1; i < mebibytes; ++i) b.insert(b.end(), bloque.begin(), bloque.end());
  return b;
}

// Bytes from hexadecimal digits, two a byte.
inline Bytes deHex(std::string_view h) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return b;
}

// A Tight compact length.
inline Bytes longitudCompacta(std::uint32_t n) {
  Bytes b{static_cast<std::uint8_t>(n & 0x7F)};
  if (n > 0x7F) {
    b[0] |= 0x80;
    b.push_back(static_cast<std::uint8_t>((n >> 7) & 0x7F));
    if (n > 0x3FFF) {
      b[1] |= 0x80;
      b.push_back(static_cast<std::uint8_t>(n >> 14));
    }
  }
  return b;
}

inline Bytes serverInit(std::uint16_t ancho, std::uint16_t alto, std::string_view nombre) {
  // The server's pixel format, which the client replaces with its own.
  const Bytes formato{32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
  return Octetos().u16(ancho).u16(alto).bytes(formato).u32(static_cast<std::uint32_t>(nombre.size())).texto(nombre);
}

// SetPixelFormat + SetEncodings + the first FramebufferUpdateRequest.
inline constexpr std::size_t bytesTrasElSaludo = 20 + 52 + 10;

// A 3.8 server without security, up to what the client sends after
// ServerInit.
inline std::vector<ServidorDeGuion::Paso> saludoSinSeguridad(std::uint16_t ancho, std::uint16_t alto,
                                                             std::string_view nombre = "escritorio") {
  return {enviar(Octetos().texto("RFB 003.008\n")),
          recibir(12),
          enviar({1, 1}),
          recibir(1),
          enviar({0, 0, 0, 0}),
          recibir(1),
          enviar(serverInit(ancho, alto, nombre)),
          recibir(bytesTrasElSaludo)};
}

// The failure a coroutine threw, or nothing.
inline std::optional<FallaVNC> fallaDe(std::function<plataforma::Asincrono<void>()> cuerpo) {
  try {
    plataforma::ejecutarYEsperar(std::move(cuerpo));
  } catch (const FallaVNC& f) {
    return f;
  }
  return std::nullopt;
}

// A framebuffer decoded from bytes in memory.
struct Banco {
  Banco(std::int64_t ancho, std::int64_t alto, Bytes datos)
      : lector(LectorRFB::deMemoria(std::move(datos))), decodificador(lector) {
    decodificador.redimensionar(ancho, alto);
  }
  // Runs the decoding steps; the failure that ended them, if any.
  std::optional<FallaVNC> correr(std::function<plataforma::Asincrono<void>(DecodificadorRFB&)> pasos) {
    return fallaDe([this, pasos]() { return pasos(decodificador); });
  }
  std::uint32_t pixel(std::int64_t x, std::int64_t y) const {
    const auto* p = decodificador.imagen().data() + (y * decodificador.ancho() + x) * 4;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  }
  LectorRFB lector;
  DecodificadorRFB decodificador;
};

}  // namespace zv::pruebas
