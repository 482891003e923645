/*
 * Builds the settings content: a sidebar that picks one of five stacked pages, and the controls
 * that edit the host model. Handlers write to the model, and an observer on it rebuilds the device
 * list when a sound setting changed and then redraws the controls from the model's values. The
 * name and port fields stand apart: they are loaded when the General page comes up and written
 * when Return is pressed. The chosen panel is kept in the user's preferences, so that the next
 * opening can return to it.
 */
#include "Anfitrion/Vistas/ConfiguracionView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>

#include "Anfitrion/Vistas/Piezas.h"
#include "Nucleo/Medios/DispositivosDeSonido.h"
#include "Plataforma/AppKit/ActivacionDeLaAplicacion.h"
#include "Plataforma/AppKit/AperturaDeURLs.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/Interfaz/Iconos.h"
#include "Plataforma/Servicios/Permisos.h"
#include "Plataforma/Servicios/ServicioDeApp.h"

namespace zv {
namespace pl = plataforma;

// --- The panels' names ---------------------------------------------------------------

namespace {
// `texto` is the key saved in the preferences, so changing one loses a saved choice of that panel.
// `titulo` goes through localizado before it is shown, and `simbolo` names the icon.
struct NombresDelPanel {
  std::string_view texto, titulo, simbolo;
};
// In the order of the cases.
constexpr std::array<NombresDelPanel, 5> nombresDePaneles{{
    {"general", "General", "gearshape"},
    {"conexion", "Conexión", "iphone.and.arrow.forward"},
    {"permisos", "Permisos", "lock.shield"},
    {"pantalla", "Pantalla", "display"},
    {"sonido", "Sonido", "speaker.wave.2"},
}};
}  // namespace

// The panel's value is the index into the table and is not checked, so a new panel needs its row
// at the same position.
std::string_view texto(PanelDeConfiguracion p) { return nombresDePaneles[static_cast<std::size_t>(p)].texto; }
std::string_view titulo(PanelDeConfiguracion p) { return nombresDePaneles[static_cast<std::size_t>(p)].titulo; }
std::string_view simbolo(PanelDeConfiguracion p) { return nombresDePaneles[static_cast<std::size_t>(p)].simbolo; }

// An unknown text, such as a key that is no longer in the table, gives nothing; alAparecer then
// falls back to General.
std::optional<PanelDeConfiguracion> panelDesdeTexto(std::string_view t) {
  for (auto p : panelesDeConfiguracion)
    if (texto(p) == t) return p;
  return std::nullopt;
}

// Takes an optional sign and then ASCII digits alone, up to 65535. "+5900" gives 5900, "0080"
// gives 80 and "-0" gives 0, while "", "+", "-1", " 80" and "65536" give nothing. The lower limit
// for a usable port is the caller's to apply.
std::optional<std::uint16_t> leerPuerto(std::string_view t) {
  bool negativo = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negativo = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  std::uint32_t valor = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    valor = valor * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value is at most 65535 before the next multiplication and
    // 655359 after it, far from overflowing 32 bits.
    if (valor > 65535) return std::nullopt;
  }
  if (negativo && valor != 0) return std::nullopt;
  return static_cast<std::uint16_t>(valor);
}

// `ancla` names the section of the privacy pane to show, such as Privacy_ScreenCapture. A text
// that does not form a URL opens nothing.
void abrirPrivacidad(const std::string& ancla) {
  auto url = pl::urlDesdeTexto("x-apple.systempreferences:com.apple.preference.security?" + ancla);
  if (!url) return;
  pl::AperturaDeURLs::abrir(*url);
}

// --- Form pieces ---------------------------------------------------------------------

namespace {

QColor colorVerde() { return QColor(40, 167, 69); }

// A sidebar row, drawn as one piece: an inset rounded highlight when
// chosen, the symbol and the title on it in the highlight's text colour,
// and no focus frame (the style would draw one around the title alone,
// splitting the row at its symbol).
class FilaDeLaBarra : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* p, const QStyleOptionViewItem& opcion, const QModelIndex& indice) const override {
    // A copy, because the view's option is const and initStyleOption has to fill in this row's
    // text, icon and font.
    QStyleOptionViewItem o = opcion;
    initStyleOption(&o, indice);
    const bool elegida = o.state & QStyle::State_Selected;
    // The inset leaves room around the highlight: a row 200 wide gives one that starts at 8 and is
    // 184 wide.
    const QRect fila = o.rect.adjusted(margen, 1, -margen, -1);
    // The painter is shared with the other rows, so the pen, brush, font and hints set here must
    // be undone by the restore at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (elegida) {
      p->setPen(Qt::NoPen);
      // The Active group is named outright, here and for the text, so the chosen row keeps its
      // colours when the window loses the focus.
      p->setBrush(o.palette.brush(QPalette::Active, QPalette::Highlight));
      p->drawRoundedRect(fila, 6, 6);
    }
    const QColor texto = o.palette.color(QPalette::Active, elegida ? QPalette::HighlightedText : QPalette::Text);
    const QSize lado = o.decorationSize;
    // Centred by height: an 18-pixel symbol in a 30-pixel row, whose inset leaves 28, starts 5
    // pixels below the inset's top.
    const QRect simbolo(fila.left() + 8, fila.top() + (fila.height() - lado.height()) / 2, lado.width(), lado.height());
    p->setPen(texto);
    o.icon.paint(p, simbolo, Qt::AlignCenter, elegida ? QIcon::Selected : QIcon::Normal);
    p->setFont(o.font);
    // The text starts 8 pixels after the symbol and ends 8 before the edge. The 24 in the elision
    // width is the sum of the three gaps of 8, so the gaps and that number must change together.
    p->drawText(fila.adjusted(8 + lado.width() + 8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                o.fontMetrics.elidedText(o.text, Qt::ElideRight, fila.width() - lado.width() - 24));
    p->restore();
  }

 private:
  static constexpr int margen = 8;
};

// One section of a grouped form: an optional header, a rounded box of
// labelled rows, and an optional small grey footer.
struct Seccion {
  // The caller adds its rows here; the box that holds the form belongs to the page's widget tree.
  QFormLayout* formulario;
  // Present even when the section was given no footer text, so that a panel can fill it and show
  // it later.
  QLabel* pie;
};

// A page: a scrolling column of sections.
struct Pagina {
  // The scroll area, which is what goes into the stack of pages.
  QWidget* raiz;
  QVBoxLayout* capa;
  // The widget inside the scroll area, used as the parent of the page's controls.
  QWidget* contenido;
};

// The page comes back without a parent: the scroll area owns the inner widget, and the stack takes
// the area when it is added. Each panel ends by adding a stretch to `capa`, which keeps its
// sections at the top.
Pagina pagina() {
  auto* area = new QScrollArea;
  // Makes the content follow the area's width; otherwise it would keep its own size and the
  // wrapped texts would not fit themselves to the page.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  auto* contenido = new QWidget;
  auto* capa = new QVBoxLayout(contenido);
  capa->setContentsMargins(20, 20, 20, 20);
  capa->setSpacing(6);
  area->setWidget(contenido);
  return {area, capa, contenido};
}

// Appends to the page in the order of the calls: the header if there is one, the box, the footer
// and a gap of 14 pixels.
Seccion seccion(const Pagina& pagina, const QString& cabecera, const QString& pie) {
  QVBoxLayout* destino = pagina.capa;
  QWidget* padre = pagina.contenido;
  if (!cabecera.isEmpty()) {
    auto* c = new QLabel(cabecera, padre);
    c->setFont(fuente(13, QFont::DemiBold));
    c->setContentsMargins(8, 0, 0, 0);
    destino->addWidget(c);
  }
  auto* caja = new QFrame(padre);
  caja->setObjectName("seccion");
  // The selector by object name keeps the border and the background on this frame; a bare rule
  // would also reach the labels and fields inside it.
  caja->setStyleSheet(
      "QFrame#seccion { background: rgba(0,0,0,10); border: 1px solid rgba(0,0,0,20); "
      "border-radius: 8px; }");
  auto* formulario = new QFormLayout(caja);
  formulario->setContentsMargins(12, 10, 12, 10);
  formulario->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  formulario->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  destino->addWidget(caja);
  QLabel* p = nullptr;
  p = new QLabel(pie, padre);
  p->setFont(fuente(11));
  p->setWordWrap(true);
  p->setContentsMargins(8, 0, 8, 0);
  QPalette pal = p->palette();
  pal.setColor(QPalette::WindowText, colorSecundario());
  p->setPalette(pal);
  // A hidden label takes no room in the layout, so a section without a footer shows no empty line.
  p->setVisible(!pie.isEmpty());
  destino->addWidget(p);
  destino->addSpacing(14);
  return {formulario, p};
}

// One permission row: its symbol, title and grey detail, and on the right
// either the green "Permitido" or the button that asks for it.
class FilaDePermiso : public QWidget {
 public:
  // Builds both right-hand states without choosing one. fijarPermitido has to be called before the
  // row is shown, as dibujar does during the view's construction, or both would appear.
  FilaDePermiso(std::string_view tituloRow, std::string_view detalle, std::string_view simboloRow,
                std::function<void()> pedir, QWidget* padre)
      : QWidget(padre) {
    auto* capa = new QHBoxLayout(this);
    capa->setContentsMargins(0, 4, 0, 4);
    capa->setSpacing(10);
    capa->addWidget(new SimboloDeFila(simboloRow, 20, this), 0, Qt::AlignTop);
    auto* textos = new QVBoxLayout;
    textos->setSpacing(2);
    auto* t = new QLabel(localizado(tituloRow), this);
    auto* d = new QLabel(localizado(detalle), this);
    d->setWordWrap(true);
    d->setFont(fuente(11));
    QPalette gris = d->palette();
    gris.setColor(QPalette::WindowText, colorSecundario());
    d->setPalette(gris);
    textos->addWidget(t);
    textos->addWidget(d);
    capa->addLayout(textos, 1);

    permitido_ = new QWidget(this);
    permitido_->setObjectName("permitido");
    auto* capaPermitido = new QHBoxLayout(permitido_);
    capaPermitido->setContentsMargins(0, 0, 0, 0);
    capaPermitido->setSpacing(4);
    auto* marca = new QLabel(permitido_);
    marca->setPixmap(pl::pixmapDeSimbolo("checkmark.circle.fill", 16, colorVerde()));
    auto* texto = new QLabel(localizado("Permitido"), permitido_);
    texto->setObjectName("textoPermitido");
    QPalette verde = texto->palette();
    verde.setColor(QPalette::WindowText, colorVerde());
    texto->setPalette(verde);
    capaPermitido->addWidget(marca);
    capaPermitido->addWidget(texto);
    capa->addWidget(permitido_, 0, Qt::AlignVCenter);

    boton_ = new QPushButton(localizado("Abrir Ajustes…"), this);
    boton_->setObjectName("abrirAjustes");
    // The row is the connection's context object, so the closure goes away with it.
    QObject::connect(boton_, &QPushButton::clicked, this, [p = std::move(pedir)] { p(); });
    capa->addWidget(boton_, 0, Qt::AlignVCenter);
  }

  // Shows exactly one of the two, so the layout gives the whole right side to it.
  void fijarPermitido(bool permitido) {
    permitido_->setVisible(permitido);
    boton_->setVisible(!permitido);
  }

 private:
  QWidget* permitido_;
  QPushButton* boton_;
};

}  // namespace

// --- The view ---------------------------------------------------------------------------

ConfiguracionView::ConfiguracionView(std::shared_ptr<Anfitrion> a, QWidget* padre)
    : QWidget(padre), anfitrion(std::move(a)) {
  setObjectName("configuracionView");
  setFixedSize(ancho, alto);
  auto* division = new QHBoxLayout(this);
  division->setContentsMargins(0, 0, 0, 0);
  division->setSpacing(0);

  // The sidebar's column, its first row clear of the window's top edge.
  auto* columna = new QWidget(this);
  columna->setFixedWidth(anchoDeLaBarra);
  columna->setAutoFillBackground(true);
  columna->setBackgroundRole(QPalette::Base);
  auto* capaDeLaColumna = new QVBoxLayout(columna);
  capaDeLaColumna->setContentsMargins(0, 8, 0, 0);
  barra_ = new QListWidget(columna);
  barra_->setObjectName("barraLateral");
  barra_->setFixedWidth(anchoDeLaBarra);
  barra_->setSelectionMode(QAbstractItemView::SingleSelection);
  barra_->setIconSize({18, 18});
  barra_->setFrameShape(QFrame::NoFrame);
  barra_->setItemDelegate(new FilaDeLaBarra(barra_));
  for (auto p : panelesDeConfiguracion) {
    // An item made with the list as its parent appends itself, so row n is the nth panel. The
    // selection handler turns rows into panels by that position, and fijarPanel turns panels into
    // rows.
    auto* fila = new QListWidgetItem(pl::iconoDeSimbolo(simbolo(p)), localizado(zv::titulo(p)), barra_);
    fila->setSizeHint({anchoDeLaBarra, 30});
  }
  capaDeLaColumna->addWidget(barra_);
  division->addWidget(columna);

  paginas_ = new QStackedWidget(this);
  paginas_->setObjectName("paginas");
  // The pages go in by the order of the panels' values, because mostrarPagina uses the value as
  // the index. They also create the controls that dibujar touches, so they come before the first
  // draw.
  paginas_->addWidget(panelGeneral());
  paginas_->addWidget(panelConexion());
  paginas_->addWidget(panelPermisos());
  paginas_->addWidget(panelPantalla());
  paginas_->addWidget(panelSonido());
  division->addWidget(paginas_, 1);

  // The selection, not the current row: a Ctrl-click empties the first and
  // leaves the second.
  QObject::connect(barra_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // The flag is up while fijarPanel moves the selection itself; without it, that change would be
    // taken for the user's and call fijarPanel again.
    if (seleccionando_) return;
    const auto filas = barra_->selectionModel()->selectedRows();
    // An emptied selection is passed on as no panel, which is kept apart from General although the
    // General page is what it shows.
    fijarPanel(filas.isEmpty() ? std::nullopt : std::optional(panelesDeConfiguracion[filas.front().row()]));
  });

  // The callback captures the bare `this`, so the subscription is kept as a member and must not
  // outlive the view.
  suscripcion_ = anfitrion->observar([this](Anfitrion::Propiedad p) {
    using P = Anfitrion::Propiedad;
    // These settings concern the sound devices, so the outputs are read again in case one was
    // plugged in or removed.
    if (p == P::sonidoQueSeManda || p == P::microfonoDelVisor || p == P::dispositivoDelMicrofonoDelVisor)
      construirDispositivos();
    // Comes after the rebuild, because it selects an entry in the list of devices. It runs
    // whichever property changed.
    dibujar();
  });
  // Leaving for System Settings and coming back activates the application, which is the moment
  // when the lid service's state may have changed.
  alActivarse_ = pl::CentroDeNotificaciones::predeterminado().agregarObservador(
      pl::ActivacionDeLaAplicacion::notificacionAlActivarse, pl::hiloPrincipal(),
      [this](const pl::Notificacion&) { alActivarseLaApp(); });
  // The devices come before the drawing, which has to find the chosen one in the list.
  construirDispositivos();
  dibujar();
  mostrarPagina();
}

ConfiguracionView::~ConfiguracionView() {
  // The observer's closure holds the bare `this`, so a notification after the view's end would
  // touch a dead object.
  if (alActivarse_) pl::CentroDeNotificaciones::predeterminado().quitarObservador(*alActivarse_);
}

// Returns the saved text as it is, unchecked; the caller turns it into a panel and copes with one
// that does not exist.
std::string ConfiguracionView::ultimoPanel() const {
  return pl::PreferenciasDelUsuario::estandar().texto(claveDelPanel).value_or("general");
}

// Without a selection this is General's title, matching the page that mostrarPagina shows in that
// case.
QString ConfiguracionView::titulo() const {
  return localizado(zv::titulo(panel_.value_or(PanelDeConfiguracion::general)));
}

QString ConfiguracionView::nombre() const { return nombre_->text(); }
QString ConfiguracionView::puerto() const { return puerto_->text(); }

// Goes through the sidebar as a click would: the selection's signal calls fijarPanel, which saves
// the choice and switches the page. Selecting the row that is already selected changes nothing.
void ConfiguracionView::seleccionar(std::optional<PanelDeConfiguracion> p) {
  if (p)
    barra_->setCurrentRow(static_cast<int>(*p), QItemSelectionModel::ClearAndSelect);
  else
    barra_->clearSelection();
}

// Moves the sidebar, saves the choice and shows the page. An unchanged panel returns at once, so
// no title is announced and no field is reloaded for it.
void ConfiguracionView::fijarPanel(std::optional<PanelDeConfiguracion> p) {
  if (p == panel_) return;
  panel_ = p;
  // Keeps the sidebar in step when the panel was set in code.
  seleccionando_ = true;
  if (p)
    barra_->setCurrentRow(static_cast<int>(*p), QItemSelectionModel::ClearAndSelect);
  else
    barra_->clearSelection();
  // The selection's signal is delivered inside the calls above, so the flag needs to cover those
  // calls and no more.
  seleccionando_ = false;
  alCambiarDePanel(p);
  mostrarPagina();
}

void ConfiguracionView::mostrarPagina() {
  const auto p = panel_.value_or(PanelDeConfiguracion::general);
  const int indice = static_cast<int>(p);
  // Taken before the switch. It keeps a call that stays on the same page from overwriting what is
  // being typed in the fields or from listing the devices again.
  const bool cambia = paginas_->currentIndex() != indice;
  paginas_->setCurrentIndex(indice);
  // Shown again: the fields start from the model, the devices are asked for.
  if (cambia && p == PanelDeConfiguracion::general) cargarCampos();
  if (cambia && p == PanelDeConfiguracion::sonido) construirDispositivos();
  // The constructor gets here before the window has had a chance to set the closure, hence the
  // check.
  if (alCambiarDeTitulo) alCambiarDeTitulo(titulo());
}

void ConfiguracionView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A spontaneous show comes from the window system, for example when a minimized window is
  // restored. Skipping it keeps the page and the half-typed text as the user left them.
  if (!e->spontaneous()) alAparecer();
}

void ConfiguracionView::alAparecer() {
  // With either permission missing, the Permisos panel comes up whatever panel was saved.
  if (anfitrion->permisoDePantalla() && anfitrion->permisoDeAccesibilidad())
    fijarPanel(panelDesdeTexto(ultimoPanel()).value_or(PanelDeConfiguracion::general));
  else
    fijarPanel(PanelDeConfiguracion::permisos);
  // fijarPanel loads the fields when the page changes, but General may already be the current
  // page, and then nothing has loaded them yet.
  if (paginas_->currentIndex() == static_cast<int>(PanelDeConfiguracion::general)) cargarCampos();
}

void ConfiguracionView::alCambiarDePanel(std::optional<PanelDeConfiguracion> p) {
  // An emptied selection is not saved, so the last real panel is the one that returns at the next
  // opening.
  if (!p) return;
  pl::PreferenciasDelUsuario::estandar().fijar(claveDelPanel, std::string(texto(*p)));
}

void ConfiguracionView::alActivarseLaApp() {
  // The service itself is asked, because the user can approve or revoke it in Settings without
  // going through this view. The model keeps the state as an integer, which dibujar casts back to
  // the enum.
  const int estado = static_cast<int>(pl::ServicioDeApp::demonio(Anfitrion::listaDeLaTapa).estado());
  // An activation that brought no change leaves the model untouched.
  if (estado != anfitrion->tapaCerrada()) anfitrion->fijarTapaCerrada(estado);
}

// --- General -------------------------------------------------------------------------------

QWidget* ConfiguracionView::panelGeneral() {
  const auto pg = pagina();
  auto* capa = pg.capa;
  auto* padre = pg.contenido;

  auto estaMac = seccion(pg, localizado("Esta Mac"), {});
  nombre_ = new QLineEdit(padre);
  nombre_->setObjectName("nombre");
  puerto_ = new QLineEdit(padre);
  puerto_->setObjectName("puerto");
  // Return submits; leaving the field does not.
  QObject::connect(nombre_, &QLineEdit::returnPressed, this, [this] { guardarNombre(); });
  QObject::connect(puerto_, &QLineEdit::returnPressed, this, [this] { guardarPuerto(); });
  estaMac.formulario->addRow(localizado("Nombre"), nombre_);
  estaMac.formulario->addRow(localizado("Puerto"), puerto_);
  pieDelPuerto_ = estaMac.pie;
  pieDelPuerto_->setObjectName("pieDelPuerto");
  // The section was built with an empty footer, which hides it. dibujar supplies its text, since
  // that includes the current port.
  pieDelPuerto_->setVisible(true);

  auto donde = seccion(pg, {}, {});
  auto* opciones = new QWidget(padre);
  auto* capaOpciones = new QVBoxLayout(opciones);
  capaOpciones->setContentsMargins(0, 0, 0, 0);
  lugar_ = new QButtonGroup(this);
  auto* barra = new QRadioButton(localizado("Barra de menús"), opciones);
  barra->setObjectName("lugarBarra");
  auto* dock = new QRadioButton(localizado("Dock"), opciones);
  dock->setObjectName("lugarDock");
  // The button ids are the enum's own values, so the click handler and dibujar can use them
  // without a table.
  lugar_->addButton(barra, LugarDelEnlazor::barra);
  lugar_->addButton(dock, LugarDelEnlazor::dock);
  capaOpciones->addWidget(barra);
  capaOpciones->addWidget(dock);
  donde.formulario->addRow(localizado("Mostrar ZV Vesk Lintrel en"), opciones);
  // idClicked answers the user's clicks and not setChecked, so drawing the model's value does not
  // write it back.
  QObject::connect(lugar_, &QButtonGroup::idClicked, this, [this](int id) {
    anfitrion->fijarLugar(id == LugarDelEnlazor::dock ? LugarDelEnlazor::dock : LugarDelEnlazor::barra);
  });

  auto inicio = seccion(pg, {}, localizado("Así la Mac sigue disponible después de reiniciarla."));
  abreAlIniciar_ = new QCheckBox(localizado("Abrir al iniciar sesión"), padre);
  abreAlIniciar_->setObjectName("abreAlIniciar");
  inicio.formulario->addRow(abreAlIniciar_);
  // `clicked`, not `toggled`: drawing the model's value must not register.
  QObject::connect(abreAlIniciar_, &QCheckBox::clicked, this, [this](bool valor) {
    anfitrion->cambiarAbreAlIniciar(valor);
    // The click has already flipped the box; redrawing sets it to what the model holds, which may
    // differ if the change did not go through.
    dibujar();
  });

  auto tapa = seccion(pg, {},
                      localizado("Solo mientras esta Mac esté conectada a la corriente y ZV Vesk Lintrel esté "
                                 "abierto: así te puedes conectar con la tapa cerrada. macOS pide permitirlo una "
                                 "vez en Ajustes, con la contraseña de un administrador."));
  tapa_ = new QCheckBox(localizado("Seguir despierta con la tapa cerrada"), padre);
  tapa_->setObjectName("tapa");
  tapa.formulario->addRow(tapa_);
  abrirAjustesDeLaTapa_ = new QPushButton(localizado("Abrir Ajustes…"), padre);
  abrirAjustesDeLaTapa_->setObjectName("abrirAjustesDeLaTapa");
  tapa.formulario->addRow(localizado("Falta permitirlo en Ajustes"), abrirAjustesDeLaTapa_);
  // Kept so that dibujar can show or hide the whole row, its label included, and not just the
  // button.
  formularioDeLaTapa_ = tapa.formulario;
  QObject::connect(tapa_, &QCheckBox::clicked, this, [this](bool valor) {
    anfitrion->cambiarTapaCerrada(valor);
    // Returns the box to the state the service really has, because a click alone does not prove
    // that the change took effect.
    dibujar();
  });
  QObject::connect(abrirAjustesDeLaTapa_, &QPushButton::clicked, this, [this] { abrirAjustesDeLaTapa(); });

  capa->addStretch(1);
  return pg.raiz;
}

// Overwrites whatever is typed in both fields, so its callers run it when the General page comes
// up and not on every redraw.
void ConfiguracionView::cargarCampos() {
  nombre_->setText(qs(anfitrion->nombre()));
  puerto_->setText(QString::number(anfitrion->puerto()));
}

void ConfiguracionView::guardarNombre() { anfitrion->cambiarNombre(nombre_->text().toStdString()); }

// Passes on ports from 1024 to 65535; "1023", "abc" and an empty field leave the model's port
// alone.
void ConfiguracionView::guardarPuerto() {
  const auto texto = puerto_->text().toStdString();
  if (!texto.empty())
    if (auto numero = leerPuerto(texto); numero && *numero > 1023) anfitrion->cambiarPuerto(*numero);
  // Done whatever the outcome, so a refused entry gives way to the port in force and "+5900"
  // becomes "5900" once accepted.
  puerto_->setText(QString::number(anfitrion->puerto()));
}

void ConfiguracionView::abrirAjustesDeLaTapa() { pl::ServicioDeApp::abrirAjustesDeElementosDeInicio(); }

// --- Conexión --------------------------------------------------------------------------------

QWidget* ConfiguracionView::panelConexion() {
  const auto pg = pagina();
  auto* capa = pg.capa;
  auto* padre = pg.contenido;
  auto s = seccion(pg, localizado("Conectarse desde el iPhone, iPad u otra Mac"),
                   localizado("Abre ZV Vesk en el iPhone, iPad u otra Mac, agrega esta Mac y escribe el código. "
                              "Cambiar el código desconecta los aparatos que ya la tenían."));
  auto* filaDelCodigo = new QWidget(padre);
  auto* capaCodigo = new QHBoxLayout(filaDelCodigo);
  capaCodigo->setContentsMargins(0, 0, 0, 0);
  codigo_ = new QLabel(filaDelCodigo);
  codigo_->setObjectName("codigo");
  QFont mono = fuente(20);
  mono.setFamily("DejaVu Sans Mono");
  // Lets Qt pick another monospaced font where the named family is not installed.
  mono.setStyleHint(QFont::Monospace);
  codigo_->setFont(mono);
  codigo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* copiar = new QToolButton(filaDelCodigo);
  copiar->setObjectName("copiar");
  copiar->setIcon(pl::iconoDeSimbolo("doc.on.doc"));
  copiar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  copiar->setToolTip(localizado("Copiar código"));
  // The button shows an icon alone, so a screen reader needs this name to announce it.
  copiar->setAccessibleName(localizado("Copiar"));
  QObject::connect(copiar, &QToolButton::clicked, this, [this] { copiarCodigo(); });
  capaCodigo->addWidget(codigo_);
  capaCodigo->addWidget(copiar);
  capaCodigo->addStretch(1);
  s.formulario->addRow(localizado("Código"), filaDelCodigo);
  formularioDeConexion_ = s.formulario;
  // Read before the button below is added, so it marks the place between the code and that button.
  // With the code as the one row so far it is 1, and the address rows are inserted and removed
  // from there.
  primeraFilaDeDireccion_ = s.formulario->rowCount();

  auto* cambiar = new QPushButton(localizado("Cambiar código…"), padre);
  cambiar->setObjectName("cambiarCodigo");
  QObject::connect(cambiar, &QPushButton::clicked, this, [this] { cambiarCodigo(); });
  s.formulario->addRow(cambiar);
  // A save that failed is said where the code was asked for.
  falloDelCodigo_ = new QLabel(padre);
  falloDelCodigo_->setObjectName("falloDelCodigo");
  falloDelCodigo_->setWordWrap(true);
  QPalette rojo = falloDelCodigo_->palette();
  rojo.setColor(QPalette::WindowText, QColor(200, 40, 40));
  falloDelCodigo_->setPalette(rojo);
  falloDelCodigo_->hide();
  s.formulario->addRow(falloDelCodigo_);
  capa->addStretch(1);
  return pg.raiz;
}

void ConfiguracionView::construirDireccionesDeConexion() {
  // The list and the port are remembered as shown, so that dibujar can tell when the rows are out
  // of date.
  direccionesMostradas_ = anfitrion->direcciones();
  puertoMostrado_ = anfitrion->puerto();
  // removeRow also deletes the row's widgets and moves the later rows up, so the same index serves
  // each time: three addresses starting at row 1 are removed by taking row 1 three times.
  for (; filasDeDireccion_ > 0; --filasDeDireccion_) formularioDeConexion_->removeRow(primeraFilaDeDireccion_);
  int fila = primeraFilaDeDireccion_;
  for (const auto& d : direccionesMostradas_) {
    auto* texto = new QLabel(qs(Direcciones::direccionConPuerto(d.ip, anfitrion->puerto())));
    texto->setObjectName("direccion");
    texto->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // macOS names its tunnel interfaces utun, so an address on utun4 is labelled as the one for
    // outside and one on en0 as the one for home.
    formularioDeConexion_->insertRow(
        fila++, localizado(d.interfaz.starts_with("utun") ? "Fuera de casa (WireGuard)" : "En casa"), texto);
    ++filasDeDireccion_;
  }
}

// The qualified name reaches the free function; unqualified, the lookup would stop at this method,
// which takes no argument.
void ConfiguracionView::copiarCodigo() { zv::copiarCodigo(anfitrion->codigo()); }

void ConfiguracionView::cambiarCodigo() {
  // Kept in the keychain first: a code that would not survive a relaunch is
  // never shown as the new one.
  if (anfitrion->cambiarCodigo()) {
    // Clears the message that an earlier failed attempt may have left.
    falloDelCodigo_->hide();
  } else {
    falloDelCodigo_->setText(localizado("No se pudo guardar el código nuevo: sigue valiendo el anterior."));
    falloDelCodigo_->show();
  }
}

// --- Permisos --------------------------------------------------------------------------------

QWidget* ConfiguracionView::panelPermisos() {
  const auto pg = pagina();
  auto* capa = pg.capa;
  auto* padre = pg.contenido;
  auto s = seccion(pg, localizado("Permisos"),
                   localizado("En Ajustes › Privacidad y seguridad, activa ZV Vesk Lintrel. Ajustes pide la "
                              "contraseña de un administrador de esta Mac."));
  // The row's class is local to this source, so the member has a more general type and dibujar
  // casts it back. Nothing but a FilaDePermiso may be stored in it or in its neighbour below.
  permisoDePantalla_ = new FilaDePermiso(
      "Grabación de pantalla", "Para mandar la imagen de esta pantalla al iPhone, iPad u otra Mac.",
      "rectangle.dashed.badge.record", [this] { pedirGrabacionDePantalla(); }, padre);
  permisoDePantalla_->setObjectName("filaDePantalla");
  permisoDeAccesibilidad_ = new FilaDePermiso(
      "Accesibilidad", "Para mover el ratón y escribir desde el iPhone, iPad u otra Mac.", "accessibility",
      [this] { pedirAccesibilidad(); }, padre);
  permisoDeAccesibilidad_->setObjectName("filaDeAccesibilidad");
  s.formulario->addRow(permisoDePantalla_);
  s.formulario->addRow(permisoDeAccesibilidad_);
  pieDePermisos_ = s.pie;
  pieDePermisos_->setObjectName("pieDePermisos");
  capa->addStretch(1);
  return pg.raiz;
}

void ConfiguracionView::pedirGrabacionDePantalla() {
  // When the request answers no, the matching privacy pane is opened, so the click still leads the
  // user to the place where it can be granted.
  if (!pl::Permisos::pedirGrabacionDePantalla()) abrirPrivacidad("Privacy_ScreenCapture");
}

void ConfiguracionView::pedirAccesibilidad() {
  if (!pl::Permisos::accesibilidadPreguntando(true)) abrirPrivacidad("Privacy_Accessibility");
}

// --- Pantalla y Sonido -----------------------------------------------------------------------

QWidget* ConfiguracionView::panelPantalla() {
  const auto pg = pagina();
  auto* capa = pg.capa;
  auto* padre = pg.contenido;
  auto s = seccion(pg, localizado("Mientras alguien está conectado"),
                   localizado("La Mac usa una pantalla del tamaño y la frecuencia de la del iPhone, iPad o Mac que "
                              "la controla. Su monitor se apaga o muestra lo mismo en espejo, y vuelve al terminar."));
  monitor_ = new QComboBox(padre);
  monitor_->setObjectName("monitor");
  // The mode travels as the entry's data and is looked up by it, so the entries can be reordered
  // or renamed without touching the model.
  monitor_->addItem(localizado("Apagado"), static_cast<int>(MonitoresFisicos::Modo::apagar));
  monitor_->addItem(localizado("En espejo"), static_cast<int>(MonitoresFisicos::Modo::espejo));
  s.formulario->addRow(localizado("Monitor de esta Mac"), monitor_);
  // `activated`, not `currentIndexChanged`: only the user's choice writes.
  QObject::connect(monitor_, &QComboBox::activated, this, [this](int i) {
    anfitrion->fijarMonitorDuranteSesion(static_cast<MonitoresFisicos::Modo>(monitor_->itemData(i).toInt()));
  });
  capa->addStretch(1);
  return pg.raiz;
}

QWidget* ConfiguracionView::panelSonido() {
  const auto pg = pagina();
  auto* capa = pg.capa;
  auto* padre = pg.contenido;
  auto s = seccion(pg, {}, {});
  sonido_ = new QComboBox(padre);
  sonido_->setObjectName("sonido");
  // "mac" and "ninguno" are the values the model receives and the ones dibujar searches for; the
  // labels are for display and can change freely.
  sonido_->addItem(localizado("El de la Mac"), "mac");
  sonido_->addItem(localizado("Ninguno"), "ninguno");
  s.formulario->addRow(localizado("Sonido que se manda"), sonido_);
  QObject::connect(sonido_, &QComboBox::activated, this,
                   [this](int i) { anfitrion->fijarSonidoQueSeManda(sonido_->itemData(i).toString().toStdString()); });

  auto m = seccion(pg, localizado("Micrófono del visor"),
                   localizado("Si lo enciendes, el iPhone, iPad u otra Mac pueden mandar su micrófono y suena en "
                              "esta Mac. Para usarlo como micrófono en una videollamada, escoge un dispositivo de "
                              "audio virtual. Se aplica en la siguiente conexión."));
  microfono_ = new QCheckBox(localizado("Aceptar el micrófono del visor"), padre);
  microfono_->setObjectName("microfono");
  m.formulario->addRow(microfono_);
  QObject::connect(microfono_, &QCheckBox::clicked, this, [this](bool v) { anfitrion->fijarMicrofonoDelVisor(v); });
  suenaEn_ = new QComboBox(padre);
  suenaEn_->setObjectName("suenaEn");
  m.formulario->addRow(localizado("Suena en"), suenaEn_);
  // Passes the device's uid rather than its name, the same value by which the list finds its
  // selection again.
  QObject::connect(suenaEn_, &QComboBox::activated, this, [this](int i) {
    anfitrion->fijarDispositivoDelMicrofonoDelVisor(suenaEn_->itemData(i).toString().toStdString());
  });
  capa->addStretch(1);
  return pg.raiz;
}

void ConfiguracionView::construirDispositivos() {
  // Emptying and filling the box moves its current index, but that does not emit `activated`, so
  // the model's device is not overwritten by a rebuild.
  suenaEn_->clear();
  suenaEn_->addItem(localizado("Salida predeterminada"), QString());
  for (const auto& d : DispositivosDeSonido::salidas()) suenaEn_->addItem(qs(d.nombre), qs(d.uid));
  // If the model's device is not connected, findData gives -1 and the box shows no choice. The
  // model keeps its value, so the device is selected again once a later rebuild lists it.
  suenaEn_->setCurrentIndex(suenaEn_->findData(qs(anfitrion->dispositivoDelMicrofonoDelVisor())));
}

// --- Drawing from the model ------------------------------------------------------------------

void ConfiguracionView::dibujar() {
  // Copies the model onto the controls. The name and port fields are left out on purpose, since a
  // redraw can come while the user is typing in them.
  const auto& a = *anfitrion;
  // General.
  pieDelPuerto_->setText(localizado(
      "Cambiar el puerto pide volver a agregar la Mac en los aparatos que la usan por dirección, con el puerto al "
      "final (192.168.1.20:%lld).",
      std::to_string(a.puerto())));
  // The group is exclusive, so checking one button unchecks the other. Anything that is not the
  // Dock counts as the menu bar, as in the click handler.
  lugar_->button(a.lugar() == LugarDelEnlazor::dock ? LugarDelEnlazor::dock : LugarDelEnlazor::barra)->setChecked(true);
  abreAlIniciar_->setChecked(a.abreAlIniciar());
  const auto tapa = static_cast<pl::EstadoDelServicio>(a.tapaCerrada());
  // Waiting for approval also counts as checked: the change was asked for, and the row shown next
  // says what is still missing.
  tapa_->setChecked(tapa == pl::EstadoDelServicio::habilitado || tapa == pl::EstadoDelServicio::requiereAprobacion);
  formularioDeLaTapa_->setRowVisible(abrirAjustesDeLaTapa_, tapa == pl::EstadoDelServicio::requiereAprobacion);
  // Conexión.
  codigo_->setText(qs(a.codigo()));
  // A rebuild deletes the labels, and with them any address the user has selected to copy, so it
  // is done when the addresses or the port differ from those shown.
  if (a.direcciones() != direccionesMostradas_ || a.puerto() != puertoMostrado_) construirDireccionesDeConexion();
  // Permisos.
  static_cast<FilaDePermiso*>(permisoDePantalla_)->fijarPermitido(a.permisoDePantalla());
  static_cast<FilaDePermiso*>(permisoDeAccesibilidad_)->fijarPermitido(a.permisoDeAccesibilidad());
  // The instructions are of use while a permission is missing and disappear once both are granted.
  pieDePermisos_->setVisible(!(a.permisoDePantalla() && a.permisoDeAccesibilidad()));
  // Pantalla y Sonido.
  monitor_->setCurrentIndex(monitor_->findData(static_cast<int>(a.monitorDuranteSesion())));
  // Looked up by the data and not by position; a value that matches no entry gives -1 and leaves
  // the box without a choice.
  sonido_->setCurrentIndex(sonido_->findData(qs(a.sonidoQueSeManda())));
  microfono_->setChecked(a.microfonoDelVisor());
  // With the microphone refused the device cannot be changed, though the one chosen stays visible.
  suenaEn_->setEnabled(a.microfonoDelVisor());
  suenaEn_->setCurrentIndex(suenaEn_->findData(qs(a.dispositivoDelMicrofonoDelVisor())));
}

}  // namespace zv
