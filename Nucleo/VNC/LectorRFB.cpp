/*
 * Builds counted reads on a receive coroutine that delivers whatever it has. Each read loops on
 * recibirMas until enough unread bytes lie behind inicio_, then tomar hands out a view and moves
 * the offset past it. Receiving can move or replace the buffer, so a view has to be used up before
 * the next read. Integers, texts and skips all go through leer or leerHasta, and an exception from
 * the receive function passes through them.
 */
#include "Nucleo/VNC/LectorRFB.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Nucleo/Protocolo/TextoUnicode.h"

namespace zv {

using plataforma::Asincrono;

namespace {

// The length of `t` without a UTF-8 sequence that its end cuts short.
std::size_t sinSecuenciaCortada(std::string_view t) {
  // Steps back over at most three continuation bytes to the lead byte and compares the length it
  // announces with what is there. For 61 E2 82, one continuation byte follows E2, which needs two,
  // so the result is 1 and only the 61 stays.
  std::size_t i = t.size();
  std::size_t seguidos = 0;
  while (i > 0 && seguidos < 3 && (static_cast<std::uint8_t>(t[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++seguidos;
  }
  if (i == 0) return t.size();
  const auto inicial = static_cast<std::uint8_t>(t[i - 1]);
  const std::size_t largo = inicial >= 0xF0 ? 4 : inicial >= 0xE0 ? 3 : inicial >= 0xC0 ? 2 : 1;
  return largo > seguidos + 1 ? i - 1 : t.size();
}

}  // namespace

LectorRFB LectorRFB::deMemoria(std::vector<std::uint8_t> bytes) {
  // The state is shared because std::function needs a copyable callable; its copies then agree on
  // whether the bytes were given out.
  auto resto = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  auto entregado = std::make_shared<bool>(false);
  return LectorRFB([resto, entregado]() -> Asincrono<std::vector<std::uint8_t>> {
    // Throwing here ends a read that wants more than the given bytes; returning empty chunks would
    // keep it looping.
    if (*entregado) throw FallaVNC::red("el servidor cerró la conexión");
    *entregado = true;
    co_return std::move(*resto);
  });
}

Asincrono<void> LectorRFB::recibirMas() {
  auto trozo = co_await recibir_();
  // An empty chunk changes nothing, and the loops in leer and leerHasta ask again.
  if (trozo.empty()) co_return;
  if (inicio_ == pendiente_.size()) {
    // Drained: the chunk becomes what is pending, without a copy.
    pendiente_ = std::move(trozo);
    inicio_ = 0;
    co_return;
  }
  if (inicio_ > 0) {
    // Only the unread tail moves, once per chunk, not once per read.
    pendiente_.erase(pendiente_.begin(), pendiente_.begin() + static_cast<std::ptrdiff_t>(inicio_));
    inicio_ = 0;
  }
  pendiente_.insert(pendiente_.end(), trozo.begin(), trozo.end());
}

Asincrono<std::span<const std::uint8_t>> LectorRFB::leer(std::size_t n) {
  while (pendientes() < n) co_await recibirMas();
  co_return tomar(n);
}

Asincrono<std::span<const std::uint8_t>> LectorRFB::leerHasta(std::size_t maximo) {
  // Without this exit, a request for nothing would wait for a chunk.
  if (maximo == 0) co_return std::span<const std::uint8_t>{};
  while (pendientes() == 0) co_await recibirMas();
  co_return tomar(std::min(maximo, pendientes()));
}

Asincrono<std::uint8_t> LectorRFB::leer8() {
  auto b = co_await leer(1);
  co_return b[0];
}

Asincrono<std::uint16_t> LectorRFB::leer16() {
  auto b = co_await leer(2);
  co_return entero16(b, 0);
}

Asincrono<std::uint32_t> LectorRFB::leer32() {
  auto b = co_await leer(4);
  co_return entero32(b, 0);
}

Asincrono<std::string> LectorRFB::leerTexto() {
  const std::uint32_t longitud = co_await leer32();
  co_return co_await leerTexto(longitud);
}

Asincrono<std::string> LectorRFB::leerTexto(std::uint64_t longitud) {
  // A length of 100000 keeps 65536 bytes and leaves 34464 for descartar.
  const auto guardados = static_cast<std::size_t>(std::min<std::uint64_t>(longitud, textoMaximo));
  auto b = co_await leer(guardados);
  std::string_view crudo(reinterpret_cast<const char*>(b.data()), b.size());
  // A long text is cut between two characters, not inside one.
  if (guardados < longitud) crudo = crudo.substr(0, sinSecuenciaCortada(crudo));
  // The copy is made before descartar, whose reads may move the bytes that `crudo` points to.
  std::string texto = utf8Saneado(crudo);
  co_await descartar(longitud - guardados);
  co_return texto;
}

Asincrono<void> LectorRFB::descartar(std::uint64_t n) {
  while (n > 0) {
    // Takes whatever has arrived, up to the step, so a long skip does not gather its bytes first.
    // Each pass gets at least one byte, so the loop advances.
    auto b = co_await leerHasta(static_cast<std::size_t>(std::min<std::uint64_t>(n, pasoMaximo)));
    n -= b.size();
  }
}

}  // namespace zv
