// The report preview (its pages and exports) and the designer (tree, property panel, live
// preview, adding and removing elements, saving), driven headless through a scripted prompter.
#include "TestUtil.h"

#include "reports/ReportEngine.h"
#include "store/Records.h"
#include "store/ScriptedPrompter.h"
#include "ui/ReportDesigner.h"
#include "ui/ReportPreviewDialog.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPrintPreviewWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace kdr;

// Each slot runs on a fresh card table, reader list and prompter set up by init(); the temporary
// folder is shared by all slots of one run.
class TestReportUi : public QObject {
    Q_OBJECT
private slots:
    void init();
    void previewShowsEveryPage();
    void previewExports_data();
    void previewExports();
    void designerEditsAndPreviews();
    void designerSaves();
    void designerDragsElements();

private:
    // No time is set here, so footer date and time text is not checked in these tests.
    ReportData data() const
    {
        ReportData d;
        d.cards = &m_cards;
        d.rows = m_rows;
        d.readers = &m_readers;
        d.readerRow = m_readers.current();
        return d;
    }
    CardTable m_cards;
    ReaderList m_readers;
    // Sixty saved cards give 60 rows: 34 on the first page and 26 on the second, so two pages.
    int m_rows = 60;
    QTemporaryDir m_dir;
    ScriptedPrompter m_prompter;
};

// init() runs before every test slot, so queued file answers and recorded messages never carry
// over from one test to the next.
void TestReportUi::init()
{
    m_cards.resetToSlots(kSlots2000);
    for (int s = 1; s <= m_rows; ++s) {
        m_cards.setValue(s - 1, CardField::CardNoSaved, Value(qint32(9000 + s)));
        m_cards.setValue(s - 1, CardField::CardHolder, Value(QStringLiteral("P%1").arg(s)));
    }
    m_readers.clear();
    m_readers.setCurrent(m_readers.appendFromCardTable(QStringLiteral("R1.vtd"), m_cards));
    // Replacing the prompter clears both its queued file names and its record of messages asked.
    m_prompter = ScriptedPrompter();
}

void TestReportUi::previewShowsEveryPage()
{
    const ReportEngine engine(builtInReport(), data());
    QCOMPARE(engine.pageCount(), 2);
    ReportPreviewDialog dlg(engine, &m_prompter, m_dir.path());
    auto *w = dlg.findChild<QPrintPreviewWidget *>();
    QVERIFY(w);
    w->updatePreview();
    QCOMPARE(w->pageCount(), 2);
    // The export actions are found by object name, so renaming them breaks this check.
    for (const char *name : {"actExportPdf", "actExportCsv", "actExportText"}) QVERIFY2(dlg.findChild<QAction *>(QLatin1String(name)), name);
}

void TestReportUi::previewExports_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("pdf") << 0 << QByteArray("%PDF-");
    QTest::newRow("csv") << 1 << QByteArray("1;9001;P1;");
    QTest::newRow("text") << 2 << QByteArray("");
}

void TestReportUi::previewExports()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, start);
    const ReportEngine engine(builtInReport(), data());
    ReportPreviewDialog dlg(engine, &m_prompter, m_dir.path());
    // kind selects which export runs, so one data row per format shares the same steps.
    auto run = [&] { return kind == 0 ? dlg.exportPdf() : kind == 1 ? dlg.exportCsv() : dlg.exportText(); };
    const QString suffix = kind == 0 ? QStringLiteral(".pdf") : kind == 1 ? QStringLiteral(".csv") : QStringLiteral(".txt");

    // The suffix is added when the name has none.
    m_prompter.queueFile(m_dir.filePath(QStringLiteral("out")));
    QVERIFY(run());
    const QByteArray bytes = testutil::readAll(m_dir.filePath(QStringLiteral("out") + suffix));
    QVERIFY(!bytes.isEmpty());
    QVERIFY(bytes.startsWith(start));
    // The text export starts with no fixed bytes, so its contents are checked here instead.
    if (kind == 2) QVERIFY(bytes.contains("KDR DATA FILE") && bytes.contains("Page 2 of 2"));
    // The save dialog is opened in the folder passed to the preview dialog.
    QCOMPARE(m_prompter.fileRequests.last().folder, m_dir.path());

    // Cancelled: nothing written, no message.
    QVERIFY(!run());
    QVERIFY(m_prompter.asked.isEmpty());
    // A folder in the way: an error message, not a success.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("busy") + suffix));
    m_prompter.queueFile(m_dir.filePath(QStringLiteral("busy") + suffix));
    QVERIFY(!run());
    // Exactly one message, an error, for the blocked write.
    QCOMPARE(m_prompter.asked.size(), 1);
    QCOMPARE(m_prompter.asked.first().type, DlgType::Error);
}

void TestReportUi::designerEditsAndPreviews()
{
    // An empty file name means the definition is not yet tied to a file on disk.
    ReportDesigner d(builtInReport(), data(), m_dir.path() + QLatin1Char('/'), QString(), &m_prompter);
    QCOMPARE(d.tree()->topLevelItemCount(), 5); // page and four bands
    const int rowsBand = 2, holder = 2; // band index; the tree shows the page first
    // Tree item rowsBand + 1 is the card-row band, because the page item comes first.
    QCOMPARE(d.tree()->topLevelItem(rowsBand + 1)->childCount(), 5);
    // A snapshot of the live preview, compared after the edits to show it was redrawn.
    const QImage before = d.preview()->pixmap().toImage();

    d.select(rowsBand, holder);
    auto *width = d.propertyPanel()->findChild<QDoubleSpinBox *>(QStringLiteral("Width"));
    QVERIFY(width);
    // The holder cell is 56 mm wide in the built-in report; setting 40 changes only the width,
    // leaving x 45 and height 6.
    QCOMPARE(width->value(), 56.0);
    width->setValue(40);
    QCOMPARE(d.definition().bands[2].elements[holder].rect, QRectF(45, 0, 40, 6));
    auto *colour = d.propertyPanel()->findChild<QLineEdit *>(QStringLiteral("Colour"));
    QVERIFY(colour);
    QTest::keyClicks(colour, QStringLiteral("x"));                     // not a colour: kept as it was
    QCOMPARE(d.definition().bands[2].elements[holder].color, QColor(Qt::black));
    colour->selectAll();
    QTest::keyClicks(colour, QStringLiteral("#0000ff"));
    QCOMPARE(d.definition().bands[2].elements[holder].color, QColor(Qt::blue));
    // Changing the colour redraws the live preview, so its image differs from the snapshot.
    QVERIFY(d.preview()->pixmap().toImage() != before);

    // Adding goes to the selected element's band; removing takes the selected element.
    d.addElement(ElementKind::RoundedBox);
    // The new element goes to band 2, the band of the selected holder cell, raising its count from
    // 5 to 6.
    QCOMPARE(d.definition().bands[2].elements.size(), 6);
    QCOMPARE(d.definition().bands[2].elements.last().kind, ElementKind::RoundedBox);
    QCOMPARE(d.tree()->topLevelItem(rowsBand + 1)->childCount(), 6);
    d.select(rowsBand, 0);
    d.removeSelected();
    QCOMPARE(d.definition().bands[2].elements.size(), 5);
    // After the first element is removed, the number cell moves to index 0 and becomes the
    // selection.
    QCOMPARE(d.definition().bands[2].elements.first().field, QStringLiteral("CardNoSaved"));
    d.moveSelected(1);
    // Moving the selection by 1 swaps it with the next element, so the number cell ends up at
    // index 1.
    QCOMPARE(d.definition().bands[2].elements[1].field, QStringLiteral("CardNoSaved"));

    // Band height from the panel.
    d.select(rowsBand, -1);
    auto *height = d.propertyPanel()->findChild<QDoubleSpinBox *>(QStringLiteral("Height"));
    QVERIFY(height);
    height->setValue(8);
    QCOMPARE(d.definition().bands[2].height, 8.0);
}

void TestReportUi::designerSaves()
{
    const QString folder = m_dir.path() + QLatin1Char('/');
    ReportDesigner d(builtInReport(), data(), folder, QString(), &m_prompter);
    d.select(0, -1);
    // The text element goes to band 0, the selected band.
    d.addElement(ElementKind::Text);
    // No file yet: Save asks for a name, adds the extension and keeps the file for the next Save.
    m_prompter.queueFile(folder + QStringLiteral("mine"));
    QVERIFY(d.save());
    QCOMPARE(d.fileName(), QStringLiteral("mine.kdrrep"));
    ReportDefinition back;
    QString error;
    QVERIFY2(loadReportFile(folder + QStringLiteral("mine.kdrrep"), back, &error), qPrintable(error));
    // The saved file must load back equal to the designer's definition, added element included.
    QVERIFY(back == d.definition());
    d.select(-1, -1);
    d.addElement(ElementKind::Line); // page selected: goes to the card rows
    QVERIFY(d.save());
    QVERIFY(loadReportFile(folder + QStringLiteral("mine.kdrrep"), back, &error));
    // The card-row band's five built-in cells plus the added line make six.
    QCOMPARE(back.bands[2].elements.size(), 6);
    // Only the first save asked for a file name; the second reused mine.kdrrep.
    QCOMPARE(m_prompter.fileRequests.size(), 1);
}

void TestReportUi::designerDragsElements()
{
    ReportDesigner d(builtInReport(), data(), m_dir.path() + QLatin1Char('/'), QString(), &m_prompter);
    // A large window keeps the preview from being scaled, so millimetres map to pixels at a fixed
    // rate.
    d.resize(1400, 900);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QLabel *view = d.preview();
    const QSize pix = view->pixmap().size();
    // The pixmap is centred in the label when the label is larger, so clicks must be shifted by
    // that margin.
    const QPoint offset(std::max(0, (view->width() - pix.width()) / 2), std::max(0, (view->height() - pix.height()) / 2));
    // Preview pixels per millimetre at 96 dpi, about 3.78.
    const double px = 96 / 25.4;
    // The title text lies over its box: the text is found, drawn last.
    const QPoint title = offset + QPoint(int(105 * px), int(16 * px));
    // The hit is band 0, element 1, the title text, which lies over a box and wins because it is
    // drawn last.
    QCOMPARE(d.elementAt(title), std::make_pair(0, 1));
    // A point in the page margin hits no element and returns (-1, -1).
    QCOMPARE(d.elementAt(offset + QPoint(int(5 * px), int(5 * px))), std::make_pair(-1, -1)); // the margin

    QTest::mousePress(view, Qt::LeftButton, {}, title);
    QCOMPARE(d.tree()->currentItem()->text(0), QStringLiteral("Text: Title"));
    // The move reports the left button as held, so it counts as a drag of 10 mm right and 3 mm
    // down.
    QMouseEvent move(QEvent::MouseMove, QPointF(title + QPoint(int(10 * px), int(3 * px))), view->mapToGlobal(QPointF(title)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, title + QPoint(int(10 * px), int(3 * px)));
    const QRectF r = d.definition().bands[0].elements[1].rect;
    // Dragging moves the element without resizing it; it started at 0,0, so it should now be near
    // 10,3 mm.
    QCOMPARE(r.size(), QSizeF(190, 13));
    // Half a millimetre of tolerance covers pixel rounding, since one preview pixel is about 0.26
    // mm.
    QVERIFY2(qAbs(r.x() - 10) <= 0.5 && qAbs(r.y() - 3) <= 0.5, qPrintable(QStringLiteral("%1,%2").arg(r.x()).arg(r.y())));
    // The panel follows the new place.
    auto *x = d.propertyPanel()->findChild<QDoubleSpinBox *>(QStringLiteral("X"));
    QVERIFY(x);
    QCOMPARE(x->value(), r.x());
}

QTEST_MAIN(TestReportUi)
#include "tst_report_ui.moc"
