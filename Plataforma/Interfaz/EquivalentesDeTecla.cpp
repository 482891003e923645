/*
 * Watches key presses through one event filter on the application object and offers those with
 * Control to the current main menu. Each press is first translated by eventoDe into the menu's own
 * event type. When the menu handles it, the filter consumes it; otherwise it goes on to its
 * target.
 */
#include "Plataforma/Interfaz/EquivalentesDeTecla.h"

#include <QCoreApplication>
#include <QPointer>

namespace zv::plataforma {
namespace {

// NSEventModifierFlags.
constexpr std::uint64_t modificadorMayusculas = 0x20000;
constexpr std::uint64_t modificadorControl = 0x40000;
constexpr std::uint64_t modificadorOpcion = 0x80000;

class Filtro : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override {
    if (evento->type() != QEvent::KeyPress) return QObject::eventFilter(objeto, evento);
    const auto& tecla = static_cast<const QKeyEvent&>(*evento);
    // Only the command key makes a key equivalent.
    if (!(tecla.modifiers() & Qt::ControlModifier)) return false;
    auto menu = MenuPrincipal::actual();
    // True stops Qt from delivering the press any further; without a menu it passes through.
    return menu && menu->realizarEquivalenteDeTecla(EquivalentesDeTecla::eventoDe(tecla));
  }
};

// Clears itself when the application deletes the filter as its child, so quitar() then deletes
// null and instalar() can run again.
QPointer<Filtro> filtro;

}  // namespace

void EquivalentesDeTecla::instalar() {
  auto* app = QCoreApplication::instance();
  if (!app || filtro) return;
  filtro = new Filtro(app);
  app->installEventFilter(filtro);
}

void EquivalentesDeTecla::quitar() { delete filtro.data(); }

EventoDeTecla EquivalentesDeTecla::eventoDe(const QKeyEvent& tecla) {
  EventoDeTecla e;
  const auto m = tecla.modifiers();
  if (m & Qt::ControlModifier) e.modificadores |= modificadorComando;
  if (m & Qt::ShiftModifier) e.modificadores |= modificadorMayusculas;
  if (m & Qt::AltModifier) e.modificadores |= modificadorOpcion;
  if (m & Qt::MetaModifier) e.modificadores |= modificadorControl;
  e.caracteres = tecla.text().toStdString();
  // Qt names printable keys by their (upper-case) ASCII code.
  const int clave = tecla.key();
  // Key_C is two past Key_A, giving "c" even with Shift held. Digits and punctuation keep their
  // code; keys outside this range, such as Escape, leave the field as it was.
  if (clave >= Qt::Key_A && clave <= Qt::Key_Z)
    e.caracteresSinModificadores = std::string(1, static_cast<char>('a' + (clave - Qt::Key_A)));
  else if (clave >= Qt::Key_Space && clave <= Qt::Key_AsciiTilde)
    e.caracteresSinModificadores = std::string(1, static_cast<char>(clave));
  e.repetido = tecla.isAutoRepeat();
  // Qt's timestamp is in milliseconds: 2500 becomes 2.5 seconds.
  e.momento = static_cast<double>(tecla.timestamp()) / 1000.0;
  return e;
}

}  // namespace zv::plataforma
