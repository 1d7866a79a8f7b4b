/*
 * Edits a copy of a report definition in a dialog: a tree of the page, bands and elements, a
 * property form for the item chosen in it, and a preview of one rendered page. Tree items carry
 * band and element indexes, which selection() reads back, with -1 standing for the page or a whole
 * band. Form widgets write into m_def through pointers to its fields and then call changed(),
 * which relabels the tree item, redraws the preview and emits definitionChanged. Adding, removing
 * and moving elements rebuild the tree and reselect, which in turn rebuilds the form. The preview
 * also selects and drags elements with the mouse.
 */
#include "ui/ReportDesigner.h"

#include "store/Prompter.h"
#include "store/Records.h"
#include "ui/ScreenFit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kdr {

namespace {
// Both roles are set on every tree item: the page item holds -1 in each, and a band item holds -1
// as its element.
constexpr int kBandRole = Qt::UserRole, kElementRole = Qt::UserRole + 1;
// Millimetres become preview pixels by 96 / 25.4, about 3.78 px per mm.
constexpr double kPreviewDpi = 96;
// These lists are indexed by int(ElementKind) and int(BandKind), and the new-element combo index
// is cast to ElementKind, so both lists must follow the enums' order.
const QStringList kKindTexts = {QStringLiteral("Text"), QStringLiteral("Data field"), QStringLiteral("Check box"), QStringLiteral("Line"), QStringLiteral("Rounded box")};
const QStringList kBandTexts = {QStringLiteral("Page header"), QStringLiteral("Header"), QStringLiteral("Card rows"), QStringLiteral("Page footer")};

// A name set on the element wins over its text or source.field. An unnamed Line shows just "Line",
// and an unnamed field shows as "Data field: src.field".
QString elementLabel(const ReportElement &e)
{
    QString what = e.kind == ElementKind::Text ? e.text : (e.kind == ElementKind::Field || e.kind == ElementKind::CheckBox) ? e.source + QLatin1Char('.') + e.field : QString();
    if (!e.name.isEmpty()) what = e.name;
    return kKindTexts[int(e.kind)] + (what.isEmpty() ? QString() : QStringLiteral(": ") + what);
}
} // namespace

ReportDesigner::ReportDesigner(const ReportDefinition &def, const ReportData &data, const QString &folder, const QString &fileName,
                               Prompter *prompter, QWidget *parent)
    : QDialog(parent), m_def(def), m_data(data), m_folder(folder), m_fileName(fileName), m_prompter(prompter)
{
    setObjectName(QStringLiteral("ReportDesigner"));
    setWindowTitle(QStringLiteral("Report designer - %1").arg(fileName.isEmpty() ? QStringLiteral("(in memory)") : fileName));
    auto *main = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    m_newKind = new QComboBox(this);
    m_newKind->addItems(kKindTexts);
    auto *add = new QPushButton(QStringLiteral("Add element"), this);
    auto *remove = new QPushButton(QStringLiteral("Remove"), this);
    auto *up = new QPushButton(QStringLiteral("Move up"), this);
    auto *down = new QPushButton(QStringLiteral("Move down"), this);
    auto *saveBtn = new QPushButton(QStringLiteral("Save"), this);
    auto *saveAsBtn = new QPushButton(QStringLiteral("Save as..."), this);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    m_page = new QSpinBox(this);
    m_page->setPrefix(QStringLiteral("Page "));
    for (QWidget *w : std::initializer_list<QWidget *>{m_newKind, add, remove, up, down, saveBtn, saveAsBtn}) bar->addWidget(w);
    // Enter belongs to the property field that has the focus: no button of the designer is a default.
    for (QPushButton *b : {add, remove, up, down, saveBtn, saveAsBtn, close}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    bar->addStretch();
    bar->addWidget(m_page);
    bar->addWidget(close);
    main->addLayout(bar);

    auto *split = new QSplitter(this);
    m_tree = new QTreeWidget(split);
    m_tree->setHeaderLabel(QStringLiteral("Bands and elements"));
    m_panel = new QWidget(split);
    m_panel->setObjectName(QStringLiteral("propertyPanel"));
    auto *scroll = new QScrollArea(split);
    m_preview = new QLabel(scroll);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setObjectName(QStringLiteral("designerPreview"));
    // Mouse presses, moves and releases on the preview are handled in eventFilter.
    m_preview->installEventFilter(this);
    scroll->setWidget(m_preview);
    scroll->setWidgetResizable(true);
    scroll->setBackgroundRole(QPalette::Dark);
    // Only the preview pane grows when the dialog widens.
    split->setStretchFactor(2, 1);
    main->addWidget(split, 1);

    connect(add, &QPushButton::clicked, this, [this] { addElement(ElementKind(m_newKind->currentIndex())); });
    connect(remove, &QPushButton::clicked, this, &ReportDesigner::removeSelected);
    connect(up, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveSelected(1); });
    connect(saveBtn, &QPushButton::clicked, this, &ReportDesigner::save);
    connect(saveAsBtn, &QPushButton::clicked, this, &ReportDesigner::saveAs);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { rebuildPanel(); });
    connect(m_page, &QSpinBox::valueChanged, this, [this] { updatePreview(); });

    rebuildTree();
    // Band -1 matches the Page item, so the form opens on the page settings.
    select(-1, -1);
    updatePreview();
    fitToScreen(this, QSize(1400, 900));
    split->setSizes({300, 380, 720});
}

// Returns {-1, -1} when no item is current.
std::pair<int, int> ReportDesigner::selection() const
{
    const QTreeWidgetItem *it = m_tree->currentItem();
    if (!it) return {-1, -1};
    return {it->data(0, kBandRole).toInt(), it->data(0, kElementRole).toInt()};
}

void ReportDesigner::rebuildTree()
{
    // The selection is read before clearing, because the indexes live only in the tree items.
    const auto [sb, se] = selection();
    // Clearing changes the current item; m_building keeps rebuildPanel and changed from running
    // against a half-built tree.
    m_building = true;
    m_tree->clear();
    auto *page = new QTreeWidgetItem(m_tree, {QStringLiteral("Page")});
    page->setData(0, kBandRole, -1);
    page->setData(0, kElementRole, -1);
    for (int b = 0; b < m_def.bands.size(); ++b) {
        auto *bi = new QTreeWidgetItem(m_tree, {kBandTexts[int(m_def.bands[b].kind)]});
        bi->setData(0, kBandRole, b);
        bi->setData(0, kElementRole, -1);
        for (int e = 0; e < m_def.bands[b].elements.size(); ++e) {
            auto *ei = new QTreeWidgetItem(bi, {elementLabel(m_def.bands[b].elements[e])});
            ei->setData(0, kBandRole, b);
            ei->setData(0, kElementRole, e);
        }
    }
    m_tree->expandAll();
    m_building = false;
    // Making an item current again rebuilds the form, so its pointers aim into the current lists.
    select(sb, se);
}

// Band -1 finds the Page item. An element past the end picks the band's last element, a band with
// no elements selects the band itself, and a band that is not found selects the first item. For
// example, select(2, 5) on a band with three elements selects the third.
void ReportDesigner::select(int band, int element)
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = m_tree->topLevelItem(i);
        if (top->data(0, kBandRole).toInt() != band) continue;
        QTreeWidgetItem *target = top;
        if (element >= 0 && element < top->childCount()) target = top->child(element);
        else if (element >= 0 && top->childCount() > 0) target = top->child(top->childCount() - 1);
        m_tree->setCurrentItem(target);
        return;
    }
    if (m_tree->topLevelItemCount() > 0) m_tree->setCurrentItem(m_tree->topLevelItem(0));
}

void ReportDesigner::addElement(ElementKind kind)
{
    // With the page selected, the element goes into the card-rows band. With a band or element
    // selected, it is appended to that band.
    auto [b, e] = selection();
    if (b < 0) b = m_def.bands.indexOf(*m_def.band(BandKind::CardRows));
    if (b < 0 || b >= m_def.bands.size()) return;
    ReportElement el;
    el.kind = kind;
    // A Line starts 50 mm wide and flat. Other kinds start 30 mm wide and 6 mm high, or the band's
    // height if that is lower: a 4 mm band gives 4.
    el.rect = QRectF(0, 0, kind == ElementKind::Line ? 50 : 30, kind == ElementKind::Line ? 0 : std::min(6.0, m_def.bands[b].height));
    if (kind == ElementKind::Text) el.text = QStringLiteral("Text");
    if (kind == ElementKind::Field) el.field = QStringLiteral("CardHolder");
    if (kind == ElementKind::CheckBox) el.field = QStringLiteral("FuncR_str");
    if (kind == ElementKind::Field || kind == ElementKind::CheckBox) el.source = kCardsSource;
    if (kind == ElementKind::RoundedBox) {
        el.frame = true;
        el.radius = 2;
    }
    m_def.bands[b].elements << el;
    rebuildTree();
    select(b, int(m_def.bands[b].elements.size()) - 1);
    changed();
}

// Only elements are removed. The same index is reselected, or the last one if the removed element
// was at the end. Removing the only element gives -1, which selects the band item.
void ReportDesigner::removeSelected()
{
    const auto [b, e] = selection();
    if (b < 0 || e < 0) return;
    m_def.bands[b].elements.removeAt(e);
    rebuildTree();
    select(b, std::min(e, int(m_def.bands[b].elements.size()) - 1));
    changed();
}

void ReportDesigner::moveSelected(int delta)
{
    const auto [b, e] = selection();
    if (b < 0 || e < 0) return;
    const int to = e + delta;
    // Moving the first element up or the last one down does nothing.
    if (to < 0 || to >= m_def.bands[b].elements.size()) return;
    m_def.bands[b].elements.move(e, to);
    rebuildTree();
    select(b, to);
    changed();
}

// Without a file name, Save becomes Save as. Errors are shown only when a prompter exists, but the
// return value reports failure either way.
bool ReportDesigner::save()
{
    if (m_fileName.isEmpty()) return saveAs();
    QString error;
    if (!saveReportFile(m_folder + m_fileName, m_def, &error)) {
        if (m_prompter) m_prompter->message(DlgType::Error, error);
        return false;
    }
    return true;
}

bool ReportDesigner::saveAs()
{
    if (!m_prompter) return false;
    FileDialogRequest req;
    req.title = QStringLiteral("Save report as");
    req.folder = m_folder;
    req.proposedName = m_fileName.isEmpty() ? QStringLiteral("Card list") + kReportExtension : m_fileName;
    req.filters = {QStringLiteral("Report file (*%1)").arg(kReportExtension)};
    const FileDialogResult r = m_prompter->saveFile(req);
    if (r.path.isEmpty()) return false;
    QString path = r.path;
    // The report extension is added when it is missing; the check ignores case.
    if (!path.endsWith(kReportExtension, Qt::CaseInsensitive)) path += kReportExtension;
    QString error;
    if (!saveReportFile(path, m_def, &error)) {
        m_prompter->message(DlgType::Error, error);
        return false;
    }
    // Files outside the program folder are saved but not listed.
    if (QFileInfo(path).absolutePath() == QFileInfo(m_folder).absolutePath() || QFileInfo(path).absolutePath() + QLatin1Char('/') == m_folder)
        m_fileName = QFileInfo(path).fileName();
    setWindowTitle(QStringLiteral("Report designer - %1").arg(QFileInfo(path).fileName()));
    return true;
}

void ReportDesigner::changed()
{
    // Nothing happens while the tree is being rebuilt.
    if (m_building) return;
    if (QTreeWidgetItem *it = m_tree->currentItem()) {
        const auto [b, e] = selection();
        // Only element items are relabelled; page and band labels do not depend on edited values.
        if (b >= 0 && e >= 0) it->setText(0, elementLabel(m_def.bands[b].elements[e]));
    }
    updatePreview();
    emit definitionChanged();
}

void ReportDesigner::updatePreview()
{
    // Read-only from here: the engine shares the definition's lists, and a write access would
    // move them away from under the property editors, which hold addresses into them.
    const ReportDefinition &def = m_def;
    const ReportEngine engine(def, m_data);
    // The spin box range follows the page count, with a minimum of 1 even when there are no pages.
    m_page->setRange(1, std::max(1, engine.pageCount()));
    QImage img = engine.pageImage(m_page->value() - 1, kPreviewDpi);
    // Outline of the selected element, so the user sees what the panel edits.
    const auto [b, e] = selection();
    // With no pages, page value 1 fails this test and the image is shown without an outline.
    if (b >= 0 && b < def.bands.size() && m_page->value() - 1 < engine.pageCount()) {
        const double s = kPreviewDpi / 25.4;
        QPainter p(&img);
        // Only the first placement of the selected band's kind on this page is outlined.
        for (const BandPlacement &bp : engine.pages()[m_page->value() - 1].bands) {
            if (bp.kind != def.bands[b].kind) continue;
            // A band's outline spans the printable width and the band's height.
            const QRectF r = e >= 0 ? def.bands[b].elements[e].rect : QRectF(0, 0, def.printableWidth(), def.bands[b].height);
            p.setPen(QPen(QColor(0, 120, 215), 1, Qt::DashLine));
            // Rectangles are in millimetres from the left margin and the band's top, and s turns
            // them into pixels. For example, x 10 mm with a 15 mm margin lands at 25 × 3.78 ≈ 94
            // px.
            p.drawRect(QRectF((def.marginLeft + r.x()) * s, (bp.y + r.y()) * s, r.width() * s, r.height() * s));
            break;
        }
    }
    m_preview->setPixmap(QPixmap::fromImage(img));
}

QPointF ReportDesigner::previewToMm(const QPoint &pos) const
{
    const QSize pix = m_preview->pixmap().size();
    const QPointF offset(std::max(0, (m_preview->width() - pix.width()) / 2), std::max(0, (m_preview->height() - pix.height()) / 2));
    return (QPointF(pos) - offset) * (25.4 / kPreviewDpi);
}

// Hit-tests the page being shown. For each band placed on it, the band index used is the last one
// in the definition with that kind.
std::pair<int, int> ReportDesigner::elementAt(const QPoint &previewPos) const
{
    const ReportDefinition &def = m_def;
    const QPointF mm = previewToMm(previewPos);
    const ReportEngine engine(def, m_data);
    const int page = m_page->value() - 1;
    if (page < 0 || page >= engine.pageCount()) return {-1, -1};
    for (const BandPlacement &bp : engine.pages()[page].bands) {
        int b = -1;
        for (int i = 0; i < def.bands.size(); ++i)
            if (def.bands[i].kind == bp.kind) b = i;
        if (b < 0) continue;
        const QList<ReportElement> &els = def.bands[b].elements;
        for (int e = int(els.size()) - 1; e >= 0; --e) { // the one drawn last lies on top
            QRectF r = els[e].rect.translated(def.marginLeft, bp.y);
            // A line has zero height, so its box is normalised and widened by 1 mm on each side to
            // make it clickable.
            if (els[e].kind == ElementKind::Line) r = r.normalized().adjusted(-1, -1, 1, 1);
            if (r.contains(mm)) return {b, e};
        }
    }
    return {-1, -1};
}

// A press on an element selects it and records where the drag started. Moves with the left button
// shift the element's rectangle by the pointer's offset. On release, the form is rebuilt and
// definitionChanged is emitted, but only if the rectangle changed. A press on empty space clears
// the drag and passes through.
bool ReportDesigner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_preview) return QDialog::eventFilter(watched, event);
    auto *me = dynamic_cast<QMouseEvent *>(event);
    // Non-mouse events and any right-button event pass to the label untouched.
    if (!me || me->button() == Qt::RightButton) return false;
    if (event->type() == QEvent::MouseButtonPress) {
        const auto [b, e] = elementAt(me->position().toPoint());
        m_drag = Drag{};
        if (b < 0) return false;
        select(b, e);
        m_drag = Drag{b, e, previewToMm(me->position().toPoint()), m_def.bands[b].elements[e].rect};
        return true;
    }
    if (event->type() == QEvent::MouseMove && m_drag.band >= 0 && (me->buttons() & Qt::LeftButton)) {
        const QPointF d = previewToMm(me->position().toPoint()) - m_drag.startMm;
        // Offsets snap to half millimetres: 1.3 becomes 1.5 and 1.2 becomes 1.0.
        const auto snap = [](double v) { return std::round(v * 2) / 2; };
        // Only the preview follows the drag. The position spin boxes keep their old values until
        // the release rebuilds the form.
        m_def.bands[m_drag.band].elements[m_drag.element].rect = m_drag.startRect.translated(snap(d.x()), snap(d.y()));
        updatePreview();
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && m_drag.band >= 0) {
        const bool moved = m_def.bands[m_drag.band].elements[m_drag.element].rect != m_drag.startRect;
        m_drag = Drag{};
        if (moved) {
            rebuildPanel(); // the position editors show the new place
            emit definitionChanged();
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- property panel

void ReportDesigner::addNumber(const QString &label, double &v, double min, double max, double step)
{
    // Each property helper binds its widget to a field of m_def by pointer, so the form must be
    // rebuilt after any change to the lists. The value is set before connecting, so filling the
    // form does not call changed().
    auto *w = new QDoubleSpinBox(m_panel);
    w->setObjectName(label);
    w->setRange(min, max);
    w->setDecimals(2);
    w->setSingleStep(step);
    w->setValue(v);
    double *pv = &v;
    connect(w, &QDoubleSpinBox::valueChanged, this, [this, pv](double x) {
        *pv = x;
        changed();
    });
    m_form->addRow(label, w);
}

void ReportDesigner::addText(const QString &label, QString &v)
{
    auto *w = new QLineEdit(v, m_panel);
    w->setObjectName(label);
    QString *pv = &v;
    // textEdited fires only for user edits, not for setText.
    connect(w, &QLineEdit::textEdited, this, [this, pv](const QString &t) {
        *pv = t;
        changed();
    });
    m_form->addRow(label, w);
}

void ReportDesigner::addColor(const QString &label, QColor &v, bool allowNone)
{
    // An invalid colour is shown as an empty field.
    auto *w = new QLineEdit(v.isValid() ? v.name() : QString(), m_panel);
    w->setObjectName(label);
    w->setPlaceholderText(allowNone ? QStringLiteral("none") : QStringLiteral("#rrggbb"));
    QColor *pv = &v;
    connect(w, &QLineEdit::textEdited, this, [this, pv, allowNone, w](const QString &t) {
        const QColor c = QColor::fromString(t.trimmed());
        const bool none = allowNone && t.trimmed().isEmpty();
        // Text that does not parse turns the field red and leaves the value unchanged; "#12345" is
        // refused this way. With allowNone, an empty field stores an invalid QColor, meaning no
        // colour.
        w->setStyleSheet(c.isValid() || none ? QString() : QStringLiteral("color: red"));
        if (!c.isValid() && !none) return;
        *pv = none ? QColor() : c;
        changed();
    });
    m_form->addRow(label, w);
}

void ReportDesigner::addBool(const QString &label, bool &v)
{
    auto *w = new QCheckBox(m_panel);
    w->setObjectName(label);
    w->setChecked(v);
    bool *pv = &v;
    connect(w, &QCheckBox::toggled, this, [this, pv](bool on) {
        *pv = on;
        changed();
    });
    m_form->addRow(label, w);
}

void ReportDesigner::addChoice(const QString &label, int v, const QStringList &items, const std::function<void(int)> &set)
{
    auto *w = new QComboBox(m_panel);
    w->setObjectName(label);
    w->addItems(items);
    // The index is set before connecting, so set is not called for the initial value.
    w->setCurrentIndex(v);
    connect(w, &QComboBox::currentIndexChanged, this, [this, set](int i) {
        set(i);
        changed();
    });
    m_form->addRow(label, w);
}

void ReportDesigner::addField(const QString &label, QString &source, QString &field, bool booleansOnly)
{
    auto *w = new QComboBox(m_panel);
    w->setObjectName(label);
    // The full list holds source.field entries from both tables, with the source as item data. The
    // boolean list holds only the element's source (cards when unset), with a blank first entry
    // and the bare names of Boolean fields.
    const QList<std::pair<QString, QList<FieldDef>>> sources = {{kCardsSource, cardTableFields()}, {kReadersSource, readerListFields()}};
    for (const auto &[src, defs] : sources) {
        if (booleansOnly && src != (source.isEmpty() ? kCardsSource : source)) continue;
        if (booleansOnly) w->addItem(QString(), QString());
        for (const FieldDef &f : defs)
            if (!booleansOnly || f.type == FieldType::Boolean) w->addItem(booleansOnly ? f.name : src + QLatin1Char('.') + f.name, src);
    }
    // A value not in the list selects entry 0. For booleans that is the blank entry; otherwise it
    // is the first card field, which is shown but not stored until the user picks.
    w->setCurrentIndex(std::max(0, w->findText(booleansOnly ? field : source + QLatin1Char('.') + field)));
    QString *ps = &source, *pf = &field;
    // section(1) takes the text after the first dot, so "src.CardHolder" stores CardHolder, with
    // src taken from the item data.
    connect(w, &QComboBox::currentIndexChanged, this, [this, w, ps, pf, booleansOnly](int) {
        if (booleansOnly) {
            *pf = w->currentText();
        } else {
            *ps = w->currentData().toString();
            *pf = w->currentText().section(QLatin1Char('.'), 1);
        }
        changed();
    });
    m_form->addRow(label, w);
}

// Skipped while the tree is being rebuilt. The old layout and the panel's direct child widgets are
// deleted, which ends their connections, before a new form is filled for the page, a band or an
// element.
void ReportDesigner::rebuildPanel()
{
    if (m_building) return;
    delete m_panel->layout();
    qDeleteAll(m_panel->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    m_form = new QFormLayout(m_panel);
    const auto [b, e] = selection();
    if (b < 0) {
        m_form->addRow(new QLabel(QStringLiteral("<b>Page</b> (millimetres)"), m_panel));
        addText(QStringLiteral("Name"), m_def.name);
        addNumber(QStringLiteral("Width"), m_def.pageWidth, 20, 2000);
        addNumber(QStringLiteral("Height"), m_def.pageHeight, 20, 2000);
        addNumber(QStringLiteral("Left margin"), m_def.marginLeft, 0, 200);
        addNumber(QStringLiteral("Top margin"), m_def.marginTop, 0, 200);
        addNumber(QStringLiteral("Right margin"), m_def.marginRight, 0, 200);
        addNumber(QStringLiteral("Bottom margin"), m_def.marginBottom, 0, 200);
    } else if (e < 0) {
        ReportBand &band = m_def.bands[b];
        m_form->addRow(new QLabel(QStringLiteral("<b>%1</b> band").arg(kBandTexts[int(band.kind)]), m_panel));
        // Card-row bands keep at least 1 mm of height; other bands may shrink to 0.
        addNumber(QStringLiteral("Height"), band.height, band.kind == BandKind::CardRows ? 1 : 0, 1000);
    } else {
        ReportElement &el = m_def.bands[b].elements[e];
        m_form->addRow(new QLabel(QStringLiteral("<b>%1</b> (millimetres)").arg(kKindTexts[int(el.kind)]), m_panel));
        addText(QStringLiteral("Name"), el.name);
        // QRectF keeps its values apart; edit them through a mirror written back on every change.
        struct RectRef { double x, y, w, h; };
        // The mirror is shared by the four spin box handlers and outlives this call. Each change
        // writes the whole rectangle back from it: setting X to 10 gives QRectF(10, y, w, h). So a
        // rectangle changed elsewhere needs a rebuilt form, or the next edit restores the old
        // values.
        auto rect = std::make_shared<RectRef>(RectRef{el.rect.x(), el.rect.y(), el.rect.width(), el.rect.height()});
        ReportElement *pe = &el;
        auto bindRect = [this, rect, pe](const QString &label, double &v, double min) {
            auto *w = new QDoubleSpinBox(m_panel);
            w->setObjectName(label);
            w->setRange(min, 2000);
            w->setDecimals(2);
            w->setSingleStep(0.5);
            w->setValue(v);
            double *pv = &v;
            connect(w, &QDoubleSpinBox::valueChanged, this, [this, rect, pv, pe](double x) {
                *pv = x;
                pe->rect = QRectF(rect->x, rect->y, rect->w, rect->h);
                changed();
            });
            m_form->addRow(label, w);
        };
        // Position may go negative; size only down to 0.
        bindRect(QStringLiteral("X"), rect->x, -2000);
        bindRect(QStringLiteral("Y"), rect->y, -2000);
        bindRect(QStringLiteral("Width"), rect->w, 0);
        bindRect(QStringLiteral("Height"), rect->h, 0);
        if (el.kind == ElementKind::Text) addText(QStringLiteral("Text"), el.text);
        if (el.kind == ElementKind::Field || el.kind == ElementKind::CheckBox) addField(QStringLiteral("Field"), el.source, el.field, false);
        if (el.kind == ElementKind::Text || el.kind == ElementKind::Field) {
            auto *font = new QFontComboBox(m_panel);
            font->setObjectName(QStringLiteral("Font"));
            // Only the font family comes from this combo; size and style have their own fields.
            font->setCurrentFont(QFont(el.font.family));
            connect(font, &QFontComboBox::currentFontChanged, this, [this, pe](const QFont &f) {
                pe->font.family = f.family();
                changed();
            });
            m_form->addRow(QStringLiteral("Font"), font);
            addNumber(QStringLiteral("Size (pt)"), el.font.size, 1, 200);
            addBool(QStringLiteral("Bold"), el.font.bold);
            addBool(QStringLiteral("Italic"), el.font.italic);
        }
        addColor(QStringLiteral("Colour"), el.color, false);
        // Lines get no fill or frame toggle, but every kind gets colour, frame colour and frame
        // width.
        if (el.kind != ElementKind::Line) {
            addColor(QStringLiteral("Fill"), el.fill, true);
            addBool(QStringLiteral("Frame"), el.frame);
        }
        addColor(QStringLiteral("Frame colour"), el.frameColor, false);
        addNumber(QStringLiteral("Frame width"), el.frameWidth, 0, 10, 0.1);
        if (el.kind == ElementKind::Text || el.kind == ElementKind::Field || el.kind == ElementKind::CheckBox) {
            addChoice(QStringLiteral("Horizontal"), int(el.hAlign), {QStringLiteral("Left"), QStringLiteral("Centre"), QStringLiteral("Right")},
                      [pe](int i) { pe->hAlign = HAlign(i); });
            addChoice(QStringLiteral("Vertical"), int(el.vAlign), {QStringLiteral("Top"), QStringLiteral("Centre"), QStringLiteral("Bottom")},
                      [pe](int i) { pe->vAlign = VAlign(i); });
            addBool(QStringLiteral("Hide zero"), el.hideZero);
            // Boolean fields are listed from the element's source as it stands when the form is
            // built.
            addField(QStringLiteral("Highlight when"), el.source, el.highlightField, true);
            addColor(QStringLiteral("Highlight colour"), el.highlightColor, false);
        }
        if (el.kind == ElementKind::RoundedBox) addNumber(QStringLiteral("Corner radius"), el.radius, 0, 100);
    }
    // Redrawn so the outline moves to the newly selected item.
    updatePreview();
}

} // namespace kdr
