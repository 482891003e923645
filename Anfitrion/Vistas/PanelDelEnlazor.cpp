/*
 * Lays out the panel once, in its constructor, as one column of sections, and keeps pointers to
 * the widgets whose contents change. From then on a notice from the model leads to actualizar(),
 * which copies the model's values into those widgets; the address rows are the one part it deletes
 * and builds again. Clicks and shortcuts run the panel's own actions or the callbacks given by its
 * owner, which decides how the panel is closed. The drawing helpers and button classes come first
 * because the constructor puts them together.
 */
#include "Anfitrion/Vistas/PanelDelEnlazor.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

#include "Anfitrion/Vistas/Piezas.h"
#include "Plataforma/AppKit/Aplicacion.h"
#include "Plataforma/Interfaz/Iconos.h"

namespace zv {
namespace {

// The state dot: a 10-pt circle centred in the 20-pt symbol column.
class PuntoDeEstado : public QWidget {
 public:
  explicit PuntoDeEstado(QWidget* padre) : QWidget(padre) { setFixedSize(20, 10); }
  void fijarColor(QColor c) {
    // actualizar() passes a colour on every notice, whichever property changed, so an equal colour
    // must not cost a repaint.
    if (c == color_) return;
    color_ = c;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(5, 0, 10, 10));
  }

 private:
  QColor color_ = colorSecundario();
};

// The application's image "LogoZV-morado", drawn: a purple rounded square
// with the brand's initials, `lado` points on a side.
void dibujarLogo(QPainter& p, int lado) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setPen(Qt::NoPen);
  p.setBrush(BotonPildora::colorMorado);
  // The corner radius is a quarter of the side, so the shape keeps its proportions: 4.5 at 18
  // points, 32 at 128.
  p.drawRoundedRect(QRectF(0, 0, lado, lado), lado / 4.0, lado / 4.0);
  p.setPen(Qt::white);
  // Integer division keeps the size whole (18 gives 9), and fuente() sets whole sizes in exact
  // pixels.
  p.setFont(fuente(lado / 2, QFont::Black));
  p.drawText(QRect(0, 0, lado, lado), Qt::AlignCenter, "ZV");
}

class Logo : public QWidget {
 public:
  explicit Logo(QWidget* padre) : QWidget(padre) { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    dibujarLogo(p, 18);
  }
};

// The new layout installs itself on `w`, which then owns it, so `w` must not have a layout
// already. Margins go left, top, right, bottom.
QHBoxLayout* fila(QWidget* w, int izquierda, int arriba, int derecha, int abajo, int espacio) {
  auto* capa = new QHBoxLayout(w);
  capa->setContentsMargins(izquierda, arriba, derecha, abajo);
  capa->setSpacing(espacio);
  return capa;
}

QLabel* etiqueta(const QString& texto, const QFont& f, QColor color, QWidget* padre) {
  auto* l = new QLabel(texto, padre);
  l->setFont(f);
  QPalette pal = l->palette();
  // WindowText is the palette role a QLabel draws its plain text with. The palette is changed on a
  // copy and set back, since the widget's own is read-only.
  pal.setColor(QPalette::WindowText, color);
  l->setPalette(pal);
  return l;
}

// A heading between two hairlines that share the width the title leaves.
QWidget* seccion(std::string_view titulo, QWidget* padre) {
  auto* w = new QWidget(padre);
  auto* capa = fila(w, 18, 8, 18, 2, 10);
  // Both hairlines have stretch 1 and the title 0, so they split the rest evenly. In the 340-wide
  // panel, 36 of margins and 20 of gaps leave 284; a title 100 wide leaves 92 for each line.
  capa->addWidget(new Hairline(w), 1);
  // The upper case comes after the lookup, because the string table is searched by the text as
  // written.
  auto* t = etiqueta(localizado(titulo).toUpper(), fuente(10.5, QFont::DemiBold, 2.52), colorSecundario(), w);
  t->setAccessibleDescription("heading");
  capa->addWidget(t, 0);
  capa->addWidget(new Hairline(w), 1);
  return w;
}

// Centres the symbol vertically in the same box as the title, so the two line up. The title takes
// the painter's current pen and font, which the caller must set first.
void pintarEtiqueta(QPainter& p, const QIcon& simbolo, int lado, int x, const QRect& caja, const QString& titulo) {
  const int y = caja.top() + (caja.height() - lado) / 2;
  simbolo.paint(&p, QRect(x, y, lado, lado));
  p.drawText(QRect(caja.left(), caja.top(), caja.right() - caja.left(), caja.height()),
             Qt::AlignVCenter | Qt::AlignLeft, titulo);
}

}  // namespace

QIcon logoDelEnlazor() {
  QIcon icono;
  // Each size is drawn afresh instead of scaled from one image, so the small ones keep clean edges
  // and legible letters.
  for (int lado : {16, 24, 32, 48, 64, 128}) {
    QPixmap imagen(lado, lado);
    // A new pixmap holds undefined pixels; without this the corners outside the rounded square
    // could show them.
    imagen.fill(Qt::transparent);
    QPainter p(&imagen);
    dibujarLogo(p, lado);
    // The painter has to let go of the pixmap before the icon takes it; left alone, it would stay
    // active until the end of the loop body.
    p.end();
    icono.addPixmap(imagen);
  }
  return icono;
}

// --- Pill ---------------------------------------------------------------------------

BotonPildora::BotonPildora(const QString& titulo, QWidget* padre) : QAbstractButton(padre) {
  setText(titulo);
  setFont(fuente(12, QFont::Bold));
  setCursor(Qt::PointingHandCursor);
}

QSize BotonPildora::sizeHint() const {
  const QFontMetrics m(font());
  // Leaves 12 points on each side of the text and 3 above and below: a text of 40 by 15 gives a
  // pill of 64 by 21.
  return {m.horizontalAdvance(text()) + 24, m.height() + 6};
}

void BotonPildora::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The opacity applies to all that is painted after it, so a pressed pill fades together with its
  // text.
  p.setOpacity(isDown() ? 0.75 : 1.0);
  p.setPen(Qt::NoPen);
  p.setBrush(colorMorado);
  // Half the height gives fully round ends, up to a limit of 11: a height of 21 uses 10.5, a
  // height of 30 uses 11.
  const double radio = std::min(11.0, height() / 2.0);
  p.drawRoundedRect(QRectF(rect()), radio, radio);
  p.setPen(Qt::black);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text());
}

// --- Buttons that follow the pointer ------------------------------------------------------

BotonConPuntero::BotonConPuntero(std::string_view simbolo, const QString& titulo, QWidget* padre)
    : QAbstractButton(padre), simbolo_(plataforma::iconoDeSimbolo(simbolo)) {
  setText(titulo);
  setAttribute(Qt::WA_Hover);
}

void BotonConPuntero::enterEvent(QEnterEvent* e) {
  QAbstractButton::enterEvent(e);
  // The flag changes before update() asks for the repaint, since the subclasses' paintEvent reads
  // it through encima().
  encima_ = true;
  update();
}

void BotonConPuntero::leaveEvent(QEvent* e) {
  QAbstractButton::leaveEvent(e);
  encima_ = false;
  update();
}

// --- Highlighted row -------------------------------------------------------------------

FilaResaltada::FilaResaltada(std::string_view simbolo, const QString& titulo, QWidget* padre)
    : BotonConPuntero(simbolo, titulo, padre) {
  setFixedHeight(38);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// From left to right: inset 6, symbol column 20, gap 12, the text, inset 6. A text 150 wide asks
// for 194; the expanding size policy lets the layout give more.
QSize FilaResaltada::sizeHint() const { return {QFontMetrics(font()).horizontalAdvance(text()) + 6 + 20 + 12 + 6, 38}; }

// The order of the tests is the rule: disabled beats pressed, and pressed beats hover, so a row
// that is both pressed and under the pointer gives 0.26.
double FilaResaltada::resalte() const {
  if (!isEnabled()) return 0;
  if (isDown()) return 0.26;
  return encima() ? 0.14 : 0;
}

void FilaResaltada::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(isEnabled() ? 1.0 : 0.45);
  if (const double a = resalte(); a > 0) {
    QColor fondo = colorPrimario();
    // This replaces the primary colour's own alpha instead of multiplying it, so the highlight has
    // exactly the opacity resalte() returned.
    fondo.setAlphaF(a);
    p.setPen(Qt::NoPen);
    p.setBrush(fondo);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  p.setPen(colorPrimario());
  p.setFont(font());
  const QRect etiqueta = rect().adjusted(6, 4, -6, -4);
  // The 16-point symbol sits 2 points into its 20-point column. In a row 38 high the label is 30
  // high from y = 4, so the symbol's top is 4 + (30 - 16) / 2 = 11, with 11 left below.
  simbolo_.paint(&p, QRect(etiqueta.left() + 2, etiqueta.top() + (etiqueta.height() - 16) / 2, 16, 16));
  p.drawText(etiqueta.adjusted(20 + 12, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// --- Footer button ------------------------------------------------------------------------

BotonDelPie::BotonDelPie(std::string_view simbolo, const QString& titulo, QWidget* padre)
    : BotonConPuntero(simbolo, titulo, padre) {
  setFont(fuente(13));
}

QSize BotonDelPie::sizeHint() const {
  const QFontMetrics m(font());
  // The label grown by 4 on every side is what takes the click.
  return {13 + 6 + m.horizontalAdvance(text()) + 8, std::max(13, m.height()) + 8};
}

void BotonDelPie::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(encima() ? colorPrimario() : colorSecundario());
  p.setFont(font());
  const QRect etiqueta = rect().adjusted(4, 4, -4, -4);
  // The title's box starts 19 points after the symbol's left edge: 13 of symbol and 6 of gap, the
  // same sum sizeHint() reserves.
  pintarEtiqueta(p, simbolo_, 13, etiqueta.left(), etiqueta.adjusted(13 + 6, 0, 0, 0), text());
}

// --- The panel ----------------------------------------------------------------------------

PanelDelEnlazor::PanelDelEnlazor(std::shared_ptr<Anfitrion> anfitrion, bool enVentana, std::function<void()> cerrar,
                                 std::function<void()> abrirConfiguracion, QWidget* padre)
    : QWidget(padre),
      anfitrion_(std::move(anfitrion)),
      enVentana_(enVentana),
      cerrar_(std::move(cerrar)),
      abrirConfiguracion_(std::move(abrirConfiguracion)) {
  setFixedWidth(ancho);
  setFont(fuente(14));
  setAutoFillBackground(true);
  auto* pila = new QVBoxLayout(this);
  pila->setContentsMargins(0, 0, 0, 8);
  pila->setSpacing(0);

  // 1. Header.
  auto* encabezado = new QWidget(this);
  encabezado->setAccessibleName("ZV Vesk Lintrel");
  // The space above the header depends on where the panel lives: 8 in a window, 16 in the popover.
  auto* capaEncabezado = fila(encabezado, 18, enVentana_ ? 8 : 16, 18, 12, 10);
  auto* logo = new Logo(encabezado);
  logo->setObjectName("logo");
  capaEncabezado->addWidget(logo);
  auto* marca = new QVBoxLayout;
  marca->setSpacing(3);
  auto* linea1 = etiqueta("ZV VESK", fuente(14, QFont::Black, 1.96), colorPrimario(), encabezado);
  // Fixed heights equal to the font sizes drop the fonts' extra line spacing, so the two lines and
  // their gap of 3 take 14 + 3 + 10 = 27.
  linea1->setFixedHeight(14);
  auto* linea2 = etiqueta("LINTREL", fuente(10, QFont::Normal, 3.8), colorSecundario(), encabezado);
  linea2->setFixedHeight(10);
  marca->addWidget(linea1);
  marca->addWidget(linea2);
  capaEncabezado->addLayout(marca);
  capaEncabezado->addStretch(1);
  pila->addWidget(encabezado);

  // 2. State line.
  auto* lineaDeEstado = new QWidget(this);
  lineaDeEstado->setFixedHeight(38);
  auto* capaEstado = fila(lineaDeEstado, 18, 0, 18, 0, 12);
  auto* punto = new PuntoDeEstado(lineaDeEstado);
  punto->setObjectName("punto");
  // Kept as a plain QWidget because PuntoDeEstado is local to this source; actualizar() casts it
  // back, so nothing else may be stored here.
  punto_ = punto;
  estado_ = new EtiquetaRecortada(lineaDeEstado);
  estado_->setObjectName("estado");
  capaEstado->addWidget(punto_);
  // The label asks for no width, so it needs this stretch to receive any: 340 less 36 of margins,
  // 20 of dot and 12 of gap leaves 272.
  capaEstado->addWidget(estado_, 1);
  pila->addWidget(lineaDeEstado);

  // 3-4. The code.
  pila->addWidget(seccion("Código para emparejar", this));
  auto* filaDelCodigo = new QWidget(this);
  filaDelCodigo->setFixedHeight(38);
  auto* capaCodigo = fila(filaDelCodigo, 18, 0, 18, 0, 12);
  capaCodigo->addWidget(new SimboloDeFila("key", 16, filaDelCodigo));
  codigo_ = new QLabel(filaDelCodigo);
  codigo_->setObjectName("codigo");
  codigo_->setFont(fuente(14, QFont::Medium, 0.84));
  codigo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  capaCodigo->addWidget(codigo_);
  capaCodigo->addStretch(1);
  auto* copiar = new BotonPildora(localizado("Copiar"), filaDelCodigo);
  copiar->setObjectName("copiar");
  QObject::connect(copiar, &QAbstractButton::clicked, this, [this] { copiarCodigo(); });
  capaCodigo->addWidget(copiar);
  pila->addWidget(filaDelCodigo);

  // 5. Addresses.
  direcciones_ = new QWidget(this);
  direcciones_->setObjectName("direcciones");
  auto* capaDirecciones = new QVBoxLayout(direcciones_);
  capaDirecciones->setContentsMargins(0, 0, 0, 0);
  capaDirecciones->setSpacing(0);
  capaDirecciones->addWidget(seccion("Direcciones de esta Mac", direcciones_));
  // The rows get a layout of their own so that construirDirecciones() can empty it without
  // touching the heading.
  filasDeDirecciones_ = new QVBoxLayout;
  filasDeDirecciones_->setSpacing(0);
  capaDirecciones->addLayout(filasDeDirecciones_);
  pila->addWidget(direcciones_);

  // 6. Separator.
  auto* separador = new QWidget(this);
  fila(separador, 18, 6, 18, 2, 0)->addWidget(new Hairline(separador));
  pila->addWidget(separador);

  // 7. Updates.
  auto* filaDeActualizaciones = new QWidget(this);
  actualizaciones_ = new FilaResaltada("arrow.counterclockwise", localizado("Buscar actualizaciones…"), this);
  actualizaciones_->setObjectName("actualizaciones");
  // The layout takes the button over as a child of the row widget. Its margin of 12 plus the
  // button's inset of 6 puts the symbol column at 18, in line with the other rows.
  fila(filaDeActualizaciones, 12, 0, 12, 0, 0)->addWidget(actualizaciones_);
  QObject::connect(actualizaciones_, &QAbstractButton::clicked, this, [this] { buscarActualizaciones(); });
  pila->addWidget(filaDeActualizaciones);

  // 8. Footer.
  auto* pie = new QWidget(this);
  auto* capaPie = new QVBoxLayout(pie);
  capaPie->setContentsMargins(0, 8, 0, 0);
  capaPie->setSpacing(0);
  capaPie->addWidget(new Hairline(pie));
  auto* botones = new QHBoxLayout;
  botones->setContentsMargins(18, 8, 18, 2);
  // The title starts empty because it depends on the permissions; actualizar() sets it.
  configuracion_ = new BotonDelPie("gearshape", {}, pie);
  configuracion_->setObjectName("configuracion");
  auto* salirBoton = new BotonDelPie("power", localizado("Salir"), pie);
  salirBoton->setObjectName("salir");
  botones->addWidget(configuracion_);
  botones->addStretch(1);
  botones->addWidget(salirBoton);
  capaPie->addLayout(botones);
  pila->addWidget(pie);
  QObject::connect(configuracion_, &QAbstractButton::clicked, this, [this] {
    if (abrirConfiguracion_) abrirConfiguracion_();
  });
  QObject::connect(salirBoton, &QAbstractButton::clicked, this, [this] { salir(); });

  // While the panel's window is key. A shortcut fires at once, where a
  // button's own shortcut would click it a moment later.
  auto* coma = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
  QObject::connect(coma, &QShortcut::activated, configuracion_, &QAbstractButton::click);
  auto* q = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  QObject::connect(q, &QShortcut::activated, this, [this] { salir(); });

  // Comes after all the widgets are made, because actualizar() writes to them. The property named
  // in the notice is ignored: every shown value is read again.
  suscripcion_ = anfitrion_->observar([this](Anfitrion::Propiedad) { actualizar(); });
  actualizar();
}

PanelDelEnlazor::~PanelDelEnlazor() = default;

void PanelDelEnlazor::actualizar() {
  const auto& a = *anfitrion_;
  static_cast<PuntoDeEstado*>(punto_)->fijarColor(a.estado().como<Anfitrion::Estado::Conectado>() ? colorConectado
                                                                                                  : colorSecundario());
  estado_->fijarTexto(qs(a.textoDelEstado()));
  codigo_->setText(qs(a.codigo()));
  // Rebuilding deletes the rows, and with them any text the user has selected, so it is done only
  // when the addresses or the port differ from those on show.
  if (a.direcciones() != mostradas_ || a.puerto() != puertoMostrado_) construirDirecciones();
  actualizaciones_->setEnabled(a.actualizaciones && a.actualizaciones->activas);
  // One missing permission is enough: with the screen allowed but accessibility not, the button
  // reads "Dar permisos…".
  const bool faltanPermisos = !(a.permisoDePantalla() && a.permisoDeAccesibilidad());
  configuracion_->setText(localizado(faltanPermisos ? "Dar permisos…" : "Configuración…"));
  configuracion_->updateGeometry();
}

void PanelDelEnlazor::construirDirecciones() {
  // These copies are what actualizar() compares with next time, so they must be taken on every
  // rebuild.
  mostradas_ = anfitrion_->direcciones();
  puertoMostrado_ = anfitrion_->puerto();
  // takeAt() hands over the layout item, which does not own its widget, so both are deleted; the
  // labels go with their row. An empty layout returns null and ends the loop.
  while (auto* elemento = filasDeDirecciones_->takeAt(0)) {
    delete elemento->widget();
    delete elemento;
  }
  for (const auto& d : mostradas_) {
    // An interface such as "utun3" counts as the tunnel and gets the globe; any other, such as
    // "en0", is shown as the home network.
    const bool tunel = d.interfaz.starts_with("utun");
    auto* filaW = new QWidget(direcciones_);
    filaW->setObjectName("direccion");
    filaW->setFixedHeight(38);
    auto* capa = fila(filaW, 18, 0, 18, 0, 12);
    capa->addWidget(new SimboloDeFila(tunel ? "globe" : "house", 16, filaW));
    auto* nombre = new EtiquetaRecortada(filaW);
    nombre->setObjectName("lugar");
    nombre->fijarTexto(localizado(tunel ? "Fuera de casa (WireGuard)" : "En casa"));
    capa->addWidget(nombre, 1);
    auto* texto =
        etiqueta(qs(Direcciones::direccionConPuerto(d.ip, anfitrion_->puerto())), font(), colorSecundario(), filaW);
    texto->setObjectName("ip");
    texto->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The address keeps its natural width, so when space is short it is the place's name that gets
    // cut.
    texto->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    capa->addWidget(texto, 0);
    filasDeDirecciones_->addWidget(filaW);
  }
  direcciones_->setVisible(!mostradas_.empty());
}

int PanelDelEnlazor::alturaAjustada() {
  // Applies pending layout changes first, so that rows just added or removed count in the height.
  // totalHeightForWidth() gives -1 when no item's height depends on its width, and then the size
  // hint is used.
  layout()->activate();
  return layout()->totalHeightForWidth(ancho) > 0 ? layout()->totalHeightForWidth(ancho) : sizeHint().height();
}

void PanelDelEnlazor::copiarCodigo() {
  // The qualifier is needed: inside the class the plain name finds this method, which takes no
  // argument, and hides the free function.
  zv::copiarCodigo(anfitrion_->codigo());
  if (cerrar_) cerrar_();
}

void PanelDelEnlazor::buscarActualizaciones() {
  // Closes before asking for the check. The model is read afterwards, so the callback must not
  // destroy the panel. In the window the callback is empty and the panel stays open.
  if (cerrar_) cerrar_();
  if (anfitrion_->actualizaciones) anfitrion_->actualizaciones->buscarActualizaciones();
}

void PanelDelEnlazor::salir() { plataforma::Aplicacion::terminar(); }

}  // namespace zv
