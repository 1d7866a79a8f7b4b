/*
 * Builds the program's objects and connects them: settings are loaded first, then the main window,
 * reader store, bus trace, bus engine, card memory, dialogs, update check and interchange are
 * made, the wire methods join window buttons, menus and boxes to them, and the site controller
 * comes last. Clicks flow from the window to the store, engine, memory, interchange and report
 * session, and their progress, enabled and caption signals flow back to the window's widgets.
 * Buttons and menu actions are found by object name, so the window must provide each name used
 * here. Teardown clears the workspace prompter before the components that use it go.
 */
#include "app/AppController.h"

#include "bus/BusEngine.h"
#include "bus/BusTrace.h"
#include "store/LogFile.h"

#include <QDir>
#include "bus/QtSerialLink.h"
#include "interchange/Interchange.h"
#include "app/SiteController.h"
#include "memory/CardMemory.h"
#include "reports/ReportSession.h"
#include "store/ReaderStore.h"
#include "store/Search.h"
#include "ui/AutoFillDialog.h"
#include "ui/FileDialogs.h"
#include "store/TableRoutines.h"
#include "ui/ChangeCardDialog.h"
#include "ui/MainWindow.h"
#include "ui/ParametersDialog.h"
#include "ui/SetFunctionsDialog.h"
#include "ui/ReportDesigner.h"
#include "ui/ReportPreviewDialog.h"
#include "ui/SettingsDialog.h"
#include "ui/TableModel.h"
#include "ui/WidgetPrompter.h"
#include "update/UpdateCheck.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableView>

namespace kdr {

namespace {
// Maps a bus command to its window button by object name; None, or a value not listed, gives
// nullptr, so every caller checks before use.
QPushButton *commandButton(MainWindow &w, BusCommand c)
{
    switch (c) {
    case BusCommand::GetParams: return w.button(QStringLiteral("btnGetParams"));
    case BusCommand::ReadKDR: return w.button(QStringLiteral("btnReadKDR"));
    case BusCommand::ReadKDRFunc: return w.button(QStringLiteral("btnReadKDRFunc"));
    case BusCommand::ChangeCard: return w.button(QStringLiteral("btnChangeCard"));
    case BusCommand::UpdateCards: return w.button(QStringLiteral("btnUpdateCards"));
    case BusCommand::DelCard: return w.button(QStringLiteral("btnDelCard"));
    case BusCommand::SendParams: return w.button(QStringLiteral("btnChangeParams"));
    case BusCommand::None: break;
    }
    return nullptr;
}
} // namespace

// Places come from the program path with Places::make(programPath, false, an empty environment);
// with no link or port factory the real serial link and the engine's own port lister are used.
AppController::AppController(const QString &programPath, QObject *parent)
    : AppController(Places::make(programPath, false, QProcessEnvironment()), parent)
{
}

AppController::AppController(const Places &places, QObject *parent) : AppController(places, {}, {}, parent) {}

// Same derivation of places, but the serial link and the port list can come from the caller.
AppController::AppController(const QString &programPath, std::function<SerialLink *(QObject *)> links, std::function<QStringList()> ports,
                             QObject *parent)
    : AppController(Places::make(programPath, false, QProcessEnvironment()), std::move(links), std::move(ports), parent)
{
}

AppController::AppController(const Places &places, std::function<SerialLink *(QObject *)> links, std::function<QStringList()> ports,
                             QObject *parent)
    : QObject(parent), m_ws(places)
{
    // Settings first: the window's timers and menu check marks come from them.
    m_ws.settings.load(m_ws.settingsPath());
    // An installed copy's first start: its folders are made, its settings file written at once
    // (so the user finds the file the log names) and the places named in the log.
    if (places.installed && !QFileInfo::exists(places.settingsFile)) {
        // Both folders are made before the save, so writing the settings file does not meet a
        // missing folder; a failed save is only logged, prefixed with "> ".
        QDir().mkpath(QFileInfo(places.settingsFile).absolutePath());
        QDir().mkpath(places.dataFolder);
        for (const QString &line : places.describe()) m_ws.log.append(line);
        const QString err = m_ws.settings.save(places.settingsFile);
        if (!err.isEmpty()) m_ws.log.append(QStringLiteral("> ") + err);
    }
    m_window = std::make_unique<MainWindow>(m_ws);
    // From here the workspace's questions go to the window's prompter; the destructor resets this
    // before the components go.
    m_ws.setPrompter(m_window->prompter());
    m_store = std::make_unique<ReaderStore>(m_ws);
    m_trace = std::make_unique<BusTrace>();
    m_trace->setSecrets({kUpdateUser + QLatin1Char(':') + kUpdatePassword, kUpdatePassword});
    BusTrace *trace = m_trace.get();
    // Without a factory each port is a real serial link; the factory is called with no parent and
    // the tracing link is given the parent instead.
    if (!links) links = [](QObject *p) -> SerialLink * { return new QtSerialLink(p); };
    // Every port goes through the trace link; it records only while a trace file is open.
    m_bus = std::make_unique<BusEngine>(m_ws, [trace, links](QObject *parent) -> SerialLink * { return new TracingLink(links(nullptr), trace, parent); });
    // Every log line is copied into the trace as well.
    connect(&m_ws.log, &Log::lineAppended, this, [trace](const QString &line) { trace->logLine(line); });
    // An empty lister leaves the engine's own port listing in place.
    if (ports) m_bus->setPortLister(std::move(ports));
    m_memory = std::make_unique<CardMemory>(m_ws, *m_bus);
    // The card memory is set to confirm long batches here.
    m_memory->setConfirmLongBatch(true);
    // Dialogs are parented to the window and held as raw pointers, so they go with it.
    m_settings = new SettingsDialog(m_ws, m_window.get());
    m_update = std::make_unique<UpdateCheck>(m_ws);
    m_interchange = std::make_unique<Interchange>(m_ws);
    m_autoFill = new AutoFillDialog(*m_interchange, m_window.get());
    // Order matters: wireReaderStore calls applyBusTrace and uses m_settings, wireReports makes
    // m_reports before fillReportList, and wireStartup connects its loadFinished slot after
    // wireReaderStore's, so Qt runs the grid reattach and button update before firstLoadFinished.
    wireReaderStore();
    wireSearch();
    wireBus();
    wireMemory();
    wireEditing();
    wireUpdate();
    wireInterchange();
    wireReports();
    wireStartup();
    // The site controller is made last, once store, bus, memory and window all exist.
    m_site = std::make_unique<SiteController>(m_ws, *m_bus, *m_memory, *m_store, *m_window);
}

AppController::~AppController()
{
    // The prompter is cleared first, then the components are reset, the card memory before the bus
    // engine it was given; the window is left to member destruction.
    m_ws.setPrompter(nullptr);
    m_update.reset();
    m_interchange.reset();
    m_reports.reset();
    m_site.reset();
    m_memory.reset();
    m_bus.reset();
    m_store.reset();
}

void AppController::wireStartup()
{
    MainWindow *w = m_window.get();
    ReaderStore *store = m_store.get();
    // The first load pass on show; later ones from "Refresh .vtd list" and the settings.
    bool first = true;
    connect(w, &MainWindow::refreshRequested, this, [this, store, first]() mutable {
        if (first) {
            first = false;
            store->initActiveFolder();
            m_settings->rebuildFolderList();
            store->FillAndSelectKDRTable();
        } else {
            store->refresh();
        }
    });
    connect(store, &ReaderStore::loadFinished, w, &MainWindow::firstLoadFinished);
    connect(w, &MainWindow::scanPortRequested, m_bus.get(), &BusEngine::btnScanPortClick);
    connect(w, &MainWindow::startupScanRequested, m_bus.get(), &BusEngine::startupScan);
    connect(w, &MainWindow::showPortsRequested, m_bus.get(), &BusEngine::cbPortDropDown);
    connect(w, &MainWindow::settingsRequested, this, [this] { m_settings->exec(); });
}

void AppController::wireReaderStore()
{
    MainWindow *w = m_window.get();
    ReaderStore *store = m_store.get();
    // Loading detaches the grids and starts the clock with the loader's thread id; finishing
    // reattaches them, stops the clock and refreshes the buttons.
    connect(store, &ReaderStore::loadStarted, w, [w, store] {
        w->setLoaderThreadId(store->loaderThreadId());
        w->setGridsDetached(true);
        w->startElapsed();
    });
    connect(store, &ReaderStore::loadFinished, w, [w] {
        w->setGridsDetached(false);
        w->stopElapsed();
        w->UpdateBtnState();
    });
    connect(store, &ReaderStore::activeFolderLabelChanged, w->activeFolderLabel(), &QLabel::setText);
    // The range is kept at least 0..1, since a 0 maximum would turn the bar into a busy indicator.
    connect(store, &ReaderStore::progressMaximum, w->progressBar(), [w](int max) { w->progressBar()->setRange(0, std::max(1, max)); });
    connect(store, &ReaderStore::progressValue, w->progressBar(), &QProgressBar::setValue);
    connect(store, &ReaderStore::mainFileButtonsEnabled, w, &MainWindow::SetMainFileBtn);
    // On: navy button text (0, 0, 128); off: the window's own button text colour.
    connect(store, &ReaderStore::paramsHighlighted, w, [w](bool on) {
        QPushButton *b = w->button(QStringLiteral("btnChangeParams"));
        QPalette pal = b->palette();
        pal.setColor(QPalette::ButtonText, on ? QColor(0, 0, 128) : w->palette().color(QPalette::ButtonText));
        b->setPalette(pal);
    });
    connect(store, &ReaderStore::lastCardIdChanged, w->lastCardIdLabel(), &QLabel::setText);
    connect(store, &ReaderStore::scrollRefreshRequested, w, &MainWindow::requestScrollRefresh);
    connect(store, &ReaderStore::compareCardsChanged, w->cardModel(), &TableModel::setCompareCards);
    connect(w->compareBox(), &QCheckBox::toggled, store, &ReaderStore::setCompareCards);

    connect(w->button(QStringLiteral("btnNewVTD")), &QPushButton::clicked, store, &ReaderStore::createFile);
    connect(w->button(QStringLiteral("btnRenameVTD")), &QPushButton::clicked, store, [w, store] {
        const int row = w->workspace().readers.current();
        // The current file name without its extension, e.g. "123456.vtd" gives "123456"; empty
        // with no current reader. The dialog's result is optional, so a cancel renames nothing.
        const QString current = row >= 0 ? QFileInfo(w->workspace().readers.storedValue(row, ReaderField::VtdFileN).toText()).completeBaseName() : QString();
        if (auto r = NewFileNameDialog::ask(w, current)) store->renameFile(r->name, r->changeSerialAlso);
    });
    connect(w->button(QStringLiteral("btnRemoveVTD")), &QPushButton::clicked, store, &ReaderStore::removeFile);
    connect(w, &MainWindow::serialClicked, store, [w, store] {
        // Serial and note edits are refused when the store says the reader cannot be edited.
        if (!store->canEditReader()) return;
        const int row = w->workspace().readers.current();
        const QString current = row >= 0 ? w->workspace().readers.storedValue(row, ReaderField::KDRSerial).toText() : QString();
        if (auto s = SerialNumberDialog::ask(w, current)) store->changeSerial(*s);
    });
    connect(w, &MainWindow::noteClicked, store, [w, store] {
        if (!store->canEditReader()) return;
        if (auto n = NoteDialog::ask(store->noteForEditing(), w)) store->changeNote(*n);
    });
    connect(w, &MainWindow::lastCardIdClicked, store, &ReaderStore::jumpToLastCard);

    connect(m_settings, &SettingsDialog::folderChoiceChanged, store, &ReaderStore::folderChoiceChanged);
    connect(m_settings, &SettingsDialog::refreshRequested, store, &ReaderStore::refresh);
    connect(m_settings, &SettingsDialog::sendReportChanged, this, &AppController::sendReportChanged);
    // The trace folder lies in the active folder, so it is recomputed after the settings are
    // accepted and whenever the folder choice changes, and once at start.
    connect(m_settings, &SettingsDialog::accepted, this, &AppController::applyBusTrace);
    connect(m_settings, &SettingsDialog::folderChoiceChanged, this, &AppController::applyBusTrace);
    connect(w, &MainWindow::saveLogRequested, this, [this] { saveLogAs(m_ws); });
    applyBusTrace();
}

void AppController::applyBusTrace()
{
    // Trace on with active folder /data gives /data/trace; trace off passes an empty path.
    m_trace->setDailyFolder(m_ws.settings.busTrace ? QDir(m_ws.activeFolderPath()).filePath(QStringLiteral("trace")) : QString());
}

void AppController::wireSearch()
{
    MainWindow *w = m_window.get();
    ReaderStore *store = m_store.get();
    // Box refers to a field list; the lambdas below keep a pointer to that list, as each Box is a
    // loop temporary.
    struct Box {
        QLineEdit *edit;
        QComboBox *field;
        const QList<SearchField> &fields;
        bool readers;
    };
    for (const Box &b : {Box{w->readerSearchBox(), w->readerSearchField(), readerSearchFields(), true},
                         Box{w->cardSearchBox(), w->cardSearchField(), cardSearchFields(), false}}) {
        QLineEdit *edit = b.edit;
        QComboBox *field = b.field;
        const QList<SearchField> *fields = &b.fields;
        const bool readers = b.readers;
        auto applyField = [edit, fields](int i) {
            // An index outside the list, such as -1 from an emptied combo box, changes nothing.
            if (i < 0 || i >= fields->size()) return;
            const SearchField &f = fields->at(i);
            // Digit-only fields get a fresh validator owned by the edit, accepting only digits or
            // nothing; other fields drop the validator.
            edit->setValidator(f.digitsOnly ? new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit) : nullptr);
            edit->setToolTip(f.hint);
        };
        // Applied once for the current choice, then on each change.
        applyField(field->currentIndex());
        connect(field, &QComboBox::currentIndexChanged, edit, applyField);
        // textEdited fires on typing but not on setText, so rewriting the text here does not
        // recurse.
        connect(edit, &QLineEdit::textEdited, edit, [edit](const QString &t) {
            const QString s = searchBoxText(t);
            if (s != t) edit->setText(s);
        });
        // Enter starts the search in the readers or the cards, by this box's flag.
        connect(edit, &QLineEdit::returnPressed, store, [edit, field, store, readers] {
            if (readers)
                store->searchReaders(field->currentIndex(), edit->text());
            else
                store->searchCards(field->currentIndex(), edit->text());
        });
    }
}

void AppController::wireBus()
{
    MainWindow *w = m_window.get();
    BusEngine *bus = m_bus.get();
    QComboBox *cb = w->portSelector();
    connect(bus, &BusEngine::portListChanged, cb, [cb](const QStringList &entries, const QString &selected) {
        // Refilling is blocked so clearing and adding items emits no combo box signals.
        const QSignalBlocker block(cb);
        cb->clear();
        cb->addItems(entries);
        cb->setCurrentText(selected);
    });
    // Picking a port in the box hands its text to the engine.
    connect(cb, &QComboBox::textActivated, bus, &BusEngine::cbPortSelect);
    connect(w, &MainWindow::portListAboutToShow, bus, &BusEngine::cbPortDropDown);
    connect(bus, &BusEngine::scanPortEnabledChanged, w->button(QStringLiteral("btnScanPort")), &QPushButton::setEnabled);
    connect(bus, &BusEngine::findKdrEnabledChanged, w->button(QStringLiteral("btnFindKDR")), &QPushButton::setEnabled);
    connect(w->button(QStringLiteral("btnFindKDR")), &QPushButton::clicked, bus, &BusEngine::btnFindKDRClick);
    connect(bus, &BusEngine::commandCaptionChanged, w, [w](BusCommand c, const QString &caption) {
        // Captions and enabled states of commands without a button are dropped.
        if (QPushButton *b = commandButton(*w, c)) b->setText(caption);
    });
    connect(bus, &BusEngine::commandEnabledChanged, w, [w](BusCommand c, bool on) {
        if (QPushButton *b = commandButton(*w, c)) b->setEnabled(on);
    });
    connect(bus, &BusEngine::saveReadCardsEnabledChanged, w, [w](bool on) {
        MainWindow::menuAction(w->saveReadCardsMenu(), QStringLiteral("Savereadcards1"))->setEnabled(on);
    });
    // As with the store's bar, a maximum below 1 is raised to 1.
    connect(bus, &BusEngine::progressMaximumChanged, w->progressBar(), [w](int max) { w->progressBar()->setRange(0, std::max(1, max)); });
    connect(bus, &BusEngine::progressValueChanged, w->progressBar(), &QProgressBar::setValue);
    // Esc, or closing during a command: a command that can be aborted is (its button reads
    // "Abort"); a single write ends by itself within its time-outs.
    connect(w, &MainWindow::abortRequested, bus, [w, bus] {
        // Only a button that reads "Abort" and is enabled is clicked, so the abort goes through
        // the same slot as a user's click.
        QPushButton *b = commandButton(*w, bus->runningCommand());
        if (b && b->text() == QLatin1String("Abort") && b->isEnabled()) b->click();
    });
    connect(bus, &BusEngine::commandEnded, w, &MainWindow::busCommandEnded);
    connect(bus, &BusEngine::elapsedStarted, w, &MainWindow::startElapsed);
    connect(bus, &BusEngine::elapsedStopped, w, &MainWindow::stopElapsed);
    // Each button state change also refreshes the 9600 flag from the engine.
    connect(&m_ws, &Workspace::buttonStateChanged, w, [w, bus] { w->setBus9600(bus->busAt9600()); });
}

void AppController::wireMemory()
{
    MainWindow *w = m_window.get();
    CardMemory *mem = m_memory.get();
    ReaderStore *store = m_store.get();
    connect(w->button(QStringLiteral("btnGetParams")), &QPushButton::clicked, mem, &CardMemory::btnGetParamsClick);
    connect(w->button(QStringLiteral("btnReadKDR")), &QPushButton::clicked, mem, &CardMemory::btnReadKDRClick);
    connect(w->button(QStringLiteral("btnReadKDRFunc")), &QPushButton::clicked, mem, &CardMemory::btnReadKDRFuncClick);
    // The update command gets how many card rows are selected.
    connect(w->button(QStringLiteral("btnUpdateCards")), &QPushButton::clicked, mem,
            [w, mem] { mem->btnUpdateCardsClick(int(w->selectedCardRecords().size())); });

    QMenu *read = w->saveReadCardsMenu();
    connect(MainWindow::menuAction(read, QStringLiteral("Savereadcards1")), &QAction::triggered, mem, &CardMemory::Savereadcards1Click);
    connect(MainWindow::menuAction(read, QStringLiteral("Savereadcardsandfunctions1")), &QAction::triggered, mem,
            &CardMemory::Savereadcardsandfunctions1Click);
    connect(MainWindow::menuAction(read, QStringLiteral("Clearreadcards1")), &QAction::triggered, mem, &CardMemory::Clearreadcards1Click);
    // Save read cards is enabled both by the engine (in wireBus) and by the memory; whichever
    // signals last sets it.
    connect(mem, &CardMemory::saveReadCardsEnabled, w,
            [read](bool on) { MainWindow::menuAction(read, QStringLiteral("Savereadcards1"))->setEnabled(on); });
    connect(mem, &CardMemory::saveReadCardsAndFunctionsEnabled, w,
            [read](bool on) { MainWindow::menuAction(read, QStringLiteral("Savereadcardsandfunctions1"))->setEnabled(on); });

    QMenu *update = w->writeAllCardsMenu();
    // Marking and unmarking for update act on the selected card rows.
    connect(MainWindow::menuAction(update, QStringLiteral("Selectcardsforupdate1")), &QAction::triggered, mem,
            [w, mem] { mem->SetChangeCards(w->selectedCardRecords(), true); });
    connect(MainWindow::menuAction(update, QStringLiteral("Deselectcardsforupdate1")), &QAction::triggered, mem,
            [w, mem] { mem->SetChangeCards(w->selectedCardRecords(), false); });
    connect(MainWindow::menuAction(update, QStringLiteral("WriteALLcards1")), &QAction::triggered, mem, &CardMemory::WriteALLcards1Click);
    connect(MainWindow::menuAction(update, QStringLiteral("UnSetwriteALLcards1")), &QAction::triggered, mem,
            &CardMemory::UnSetwriteALLcards1Click);

    connect(mem, &CardMemory::clearCardSelectionRequested, w, &MainWindow::clearCardSelection);
    connect(mem, &CardMemory::savedCardsChanged, store, &ReaderStore::UpdateLastSavedCardID);
    // Parameters read clear the highlight; paramsPending in wireEditing sets it on or off.
    connect(mem, &CardMemory::paramsRead, store, [store] { emit store->paramsHighlighted(false); });
}

void AppController::openChangeCard()
{
    MainWindow *w = m_window.get();
    // Nothing on an empty table; with more than one row selected the selection is cleared first,
    // and the dialog opens only if load succeeds.
    if (m_ws.cards.recordCount() == 0) return;
    if (w->selectedCardRecords().size() > 1) w->clearCardSelection();
    ChangeCardDialog dlg(*m_memory, w);
    if (dlg.load()) dlg.exec();
}

void AppController::wireEditing()
{
    MainWindow *w = m_window.get();
    CardMemory *mem = m_memory.get();
    m_setFunctions = new SetFunctionsDialog(w);
    connect(w->button(QStringLiteral("btnChangeParams")), &QPushButton::clicked, this, [this, w, mem] {
        const int row = m_ws.selectedReaderRow();
        // Needs readers and a selected row; the reader's stored Version is passed as an integer
        // with the online flag.
        if (m_ws.readers.recordCount() == 0 || row < 0) return;
        ParametersDialog dlg(*mem, m_ws.selectedReaderOnline(), m_ws.readers.storedValue(row, ReaderField::Version).toInt(), w);
        dlg.exec();
    });
    connect(w->button(QStringLiteral("btnChangeCard")), &QPushButton::clicked, this, &AppController::openChangeCard);
    // Cells only: a double click on the title row does nothing.
    connect(w->cardGrid(), &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &i) {
        if (i.isValid()) openChangeCard();
    });
    connect(w->button(QStringLiteral("btnChangeFunction")), &QPushButton::clicked, this, [this, w, mem] {
        const bool online = m_ws.selectedReaderOnline();
        // When btnChangeFunctionClick returns false the change card dialog opens instead; the
        // callback asks the functions dialog with the online flag taken at the click.
        if (!mem->btnChangeFunctionClick(w->selectedCardRecords(), [this, online] { return m_setFunctions->ask(online); })) openChangeCard();
    });
    connect(w->button(QStringLiteral("btnDelCard")), &QPushButton::clicked, mem, [w, mem] { mem->btnDelCardClick(w->selectedCardRecords()); });
    QMenu *sel = w->selForDelMenu();
    connect(MainWindow::menuAction(sel, QStringLiteral("Selectcardsfordelete")), &QAction::triggered, w, [this, w] {
        QSet<int> recs;
        // Rows picked by SelectRowsWithValue on the stored card number become the grid selection.
        SelectRowsWithValue(m_ws.cards, CardField::CardNoSaved, recs, true);
        w->selectCardRecords(recs);
    });
    connect(MainWindow::menuAction(sel, QStringLiteral("DeselectALLcardstodeleteset1")), &QAction::triggered, w, &MainWindow::clearCardSelection);
    connect(mem, &CardMemory::paramsPending, m_store.get(), [store = m_store.get()](bool on) { emit store->paramsHighlighted(on); });
}

void AppController::wireUpdate()
{
    MainWindow *w = m_window.get();
    UpdateCheck *u = m_update.get();
    connect(w, &MainWindow::newVersionRequested, u, &UpdateCheck::Checkfornewversion1Click);
    connect(u, &UpdateCheck::started, w, [w](qint64 tid) {
        w->setDownloadThreadId(tid);
        w->initLabel();
        w->startElapsed();
    });
    // Byte counts are qint64: the maximum is clamped to 1..INT_MAX and the value capped at
    // INT_MAX, e.g. a 5000000000 maximum shows as INT_MAX.
    connect(u, &UpdateCheck::progressMaximum, w->progressBar(), [w](qint64 max) { w->progressBar()->setRange(0, int(std::clamp<qint64>(max, 1, INT_MAX))); });
    connect(u, &UpdateCheck::progressValue, w->progressBar(), [w](qint64 v) { w->progressBar()->setValue(int(std::min<qint64>(v, INT_MAX))); });
    connect(u, &UpdateCheck::finished, w, [w](bool newVersionStarted) {
        // The clock is stopped and reset before the start-up chain continues.
        w->initLabel();
        w->stopElapsed();
        w->resetElapsed();
        // The start-up chain: close for the new version, or go on to the port scan.
        w->updateCheckFinished(newVersionStarted);
    });
}

void AppController::wireInterchange()
{
    MainWindow *w = m_window.get();
    Interchange *ic = m_interchange.get();
    ReaderStore *store = m_store.get();
    Workspace *ws = &m_ws;
    // The folder watch has listed the exported file by the time its message is closed.
    ic->selectReaderFile = [ws, store](const QString &name) {
        // Returns false when the file is not in the reader list, leaving the selection as it is.
        const int row = ws->readers.findFile(name);
        if (row < 0) return false;
        store->selectReader(row);
        return true;
    };
    connect(ic, &Interchange::progressMaximum, w->progressBar(), [w](int max) { w->progressBar()->setRange(0, std::max(1, max)); });
    connect(ic, &Interchange::progressValue, w->progressBar(), &QProgressBar::setValue);
    connect(ic, &Interchange::savedCardsChanged, store, [ws, store] {
        store->UpdateLastSavedCardID();
        emit ws->buttonStateChanged(); // "Restore..." follows the inactive folder
    });

    struct Hint {
        const char *button;
        QString tip, status;
    };
    const Hint hints[] = {
        {"btnSaveAs", QStringLiteral("Export as vtd, csv or eep file"), {}},
        {"btnImportAs", QStringLiteral("Import from vtd, csv or eep file\nNOTE: file should be complete, with 2000/4000 records"),
         QStringLiteral("SerNo\nfrom 3.row: ID;CardNo;Person;CardFunc")},
        {"btnSmplAppend",
         QStringLiteral("Simple add from txt/csv file(utf8). Data will be added from last card in table.\n"
                        "Duplicate card check will be performed before adding!\n- Format 1: CardNo\n- Format 2: CardNo;Person\n"
                        "- Format 3: CardNo;Person;CardFunc"),
         {}},
        {"btnRestoreCards", QStringLiteral("Restore ALL cards value from vtd file"), {}},
    };
    // Tool tips by object name; a status tip is set only where one is given.
    for (const Hint &h : hints) {
        QPushButton *b = w->button(QString::fromLatin1(h.button));
        b->setToolTip(h.tip);
        if (!h.status.isEmpty()) b->setStatusTip(h.status);
    }

    connect(w->button(QStringLiteral("btnSaveAs")), &QPushButton::clicked, ic, &Interchange::btnSaveAsClick);
    connect(w->button(QStringLiteral("btnImportAs")), &QPushButton::clicked, ic, &Interchange::btnImportAsClick);
    connect(w->button(QStringLiteral("btnRestoreCards")), &QPushButton::clicked, ic, &Interchange::btnRestoreCardsClick);
    connect(w->button(QStringLiteral("btnSmplAppend")), &QPushButton::clicked, ic, &Interchange::btnSmplAppendClick);
    AutoFillDialog *dlg = m_autoFill;
    connect(w->button(QStringLiteral("btnAutoFillPerson")), &QPushButton::clicked, ic, [ws, ic, dlg] {
        // Nothing on an empty table; with no current row (-1) row 0's ID is shown, and
        // autoFillClosed runs after the modal dialog closes.
        if (ws->cards.recordCount() == 0) return;
        const int cur = std::max(0, ws->cards.current());
        dlg->setCurrentId(ws->cards.storedValue(cur, CardField::ID).toText());
        dlg->exec();
        ic->autoFillClosed();
    });
}

void AppController::fillReportList(bool restoreChoice)
{
    QListWidget *list = m_settings->reportList();
    list->clear();
    list->addItems(m_reports->reportFiles());
    // Restoring picks the saved report index when it is in range, else the first entry if any;
    // otherwise no row is current, so no file is chosen.
    if (restoreChoice) {
        if (m_ws.settings.reportIndex >= 0 && m_ws.settings.reportIndex < list->count()) list->setCurrentRow(m_ws.settings.reportIndex);
        if (list->currentRow() < 0 && list->count() > 0) list->setCurrentRow(0);
    } else {
        list->setCurrentRow(-1);
    }
}

void AppController::wireReports()
{
    // The report session is made here, before the list is first filled.
    m_reports = std::make_unique<ReportSession>(m_ws);
    MainWindow *w = m_window.get();
    m_settings->reportList()->setObjectName(QStringLiteral("cmbReportList"));
    fillReportList(true);
    auto selectedFile = [this] {
        const QListWidgetItem *it = m_settings->reportList()->currentItem();
        // Empty unless the current item is also selected, e.g. after a refresh that left row -1.
        return it && it->isSelected() ? it->text() : QString();
    };
    connect(m_settings, &SettingsDialog::refreshReportListRequested, this, [this] { fillReportList(false); });
    connect(w->button(QStringLiteral("btnPrint")), &QPushButton::clicked, this, [this, w, selectedFile] {
        if (m_ws.cards.recordCount() == 0) return;
        // Grid updates stay suspended while the report is prepared and shown.
        TableWalk frozen(m_ws.cards);
        // If preparation fails nothing is shown; the engine is built from the definition and data
        // that preparation set.
        if (!m_reports->preparePrint(selectedFile(), w->lastCardIdLabel()->text())) return;
        const ReportEngine engine(m_reports->definition, m_reports->data());
        ReportPreviewDialog preview(engine, m_ws.prompter(), m_ws.activeFolderPath(), w);
        preview.exec();
    });
    connect(m_settings, &SettingsDialog::designReportRequested, this, [this, selectedFile] {
        m_reports->prepareDesign(selectedFile());
        ReportData data = m_reports->data();
        // The designer's rows are limited by reportRowLimit from the last card ID label and the
        // session's row limit.
        data.rows = reportRowLimit(m_window->lastCardIdLabel()->text(), m_reports->rowLimit);
        ReportDesigner designer(m_reports->definition, data, m_ws.programFolder(), m_reports->definitionFile, m_ws.prompter(), m_settings);
        designer.exec();
        // What was designed is the definition in memory from now on.
        m_reports->definition = designer.definition();
        // The designer's file name replaces the session's as well.
        m_reports->definitionFile = designer.fileName();
    });
}

} // namespace kdr
