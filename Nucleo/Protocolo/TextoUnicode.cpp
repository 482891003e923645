/*
 * Checks, repairs, trims and cuts UTF-8 held as bytes. Checking, repairing and trimming walk the
 * bytes with ICU's U8 macros, where a negative code point marks an ill-formed sequence. Cuts and
 * walks by user-visible characters go through Recorrido, which points the thread's one break
 * iterator at a text; a second Recorrido on the same thread takes that iterator over from the
 * first. Without an iterator, cuts fall back to scalar values and walks to single bytes. The
 * trimming functions return views into the caller's text, which must outlive them.
 */
#include "Nucleo/Protocolo/TextoUnicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace zv {
namespace {

// Creating a break iterator loads rule data; each thread keeps its own.
icu::BreakIterator* iteradorDeCaracteres() {
  thread_local std::unique_ptr<icu::BreakIterator> iterador = [] {
    UErrorCode estado = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), estado));
    if (U_FAILURE(estado)) it.reset();
    return it;
  }();
  return iterador.get();
}

// A break iterator over UTF-8 bytes, positioned by byte offsets.
class Recorrido {
 public:
  explicit Recorrido(std::string_view texto) : iterador_(iteradorDeCaracteres()) {
    UErrorCode estado = U_ZERO_ERROR;
    utext_openUTF8(&texto_, texto.data(), static_cast<int64_t>(texto.size()), &estado);
    if (U_FAILURE(estado) || iterador_ == nullptr) {
      // A null iterator is the one sign of failure, so callers test the object before using the
      // arrow.
      iterador_ = nullptr;
      return;
    }
    iterador_->setText(&texto_, estado);
    if (U_FAILURE(estado)) iterador_ = nullptr;
  }
  ~Recorrido() { utext_close(&texto_); }
  Recorrido(const Recorrido&) = delete;
  Recorrido& operator=(const Recorrido&) = delete;

  icu::BreakIterator* operator->() const { return iterador_; }
  explicit operator bool() const { return iterador_ != nullptr; }

 private:
  // The initializer makes this a valid closed UText, which both utext_openUTF8 and the utext_close
  // in the destructor need, even after a failed open.
  UText texto_ = UTEXT_INITIALIZER;
  icu::BreakIterator* iterador_;
};

// The text without the characters that `quitar` matches at either end; an
// ill-formed sequence stops the walk.
template <class F>
std::string_view recortar(std::string_view t, F quitar) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(t.data());
  const auto largo = static_cast<std::int32_t>(std::min<std::size_t>(t.size(), INT32_MAX));
  std::int32_t inicio = 0;
  while (inicio < largo) {
    std::int32_t i = inicio;
    UChar32 c;
    U8_NEXT(s, i, largo, c);
    if (c < 0 || !quitar(c)) break;
    // Moved only past a matched character, so the one that stops the walk stays in. For tab,
    // space, "a", tab this loop ends at 2 and the next one brings the end to 3, leaving "a".
    inicio = i;
  }
  std::int32_t fin = largo;
  while (fin > inicio) {
    std::int32_t i = fin;
    UChar32 c;
    U8_PREV(s, inicio, i, c);
    if (c < 0 || !quitar(c)) break;
    fin = i;
  }
  return t.substr(static_cast<std::size_t>(inicio), static_cast<std::size_t>(fin - inicio));
}

}  // namespace

std::string_view recortarBlancos(std::string_view texto) {
  return recortar(texto, [](UChar32 c) { return u_isblank(c) != 0; });
}

std::string_view recortarEspacios(std::string_view texto) {
  return recortar(texto, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

bool esUtf8Valido(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* s = bytes.data();
  const std::size_t largo = bytes.size();
  std::size_t i = 0;
  while (i < largo) {
    // Most protocol text is ASCII: skip it eight bytes at a time.
    if (largo - i >= 8) {
      std::uint64_t ocho;
      std::memcpy(&ocho, s + i, 8);
      // The mask picks the top bit of each of the eight bytes; if none is set, all are ASCII and
      // byte order does not matter.
      if ((ocho & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, largo, c);
    if (c < 0) return false;
  }
  return true;
}

std::string utf8Saneado(std::string_view texto) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(texto.data());
  if (esUtf8Valido({s, texto.size()})) return std::string(texto);
  std::string salida;
  salida.reserve(texto.size() + 16);
  std::size_t i = 0;
  while (i < texto.size()) {
    const std::size_t inicio = i;
    UChar32 c;
    // An ill-formed run advances past the bytes that could have begun a sequence, so E2 82
    // followed by "z" gives one U+FFFD and then "z".
    U8_NEXT(s, i, texto.size(), c);
    if (c < 0) {
      salida += "\xEF\xBF\xBD";
    } else {
      salida.append(texto.substr(inicio, i - inicio));
    }
  }
  return salida;
}

std::size_t largoPorCaracteres(std::string_view texto, std::size_t maximo) {
  if (texto.size() <= maximo) return texto.size();
  // Whether a place is a boundary depends on what lies before it and on the
  // one scalar value after it, so the walk never needs more than that.
  const std::size_t escalar = largoPorEscalares(texto, maximo);
  // Four bytes is the longest UTF-8 scalar value, so the one after the cut is whole.
  Recorrido recorrido(texto.substr(0, escalar + 4));
  if (!recorrido) return escalar;
  if (recorrido->isBoundary(static_cast<int32_t>(escalar))) return escalar;
  // With "e" plus a combining accent (3 bytes) and a maximum of 2, the scalar cut is 1, which is
  // inside the character, so the answer becomes 0.
  const int32_t limite = recorrido->preceding(static_cast<int32_t>(escalar));
  return limite == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(limite);
}

std::size_t largoPorEscalares(std::string_view texto, std::size_t maximo) {
  if (texto.size() <= maximo) return texto.size();
  // Reading the byte at the cut is in range because the text is longer than the maximum. For "a€"
  // (4 bytes) and a maximum of 3, the cut backs off to 1.
  std::size_t corte = maximo;
  // Back off the continuation bytes of a sequence that would be split.
  while (corte > 0 && (static_cast<std::uint8_t>(texto[corte]) & 0xC0) == 0x80) --corte;
  return corte;
}

void paraCadaCaracter(std::string_view texto, const std::function<void(std::string_view)>& cada) {
  if (texto.empty()) return;
  Recorrido recorrido(texto);
  if (!recorrido) {
    for (std::size_t i = 0; i < texto.size(); ++i) cada(texto.substr(i, 1));
    return;
  }
  int32_t inicio = recorrido->first();
  for (int32_t fin = recorrido->next(); fin != icu::BreakIterator::DONE; inicio = fin, fin = recorrido->next()) {
    cada(texto.substr(static_cast<std::size_t>(inicio), static_cast<std::size_t>(fin - inicio)));
  }
}

std::string_view sinBlancosAlosLados(std::string_view t) {
  return recortar(t, [](UChar32 c) { return u_isblank(c) != 0; });
}

}  // namespace zv
