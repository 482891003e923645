// The symbols of the host's views are one monochrome set: each is drawn in
// one colour, the one it is given (a label's, the palette's, a selection's),
// never in colours of its own.

#include <QPainter>

#include "Plataforma/Interfaz/Iconos.h"
#include "PruebaDeInterfaz.h"

namespace zv {
namespace {

namespace pl = plataforma;

// Every symbol the panel, the settings and the tray use.
constexpr std::string_view simbolos[] = {
    "gearshape", "iphone.and.arrow.forward", "lock.shield", "display", "speaker.wave.2",
    "key", "globe", "house", "arrow.counterclockwise", "power",
    "doc.on.doc", "checkmark.circle.fill", "rectangle.dashed.badge.record", "accessibility",
    "exclamationmark.triangle"};

// The pixels a symbol covers well, and how far the farthest of them is
// from `color` (edges blend, and premultiplied pixels round).
struct Cobertura {
  int pixeles = 0;
  int distancia = 0;
};
Cobertura cobertura(const QImage& imagen, const QColor& color) {
  Cobertura c;
  const QImage recta = imagen.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < recta.height(); ++y)
    for (int x = 0; x < recta.width(); ++x) {
      const QRgb p = recta.pixel(x, y);
      if (qAlpha(p) < 200) continue;
      ++c.pixeles;
      c.distancia = std::max({c.distancia, std::abs(qRed(p) - color.red()), std::abs(qGreen(p) - color.green()),
                              std::abs(qBlue(p) - color.blue())});
    }
  return c;
}

TEST(Simbolos, CadaUnoTieneSuFormaYUnSoloColor) {
  const QColor texto = QGuiApplication::palette().color(QPalette::WindowText);
  for (auto s : simbolos) {
    SCOPED_TRACE(std::string(s));
    EXPECT_TRUE(pl::simboloDelTema(s));
    for (int lado : {16, 20, 32}) {
      const auto c = cobertura(pl::iconoDeSimbolo(s).pixmap(lado, lado).toImage(), texto);
      EXPECT_GT(c.pixeles, lado * lado / 20) << lado;
      EXPECT_LE(c.distancia, 4) << lado;
    }
    // Painted beside a text, in the text's colour; as a pixmap in the one asked.
    const QColor rojo(200, 40, 40), verde(40, 167, 69);
    QImage lienzo(32, 32, QImage::Format_ARGB32_Premultiplied);
    lienzo.fill(Qt::transparent);
    {
      QPainter p(&lienzo);
      p.setPen(rojo);
      pl::iconoDeSimbolo(s).paint(&p, lienzo.rect());
    }
    EXPECT_LE(cobertura(lienzo, rojo).distancia, 4);
    EXPECT_LE(cobertura(pl::pixmapDeSimbolo(s, 16, verde).toImage(), verde).distancia, 4);
  }
}

TEST(Simbolos, ElDeLaBandejaSeVeSobreUnPanelClaroYSobreUnoOscuro) {
  const QImage imagen = pl::iconoDeSimbolo("display", true).pixmap(22, 22).toImage();
  for (QColor fondo : {QColor(240, 240, 240), QColor(30, 30, 30)}) {
    QImage sobre(imagen.size(), QImage::Format_RGB32);
    sobre.fill(fondo);
    QPainter(&sobre).drawImage(0, 0, imagen);
    int contraste = 0;
    for (int y = 0; y < sobre.height(); ++y)
      for (int x = 0; x < sobre.width(); ++x)
        contraste = std::max(contraste, std::abs(sobre.pixelColor(x, y).value() - fondo.value()));
    EXPECT_GT(contraste, 150) << fondo.name().toStdString();
  }
}

}  // namespace
}  // namespace zv
