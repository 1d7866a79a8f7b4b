// The bus engine against the in-process simulator: port list, interface scan, reader search,
// version and card count, and the acknowledge, retry, abort and time-out rules.
#include "BusRig.h"

#include "store/TableRoutines.h"

#include <QFile>
#include <QRegularExpression>

#include <functional>
#include <utility>

using namespace kdr;
using namespace kdrtest;

// Registering the simulator's model enum with the meta-type system lets the data slots hold it in
// a column through QTest::addColumn and lets the test slots read it back with QFETCH.
Q_DECLARE_METATYPE(kdr::sim::Model)

class TestEngine : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs each slot that has a matching "_data" slot once for every row that slot adds,
    // and names each run after the row; the slots without one run a single time.
    void portList_data();
    void portList();
    void dropDownRefillsOnlyAnEmptyList();
    void scan_data();
    void scan();
    void scanPortNotAccessible();
    void startupScanSkipsOffline();
    void searchRefusals_data();
    void searchRefusals();
    void search9600();
    void searchNewReaderCancelled();
    void searchNewReaderFileExists();
    void searchRepeatedAnswers9600();
    void searchInitRefused();
    void searchMBusSerialZeroCancelsFilter_data();
    void searchMBusSerialZeroCancelsFilter();
    void goingOffline();
    void versionAndCount_data();
    void versionAndCount();
    void version0800GrowsTableOnce();
    void oldSoftwareAsksForCount_data();
    void oldSoftwareAsksForCount();
    void countZeroEndsRead();
    void versionUnknownAnswer_data();
    void versionUnknownAnswer();
    void pageSelectRetries();
    void abortStopsFollowUps();
    void hlxAckFlagRules();
    void mbusProgressMarkers_data();
    void mbusProgressMarkers();
    void writeRetriesThenReset();
    void writePartsThenReset();
    void requestTimeout();
    void noTimeoutAfterReset();
    void conversionErrorEndsLine();
    void calcCardLocation_data();
    void calcCardLocation();
    void newReaderFileNotCreated();
    void newReaderAnswersAgainDuringQuestion();
    void cardCountOutOfRange_data();
    void cardCountOutOfRange();
    void busPortClosedStopsOperation_data();
    void busPortClosedStopsOperation();
    void overlongLineIsLogged();
};

// ---- port list ----

void TestEngine::portList_data()
{
    // Columns: the names the system port lister returns, the settings' extra ports text, the
    // stored last port, the drop-down entries expected in order, the entry expected to be
    // selected, and the complete log expected afterwards.
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("lastPort");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("logLines");
    // The stored last port is among the listed ones, so it is selected; "offline" and "refresh"
    // always follow the real ports.
    QTest::newRow("ports, last one listed")
        << QStringList{"ttyS0", "ttyUSB0"} << "" << "ttyUSB0" << QStringList{"ttyS0", "ttyUSB0", "offline", "refresh"}
        << "ttyUSB0" << QStringList{"> Found ttyS0", "> Found ttyUSB0"};
    // The extra ports text is split at ";" and blanks around each name are dropped, as is the
    // empty piece after the final ";". Its names come after the system ports, and each one is
    // logged as found.
    QTest::newRow("extra ports after system ports")
        << QStringList{"ttyS0"} << "/dev/pts/7; /tmp/kdr-sim ;" << "/tmp/kdr-sim"
        << QStringList{"ttyS0", "/dev/pts/7", "/tmp/kdr-sim", "offline", "refresh"} << "/tmp/kdr-sim"
        << QStringList{"> Found ttyS0", "> Found /dev/pts/7", "> Found /tmp/kdr-sim"};
    // The last port is no longer listed, so the selection falls back to "offline" instead of a
    // port that does not exist.
    QTest::newRow("last port gone") << QStringList{"ttyS0"} << "" << "ttyUSB3" << QStringList{"ttyS0", "offline", "refresh"}
                                    << "offline" << QStringList{"> Found ttyS0"};
    QTest::newRow("no last port") << QStringList{"ttyS0"} << "" << "" << QStringList{"ttyS0", "offline", "refresh"}
                                  << "offline" << QStringList{"> Found ttyS0"};
    // With no port at all, only the two fixed entries remain and a single error line replaces the
    // "Found" lines.
    QTest::newRow("no port at all") << QStringList{} << "" << "ttyS0" << QStringList{"offline", "refresh"} << "offline"
                                    << QStringList{"> [ERROR] Ports do not exists: 0 found!"};
}

void TestEngine::portList()
{
    QFETCH(QStringList, system);
    QFETCH(QString, extra);
    QFETCH(QString, lastPort);
    QFETCH(QStringList, entries);
    QFETCH(QString, selected);
    QFETCH(QStringList, logLines);
    // The rig is built with this row's system port list, so its port lister returns exactly these
    // names.
    BusRig rig(sim::Model::KIM3110, system);
    rig.ws.settings.extraPorts = extra;
    rig.ws.settings.lastPort = lastPort;
    // The spy must be created before the drop-down opens, or the single emission would be missed.
    QSignalSpy listed(rig.engine.get(), &BusEngine::portListChanged);
    rig.engine->cbPortDropDown();
    QCOMPARE(rig.engine->portEntries(), entries);
    QCOMPARE(rig.engine->selectedPort(), selected);
    // Filling the list emits portListChanged once, not once per entry.
    QCOMPARE(listed.count(), 1);
    // The signal's second argument carries the selected entry, which must match selectedPort().
    QCOMPARE(listed.first().at(1).toString(), selected);
    // The whole log is compared, so any extra line would fail the row.
    QCOMPARE(rig.ws.log.lines(), logLines);
}

void TestEngine::dropDownRefillsOnlyAnEmptyList()
{
    QStringList system;
    // Starting from an empty system list leaves only "offline" and "refresh", which the refill
    // rule counts as an empty list.
    BusRig rig(sim::Model::KIM3110, {});
    // The lister captures `system` by reference, so each later assignment changes what the next
    // refill sees without building a new engine.
    rig.engine->setPortLister([&system] { return system; });
    rig.engine->cbPortDropDown();
    QCOMPARE(rig.engine->portEntries(), (QStringList{"offline", "refresh"}));
    system = {"ttyS0"};
    rig.engine->cbPortDropDown(); // two entries: filled again
    QCOMPARE(rig.engine->portEntries(), (QStringList{"ttyS0", "offline", "refresh"}));
    system = {"ttyS0", "ttyS1"};
    rig.engine->cbPortDropDown(); // three entries: left alone
    QCOMPARE(rig.engine->portEntries(), (QStringList{"ttyS0", "offline", "refresh"}));
    rig.engine->cbPortSelect("refresh"); // only "refresh" fills it again
    QCOMPARE(rig.engine->portEntries(), (QStringList{"ttyS0", "ttyS1", "offline", "refresh"}));
    QCOMPARE(rig.engine->selectedPort(), QStringLiteral("ttyS0")); // aLastPort of the rig
}

// ---- interface scan ----

void TestEngine::scan_data()
{
    // Columns: the simulated interface model, a fault setting for the simulated bus (empty for
    // none), whether the interface is found, and the log lines expected in order.
    QTest::addColumn<sim::Model>("model");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QList<QByteArray>>("telegrams"); // bytes as they reached the interface
    QTest::addColumn<QStringList>("lines");
    // A scan answered at 9600 sends only the first scan telegram. A scan that gets no answer there
    // also sends the M:BUS scan telegram, so the two lists tell which attempts were made.
    const QList<QByteArray> only9600{Codec::ScanTelegram};
    const QList<QByteArray> both{Codec::ScanTelegram, Codec::MBusScanTelegram};
    // The two 9600 rows pair the received digits with the logged serial read as hexadecimal: 01234
    // gives 4660 and 12345 gives 74565.
    QTest::newRow("KIM3100") << sim::Model::KIM3100 << "" << true << only9600
                             << QStringList{"Port ttyS0 is opened", "> Searching Interface on ttyS0...",
                                            "> Response to SearchInterface .3F", "> Received data: .01234",
                                            "> Interface found on ttyS0", "> Interface type: KIM3100",
                                            "> Interface serial number: 4660", "> Port ttyS0 is closed."};
    QTest::newRow("KIM3110") << sim::Model::KIM3110 << "" << true << only9600
                             << QStringList{"> Received data: .12345", "> Interface found on ttyS0",
                                            "> Interface type: KIM3110", "> Interface serial number: 74565",
                                            "> Port ttyS0 is closed."};
    // This model stays silent at 9600, so the log shows the failed first attempt before the M:BUS
    // search succeeds with serial 0 marked as not used.
    QTest::newRow("KIM3121 after the 9600 attempt")
        << sim::Model::KIM3121 << "" << true << both
        << QStringList{"> Searching Interface on ttyS0...", ">> Interface not found on ttyS0", "Port ttyS0 is opened",
                       "> Searching Interface(M) on ttyS0...", "> Interface found on ttyS0",
                       "> Interface type: KIM3121", "> Interface serial number: 0 (not used)", "> Port ttyS0 is closed."};
    // With the interface silenced, both attempts run and both log "not found", which is why the
    // telegram list holds both scan telegrams.
    QTest::newRow("no interface") << sim::Model::KIM3110 << "nointerface=1" << false << both
                                  << QStringList{">> Interface not found on ttyS0", "> Searching Interface(M) on ttyS0...",
                                                 ">> Interface(M) not found on ttyS0", "> Port ttyS0 is closed."};
    // The "0800" answer is logged as a missing video signal or M-wire and is not taken as an
    // interface. Both not-found lines still follow, and the second attempt is still made.
    QTest::newRow("no video signal") << sim::Model::KIM3110 << "novideo=1" << false << both
                                     << QStringList{"> Received data: 0800", "> No video signal and/or M-wire missing: 0800",
                                                    "> Port ttyS0 is closed.", ">> Interface not found on ttyS0",
                                                    ">> Interface(M) not found on ttyS0"};
}

void TestEngine::scan()
{
    QFETCH(sim::Model, model);
    QFETCH(QString, fault);
    QFETCH(bool, found);
    QFETCH(QList<QByteArray>, telegrams);
    QFETCH(QStringList, lines);
    BusRig rig(model);
    QString err;
    // setFault parses the text and writes its complaint to `err`, which QVERIFY2 prints if the
    // text is rejected.
    if (!fault.isEmpty()) QVERIFY2(rig.bus.setFault(fault, &err), qPrintable(err));
    // findKdrEnabledChanged must end on `found`; checking its last emission and the getter catches
    // a getter that changed without telling the window.
    QSignalSpy findEnabled(rig.engine.get(), &BusEngine::findKdrEnabledChanged);
    QVERIFY(rig.scan());
    QCOMPARE(rig.engine->interfaceFound(), found);
    QCOMPARE(rig.engine->findKdrEnabled(), found);
    QCOMPARE(findEnabled.last().at(0).toBool(), found);
    // The scan port is closed after every scan, whether or not the interface was found.
    QVERIFY(!rig.engine->scanPort()->isOpen());
    // rawTelegrams compares the exact bytes that reached the simulated interface, not the text
    // form used in the log.
    QCOMPARE(rig.rawTelegrams(), telegrams);
    // Only the listed lines are checked, in order; on failure the whole log is printed to show
    // where the order broke.
    QVERIFY2(rig.logHasInOrder(lines), qPrintable(rig.ws.log.lines().join('\n')));
    // The last used port is stored only for a scan that found the interface.
    Settings stored;
    // A fresh Settings is loaded from the file on disk, so the check sees what was saved and not
    // the rig's in-memory value, which the rig already set to ttyS0.
    stored.load(rig.ws.settingsPath());
    QCOMPARE(stored.lastPort, found ? QStringLiteral("ttyS0") : QString());
}

void TestEngine::scanPortNotAccessible()
{
    BusRig rig(sim::Model::KIM3110);
    // Only ttyS9 may be opened, so opening ttyS0 fails in the link.
    rig.openablePorts = {"ttyS9"};
    BusRig *r = &rig;
    // A new engine is built after openablePorts has been set, so the links its factory creates get
    // the restricted list. The lambda captures the rig pointer, not the stack frame.
    r->engine = std::make_unique<BusEngine>(rig.ws, [r](QObject *parent) {
        auto *l = new sim::SimSerialLink(&r->bus, parent);
        l->setPortNames(r->openablePorts);
        return l;
    });
    // The new engine has no port lister yet, so one listing only ttyS0 is installed before
    // scanning.
    r->engine->setPortLister([] { return QStringList{"ttyS0"}; });
    QVERIFY(rig.scan());
    QVERIFY(rig.ws.log.contains("[ERROR] Port ttyS0 is not accessible!"));
    QVERIFY(rig.ws.log.contains("> Port ttyS0 does not exist.")); // the link's reason, in plain words
    // After the failed open, the scan button is enabled again, the reader search stays disabled,
    // and nothing was sent.
    QVERIFY(rig.engine->scanPortEnabled());
    QVERIFY(!rig.engine->findKdrEnabled());
    QVERIFY(rig.telegrams().isEmpty());
}

void TestEngine::startupScanSkipsOffline()
{
    BusRig rig(sim::Model::KIM3110);
    // Without a stored last port, filling the list selects "offline".
    rig.ws.settings.lastPort.clear();
    rig.engine->cbPortDropDown();
    QCOMPARE(rig.engine->selectedPort(), QStringLiteral("offline"));
    QSignalSpy scanEnabled(rig.engine.get(), &BusEngine::scanPortEnabledChanged);
    // A start-up scan while offline re-enables the scan button once and sends nothing. Unlike the
    // search, it also logs no offline error.
    rig.engine->startupScan();
    QCOMPARE(scanEnabled.count(), 1);
    QVERIFY(rig.engine->scanPortEnabled());
    // This short wait gives any queued send time to happen before the trace is checked for
    // emptiness.
    QTest::qWait(50);
    QVERIFY(rig.telegrams().isEmpty());
    QVERIFY(!rig.ws.log.contains("ERROR: You are in offline mode!"));

    // Once a real port is selected, the same start-up scan runs to the end and enables the reader
    // search.
    rig.engine->cbPortSelect("ttyS0");
    rig.engine->startupScan();
    QVERIFY(QTest::qWaitFor([&] { return rig.engine->findKdrEnabled(); }, 60000));
}

// ---- reader search ----

void TestEngine::searchRefusals_data()
{
    // Each row names one condition that blocks a search and the single error line it logs.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("line");
    QTest::newRow("offline") << "offline" << "ERROR: You are in offline mode!";
    QTest::newRow("loading") << "loading" << "ERROR: Loading files is still in progress!";
    QTest::newRow("downloading") << "downloading" << "ERROR: Downloading files is still in progress!";
}

void TestEngine::searchRefusals()
{
    QFETCH(QString, refusal);
    QFETCH(QString, line);
    BusRig rig(sim::Model::KIM3110);
    // The reader is on the bus, in a data file, and already marked ONLINE, so a search that ran
    // would at least reset that status.
    rig.bus.addReader(123456);
    const int row = rig.addReaderFile(123456);
    rig.ws.readers.setValue(row, ReaderField::Status, kStatusOnline);
    QVERIFY(rig.scan());
    rig.bus.clearTrace();
    // The log length is taken before the click, so exactly the lines added by the refused click
    // can be compared.
    const int before = int(rig.ws.log.lines().size());
    // Only the row's condition is set: leaving the port for "offline", or raising the workspace's
    // loading or downloading flag.
    if (refusal == "offline") rig.engine->cbPortSelect("offline");
    if (refusal == "loading") rig.ws.loadingFiles = true;
    if (refusal == "downloading") rig.ws.downloadingFiles = true;
    rig.engine->btnFindKDRClick();
    // A short wait lets any queued step fire; nothing may be sent.
    QTest::qWait(60);
    QCOMPARE(rig.ws.log.lines().mid(before), QStringList{line});
    QVERIFY(rig.telegrams().isEmpty());
    QCOMPARE(rig.status(row), kStatusOnline); // nothing was reset
}

void TestEngine::search9600()
{
    BusRig rig(sim::Model::KIM3110);
    // Two readers answer on the bus; only 123456 has a data file, so 654321 is new and triggers
    // the question.
    rig.bus.addReader(123456);
    rig.bus.addReader(654321);
    const int known = rig.addReaderFile(123456);
    // Reader 777 has a data file but is not on the bus, and it starts ONLINE, so the search must
    // set it OFFLINE.
    const int absent = rig.addReaderFile(777);
    rig.ws.readers.setValue(absent, ReaderField::Status, kStatusOnline); // left over from an earlier search
    rig.ws.readers.setCurrent(known);
    // The OK is queued before the search because the question is asked while answers are being
    // handled.
    rig.prompter.queueButton(Btn::Ok);
    QVERIFY(rig.scanAndSearch());
    // Three records means the two existing files plus the row added for 654321.
    QVERIFY(QTest::qWaitFor([&] { return rig.ws.readers.recordCount() == 3; }, 60000));
    // Only the bus init and the search telegram go out; answers from several readers need no
    // further request.
    QCOMPARE(rig.telegrams(), (QStringList{"580B", "5200"}));
    QVERIFY2(rig.logHasInOrder({"Port ttyS0 is opened", "> Initializing HLX:BUS...", "> Response to InitHLXBUS OK!",
                                "> Searching KDR on HLX:BUS...", "> Response to SearchDevice OK!",
                                "> KDR-01, serial number: 123456;", "> KDR-01, serial number: 654321;"}),
             qPrintable(rig.ws.log.lines().join('\n')));
    // The "Sending" line for the search appears exactly once, so the search is not repeated for
    // each answer.
    QRegularExpression sendLine("^> .+ Sending: 5200$");
    QCOMPARE(rig.ws.log.lines().filter(sendLine).size(), 1);
    QCOMPARE(rig.status(known), kStatusOnline);
    QCOMPARE(rig.status(absent), kStatusOffline);
    // The new reader: question, row, data file with its serial and default parameters.
    QCOMPARE(rig.prompter.asked.size(), 1);
    QCOMPARE(rig.prompter.asked.first().text, QStringLiteral("New reader found. Do you want to add it in KDR data table?"));
    QCOMPARE(rig.prompter.asked.first().type, DlgType::Information);
    const int added = rig.ws.readers.findFile("654321.vtd");
    QVERIFY(added >= 0);
    QCOMPARE(rig.status(added), kStatusOnline);
    // RelayT of the new row and of its file is 6, the default the test expects for a new reader.
    QCOMPARE(rig.ws.readers.storedValue(added, ReaderField::RelayT).toInt(), 6);
    CardTable onDisk;
    QFile f(rig.ws.activeFolderPath() + "654321.vtd");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(readVtd(f.readAll(), onDisk).ok);
    // The new file is written with 2000 slots and the serial in record 0, read back from disk
    // through readVtd.
    QCOMPARE(onDisk.recordCount(), kSlots2000);
    QCOMPARE(onDisk.storedValue(0, CardField::KDRSerial).toInt(), 654321);
    QCOMPARE(onDisk.storedValue(0, CardField::RelayT).toInt(), 6);
    // The list is filtered to the online readers 600 ms after the last answer.
    QVERIFY(!rig.ws.readers.isFiltered());
    QVERIFY(QTest::qWaitFor([&] { return rig.ws.readers.isFiltered(); }, 60000));
    // After filtering, the two ONLINE readers are visible and reader 777 is hidden.
    QCOMPARE(rig.ws.readers.visibleRecords().size(), 2);
}

void TestEngine::searchNewReaderCancelled()
{
    BusRig rig(sim::Model::KIM3110);
    rig.bus.addReader(654321);
    rig.prompter.queueButton(Btn::Cancel);
    // Cancel is the only answer queued, so the question is asked once and nothing is added.
    QVERIFY(rig.scanAndSearch()); // empty reader list: nothing to mark offline
    QVERIFY(QTest::qWaitFor([&] { return rig.ws.log.contains("> KDR-01, serial number: 654321;"); }, 60000));
    // Waiting 700 ms covers the 600 ms filter delay, so a filter that would come on has had time
    // to.
    QTest::qWait(700);
    QCOMPARE(rig.prompter.asked.size(), 1);
    QCOMPARE(rig.ws.readers.recordCount(), 0);
    QVERIFY(!QFile::exists(rig.ws.activeFolderPath() + "654321.vtd"));
    QVERIFY(!rig.ws.readers.isFiltered()); // nobody online: no filter
}

// A data file of that name exists (its record says another serial): it is never overwritten.
void TestEngine::searchNewReaderFileExists()
{
    BusRig rig(sim::Model::KIM3110);
    rig.bus.addReader(654321);
    rig.addReaderFile(111);
    // The copy's record 0 holds serial 111, so the file named for 654321 belongs to another reader
    // and must stay untouched.
    QVERIFY(QFile::copy(rig.ws.activeFolderPath() + "111.vtd", rig.ws.activeFolderPath() + "654321.vtd"));
    // The file's bytes are captured before the search so they can be compared byte for byte
    // afterwards.
    const QByteArray before = [&] {
        QFile f(rig.ws.activeFolderPath() + "654321.vtd");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    rig.prompter.queueButton(Btn::Ok);
    QVERIFY(rig.scanAndSearch());
    // The second dialog is the error about the existing file; the first is the new-reader question
    // answered OK.
    QVERIFY(QTest::qWaitFor([&] { return rig.prompter.asked.size() == 2; }, 60000));
    QCOMPARE(rig.prompter.asked.at(1).type, DlgType::Error);
    // No row is added for 654321; only the row for 111 remains.
    QCOMPARE(rig.ws.readers.recordCount(), 1);
    QFile f(rig.ws.activeFolderPath() + "654321.vtd");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

void TestEngine::searchRepeatedAnswers9600()
{
    BusRig rig(sim::Model::KIM3110);
    rig.bus.addReader(123456);
    const int a = rig.addReaderFile(123456);
    // 0x54321 is 344865 in decimal, the serial the log shows for that reader.
    const int b = rig.addReaderFile(0x54321);
    QVERIFY(rig.scanAndSearch());
    QVERIFY(QTest::qWaitFor([&] { return rig.status(a) == kStatusOnline; }, 60000));
    // The spy starts after the first answer, so it counts only status changes caused by the
    // repeated lines.
    QSignalSpy statusChanges(&rig.ws.readers, &Table::recordChanged);
    // The same answer again: dropped. "1" alone: dropped silently. Others are logged.
    rig.engine->PortDataAvailable(hlxLine("51E2401"));
    QCOMPARE(rig.logCount("> KDR-01, serial number: 123456;"), 1);
    QCOMPARE(statusChanges.count(), 0);
    const int lines = int(rig.ws.log.lines().size());
    // The log length must not change: a bare "1" is dropped without a line.
    rig.engine->PortDataAvailable(hlxLine("1"));
    QCOMPARE(int(rig.ws.log.lines().size()), lines);
    rig.engine->PortDataAvailable(hlxLine("51E2400")); // seventh character not "1"
    // An answer that is not taken as a search answer is logged verbatim with the "> " prefix.
    QCOMPARE(rig.ws.log.lines().last(), QStringLiteral("> 51E2400"));
    // Another reader, then the first again: both accepted.
    rig.engine->PortDataAvailable(hlxLine("5543211"));
    QCOMPARE(rig.status(b), kStatusOnline);
    // Once a different reader has answered in between, the first reader's answer counts again, so
    // only an answer right after itself is dropped.
    rig.engine->PortDataAvailable(hlxLine("51E2401"));
    QCOMPARE(rig.logCount("> KDR-01, serial number: 123456;"), 2);
    QCOMPARE(rig.logCount("> KDR-01, serial number: 344865;"), 1);
    // Both answering readers have data files, so no question is asked.
    QVERIFY(rig.prompter.asked.isEmpty());
}

void TestEngine::searchInitRefused()
{
    BusRig rig(sim::Model::KIM3110);
    rig.bus.addReader(123456);
    const int row = rig.addReaderFile(123456);
    QString err;
    // The simulator refuses the bus init, so the search stops after its first telegram.
    QVERIFY(rig.bus.setFault("nak.init=1", &err));
    QVERIFY(rig.scan());
    rig.bus.clearTrace();
    rig.engine->btnFindKDRClick();
    QVERIFY(QTest::qWaitFor([&] { return rig.ws.log.contains("> Response to InitHLXBUS Failed!"); }, 60000));
    QTest::qWait(100);
    // Only the init telegram went out; the search telegram is never sent after a refusal.
    QCOMPARE(rig.telegrams(), QStringList{"580B"});
    // Statuses are reset to OFFLINE before the init, so even a refused search leaves the reader
    // OFFLINE.
    QCOMPARE(rig.status(row), kStatusOffline);
    // Refused right after a search that found the reader: that search's pending filter must not
    // come on and hide the reader, now OFFLINE.
    rig.bus.clearFaults();
    rig.engine->btnFindKDRClick();
    // A successful search first sets the reader ONLINE and schedules the filter, which the next
    // refused search must cancel.
    QVERIFY(QTest::qWaitFor([&] { return rig.status(row) == kStatusOnline; }, 60000));
    QVERIFY(rig.bus.setFault("nak.init=1", &err));
    rig.engine->btnFindKDRClick();
    QVERIFY(QTest::qWaitFor([&] { return rig.logCount("> Response to InitHLXBUS Failed!") == 2; }, 60000));
    // 800 ms exceeds the filter delay of the earlier successful search, so a pending filter would
    // have come on by now.
    QTest::qWait(800);
    QCOMPARE(rig.status(row), kStatusOffline);
    QVERIFY(!rig.ws.readers.isFiltered());
}

void TestEngine::searchMBusSerialZeroCancelsFilter_data()
{
    // The flag decides whether a serial-0 answer arrives after the reader's answer.
    QTest::addColumn<bool>("zeroAnswer");
    QTest::newRow("reader answer last") << false;
    QTest::newRow("serial 0 answer last") << true;
}

void TestEngine::searchMBusSerialZeroCancelsFilter()
{
    QFETCH(bool, zeroAnswer);
    BusRig rig(sim::Model::KIM3121);
    rig.bus.addReader(123456);
    const int row = rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    QVERIFY(QTest::qWaitFor([&] { return rig.status(row) == kStatusOnline; }, 60000));
    // Over M:BUS the search is one telegram with no separate bus init telegram.
    QCOMPARE(rig.telegrams(), QStringList{"FFFFFF0000000400000B020103080000FE0000000000"});
    QVERIFY(rig.logHasInOrder({"Port ttyS0 is opened", "> Initializing M:BUS...", "> Searching KDR on M:BUS...",
                               "> Response to SearchDevice OK!", "> KDR-M, serial number: 123456;"}));
    // The HLX:BUS init line must not appear on an M:BUS interface.
    QVERIFY(!rig.ws.log.contains("> Initializing HLX:BUS..."));
    // The test feeds the line it treats as a serial-0 answer; it is fed directly, after the search
    // has finished.
    if (zeroAnswer) rig.engine->PortDataAvailable(mbusRaw(":000000FFFFFF8B000005000000000201030800AA"));
    QTest::qWait(800);
    // The filter comes on only when the reader's answer is the last one; a later serial-0 answer
    // cancels it.
    QCOMPARE(rig.ws.readers.isFiltered(), !zeroAnswer);
    // A serial-0 answer is never logged as a reader.
    QCOMPARE(rig.logCount("> KDR-M, serial number: 0;"), 0);
    // LastFoundSerial still records "0", so the engine saw the answer even though it logged
    // nothing.
    QCOMPARE(rig.engine->op.LastFoundSerial, zeroAnswer ? QStringLiteral("0") : QStringLiteral("123456"));
}

void TestEngine::goingOffline()
{
    BusRig rig(sim::Model::KIM3110);
    rig.bus.addReader(123456);
    const int row = rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    QVERIFY(QTest::qWaitFor([&] { return rig.ws.readers.isFiltered(); }, 60000));
    // The search left the bus port open at 9600; going offline must close it and clear that flag.
    QVERIFY(rig.engine->busAt9600());
    rig.engine->cbPortSelect("offline");
    QVERIFY(!rig.engine->busOpen());
    QVERIFY(!rig.engine->busAt9600());
    // Going offline logs its own close line, worded differently from the scan's "> Port ttyS0 is
    // closed.".
    QCOMPARE(rig.ws.log.lines().last(), QStringLiteral("Port: ttyS0 is closed."));
    // The filter comes off and the reader is marked OFFLINE, so no reader stays hidden.
    QVERIFY(!rig.ws.readers.isFiltered());
    QCOMPARE(rig.status(row), kStatusOffline);
    // Offline within the filter delay of the last answer: the list is not filtered afterwards,
    // which would hide every reader (all are OFFLINE now).
    rig.engine->cbPortSelect("ttyS0");
    QVERIFY(rig.scanAndSearch());
    QVERIFY(QTest::qWaitFor([&] { return rig.status(row) == kStatusOnline; }, 60000));
    QVERIFY(!rig.ws.readers.isFiltered());
    rig.engine->cbPortSelect("offline");
    QTest::qWait(800);
    QVERIFY(!rig.ws.readers.isFiltered());
    QCOMPARE(rig.status(row), kStatusOffline);
    // Offline again with the port closed: the reader list is left as it is.
    rig.ws.readers.setValue(row, ReaderField::Status, kStatusOnline);
    rig.engine->cbPortSelect("offline");
    QCOMPARE(rig.status(row), kStatusOnline);
}

// ---- version and written-card count ----

namespace {
// Starts the version/count chain the way "Read All Cards" does.
void startCardRead(BusRig &rig)
{
    // These fields are set by hand as "Read All Cards" would set them, so the chain starts in the
    // version state without going through the window.
    OperationVars &op = rig.engine->op;
    op.ActiveCommand = BusCommand::ReadKDR;
    op.AbortRequested = false;
    // These are the first page and subpage values, the same as the targets that the location table
    // below gives for cards 1 and 481.
    op.CurPage = 0x0811;
    op.CurSubPage = 0x8110;
    op.SubPageSelect = false;
    op.CurLocation = Codec::FirstLocation;
    // The trace is cleared so the expected telegram lists hold only the read chain and not the
    // earlier scan and search.
    rig.bus.clearTrace();
    // On M:BUS the version request step starts directly; at 9600 the chain goes through the bus
    // init first, which is why the 9600 lists begin with "580B".
    if (rig.engine->isMBus()) {
        op.CurLocation = Codec::MBusFirstCardLocation;
        op.OperationState = MBusState::GetVersion;
        rig.engine->startStep(Step::GetVersion);
    } else {
        op.OperationState = HlxState::GetVersion;
        rig.engine->InitHLXBUS();
    }
}
} // namespace

void TestEngine::versionAndCount_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("cards");
    QTest::addColumn<QStringList>("telegrams");
    QTest::addColumn<QStringList>("lines");
    // Version 0x20C is logged as V.2.0.12. For last card 40 the location log shows page 812 and
    // CardLoc 843A: the 40th card is the eighth of the second page, 0x8402 + 7 × 8 = 0x843A.
    QTest::newRow("9600") << sim::Model::KIM3110 << 0x20C << 40
                          << QStringList{"580B", "51E240C0", "61E240C8", "8111E240", "8402"}
                          << QStringList{"> Initializing HLX:BUS...", "> Response to InitHLXBUS OK!",
                                         "> Requesting software version", "> KDR-01, software version: V.2.0.12;",
                                         "> Requesting total card number writed", "> KDR-01, last card ID: 40;",
                                         "===========================", "Calculating locations:", "Page: 812",
                                         "SubPage FFFFFFFF", "CardLoc: 843A", "===========================",
                                         "> Selecting KDR for mem access, Page 1...", "> Response to SelMemAccess OK!",
                                         "> Preparing to read KDR cards...", "> EEPROM Location: 8402"};
    // Here the location is linear: 0x100 + 39 × 8 = 0x238 for card 40, shown as "CardLoc: 238";
    // version 0x206 is logged as V.2.0.6.
    QTest::newRow("M:BUS") << sim::Model::KIM3121 << 0x206 << 40
                           << QStringList{"FFFFFF01E240040000010D00", "FFFFFF01E2400C000001C800",
                                          "FFFFFF01E2400600000600000001008000"}
                           << QStringList{"> Requesting software version", "> Response to GetVersion OK!",
                                          "> KDR-M, software version: V.2.0.6;", "> Applied 4000 possible cards.",
                                          "> Requesting total card number writed", "> Response to GetTotalCardNo OK!",
                                          "> KDR-M, last card ID: 40;", "===========================",
                                          "Calculating locations:", "CardLoc: 238", "===========================",
                                          "> EEPROM Location: 0100", "> Response to GetCardID OK!"};
}

void TestEngine::versionAndCount()
{
    QFETCH(sim::Model, model);
    QFETCH(int, version);
    QFETCH(int, cards);
    QFETCH(QStringList, telegrams);
    QFETCH(QStringList, lines);
    BusRig rig(model);
    // addReader takes the serial, the slot count and the software version; the reference lets
    // cards be written into the simulated reader.
    sim::Reader &r = rig.bus.addReader(123456, 2000, version);
    // Cards 1 to 40 get numbers 1001 to 1040, so the reader reports 40 as its last card.
    for (int s = 1; s <= cards; ++s) r.setCard(s, 1000 + s);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    QSignalSpy pbMax(rig.engine.get(), &BusEngine::progressMaximumChanged);
    startCardRead(rig);
    // The test waits for the expected number of telegrams, then a little longer so that any
    // telegram sent too many would be caught.
    QVERIFY(QTest::qWaitFor([&] { return rig.telegrams().size() == telegrams.size(); }, 60000));
    QTest::qWait(100);
    QCOMPARE(rig.telegrams(), telegrams);
    QVERIFY2(rig.logHasInOrder(lines), qPrintable(rig.ws.log.lines().join('\n')));
    QCOMPARE(rig.engine->op.ReaderVersion, version);
    QCOMPARE(rig.engine->op.LastCardId, cards);
    // The progress bar's maximum is the card count reported by the reader.
    QCOMPARE(pbMax.last().at(0).toInt(), cards);
    QVERIFY(!rig.engine->stepActive(Step::ReadCards)); // no memory handlers: one request, then stop
    // Over M:BUS every reader gets 4000 slots; at 9600 a "0180" reader keeps 2000.
    QCOMPARE(rig.ws.cards.recordCount(), model == sim::Model::KIM3121 ? kSlots4000 : kSlots2000);
}

void TestEngine::version0800GrowsTableOnce()
{
    BusRig rig(sim::Model::KIM3110);
    // The simulated reader has 4000 slots while its data file has 2000, so the first read must
    // grow the table.
    sim::Reader &r = rig.bus.addReader(123456, 4000, 0x20C);
    r.setCard(1, 42);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    for (int round = 0; round < 2; ++round) {
        startCardRead(rig);
        // The test waits for the count request, which follows the version answer that resizes the
        // table.
        QVERIFY(QTest::qWaitFor([&] { return rig.telegrams().contains("61E240C8"); }, 60000));
        QTest::qWait(100);
        QCOMPARE(rig.ws.cards.recordCount(), kSlots4000);
    }
    QCOMPARE(rig.logCount("> KDR-01, software version: V.2.0.12;"), 2);
    // The table grows on the first round only; the second round finds 4000 slots and logs nothing
    // about it.
    QCOMPARE(rig.logCount("> Applied 4000 possible cards."), 1);
    CardTable onDisk;
    QFile f(rig.ws.readerFilePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(readVtd(f.readAll(), onDisk).ok);
    QCOMPARE(onDisk.recordCount(), kSlots4000);
    // The file is saved with 4000 records, and the last record's ID is 4000, so IDs count from 1.
    QCOMPARE(onDisk.storedValue(3999, CardField::ID).toInt(), 4000);
}

void TestEngine::oldSoftwareAsksForCount_data()
{
    // Columns: the reader's version, the inputs the prompter returns (nullopt for Cancel), the
    // number of input prompts, the telegrams, and the resulting LastCardId.
    QTest::addColumn<int>("version");
    QTest::addColumn<QList<std::optional<QString>>>("answers");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QStringList>("telegrams");
    QTest::addColumn<int>("lastCardId");
    // Version 0x00B (0.0.11) sends no count request ("61E240C8"); the user is asked for the last
    // card number instead.
    QTest::newRow("0.0.11, OK 150") << 0x00B << QList<std::optional<QString>>{QStringLiteral("150")} << 1
                                    << QStringList{"580B", "51E240C0", "8111E240", "8402"} << 150;
    // 2001 is above the 1-2000 range and "x" is not a number; each one gets an error message and a
    // new prompt, and 2000 is accepted on the third prompt.
    QTest::newRow("0.0.11, bad input then 2000")
        << 0x00B << QList<std::optional<QString>>{QStringLiteral("2001"), QStringLiteral("x"), QStringLiteral("2000")} << 3
        << QStringList{"580B", "51E240C0", "8111E240", "8402"} << 2000;
    // Cancel stops the chain after the version request: no page select follows, and LastCardId
    // stays 0.
    QTest::newRow("0.0.11, cancel") << 0x00B << QList<std::optional<QString>>{std::nullopt} << 1
                                    << QStringList{"580B", "51E240C0"} << 0;
    // From 0x00C on, the reader is asked for its count, and its three written cards give 3 with no
    // prompt.
    QTest::newRow("0.0.12 asks the reader") << 0x00C << QList<std::optional<QString>>{} << 0
                                            << QStringList{"580B", "51E240C0", "61E240C8", "8111E240", "8402"} << 3;
}

void TestEngine::oldSoftwareAsksForCount()
{
    QFETCH(int, version);
    QFETCH(QList<std::optional<QString>>, answers);
    QFETCH(int, asked);
    QFETCH(QStringList, telegrams);
    QFETCH(int, lastCardId);
    BusRig rig(sim::Model::KIM3110);
    sim::Reader &r = rig.bus.addReader(123456, 2000, version);
    for (int s = 1; s <= 3; ++s) r.setCard(s, 500 + s);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    // The inputs are queued before the chain starts, because the prompt comes from inside the
    // handling of the version answer.
    for (const auto &a : answers) rig.prompter.queueInput(a);
    startCardRead(rig);
    QVERIFY(QTest::qWaitFor([&] { return rig.telegrams().size() >= telegrams.size(); }, 60000));
    QTest::qWait(150);
    QCOMPARE(rig.telegrams(), telegrams);
    QCOMPARE(rig.prompter.inputPrompts.size(), asked);
    if (asked) QCOMPARE(rig.prompter.inputPrompts.first(), QStringLiteral("Please, input last card number (Values 1-2000)"));
    QCOMPARE(rig.prompter.asked.size(), qMax(0, asked - 1)); // an error message for each bad input
    QCOMPARE(rig.engine->op.LastCardId, lastCardId);
    // After a cancel the state stays at the version step instead of moving on.
    if (lastCardId == 0) QCOMPARE(rig.engine->op.OperationState, int(HlxState::GetVersion));
}

void TestEngine::countZeroEndsRead()
{
    BusRig rig(sim::Model::KIM3110);
    // No card is written, so the reader reports 0 and the read ends right after the count request.
    rig.bus.addReader(123456); // no cards written
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    QSignalSpy captions(rig.engine.get(), &BusEngine::commandCaptionChanged);
    QSignalSpy saveMenu(rig.engine.get(), &BusEngine::saveReadCardsEnabledChanged);
    startCardRead(rig);
    QVERIFY(QTest::qWaitFor([&] { return rig.ws.log.contains("> Card reading finished!"); }, 60000));
    QTest::qWait(100);
    QCOMPARE(rig.telegrams(), (QStringList{"580B", "51E240C0", "61E240C8"}));
    QCOMPARE(rig.ws.log.lines().last(), QStringLiteral("> Card reading finished!"));
    QCOMPARE(rig.engine->op.OperationState, kIdle);
    // The "save read cards" menu changes state once, and the command caption is set to "Read All
    // Cards" and then back to "Read All functions".
    QCOMPARE(saveMenu.count(), 1);
    QCOMPARE(captions.count(), 2);
    QCOMPARE(captions.at(0).at(1).toString(), QStringLiteral("Read All Cards"));
    QCOMPARE(captions.at(1).at(1).toString(), QStringLiteral("Read All functions"));
}

void TestEngine::versionUnknownAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("line");
    // A bare acknowledge in the version state has no version in it and gets its own line; any
    // other unparsed answer is logged as it came.
    QTest::newRow("acknowledge only") << QByteArray("1") << "> KDR-01, unable to get software version;";
    QTest::newRow("other") << QByteArray("0999020C") << "> 0999020C";
}

void TestEngine::versionUnknownAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, line);
    BusRig rig(sim::Model::KIM3110);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    // The state is set directly, and AwaitAck is cleared, so the line is handled as a data answer
    // and not as an acknowledge.
    rig.engine->op.OperationState = HlxState::GetVersion;
    rig.engine->op.AwaitAck = false;
    rig.engine->op.ActiveCommand = BusCommand::ReadKDR;
    rig.engine->PortDataAvailable(hlxLine(answer));
    QCOMPARE(rig.ws.log.lines().last(), line);
    QTest::qWait(60);
    // After an unusable version answer, no count request and no page select follow.
    QVERIFY(!rig.engine->stepActive(Step::GetCardNo));
    QVERIFY(!rig.engine->stepActive(Step::SelMemReadDevice));
}

// ---- acknowledge, retry, abort and time-out rules ----

// Four refused page selects: the page select goes out four times in all, then nothing more.
void TestEngine::pageSelectRetries()
{
    BusRig rig(sim::Model::KIM3110);
    rig.bus.addReader(123456).setCard(1, 77);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    QString err;
    // The simulator refuses the next four page selects.
    QVERIFY(rig.bus.setFault("nak.page=4", &err));
    startCardRead(rig);
    QVERIFY(QTest::qWaitFor([&] { return rig.logCount("> Response to SelMemAccess Failed!") == 4; }, 60000));
    QTest::qWait(150);
    // The select goes out four times, once and then three repeats, and nothing is sent after the
    // fourth refusal.
    QCOMPARE(rig.telegrams(), (QStringList{"580B", "51E240C0", "61E240C8", "8111E240", "8111E240", "8111E240", "8111E240"}));
    QCOMPARE(rig.ws.log.lines().last(), QStringLiteral("> Response to SelMemAccess Failed!"));
    // RetryCount stands at 3 once the repeats are used up.
    QCOMPARE(rig.engine->op.RetryCount, 3);
}

void TestEngine::abortStopsFollowUps()
{
    BusRig rig(sim::Model::KIM3110);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    OperationVars &op = rig.engine->op;
    struct Case {
        int state;
        QByteArray line;
        bool subPage;
    };
    // Each case pairs a state with an acknowledge ("1") or a refusal ("0"), some with
    // SubPageSelect set; with the abort set, none of the three read steps may start.
    for (const Case &c : {Case{3, "1", false}, Case{3, "1", true}, Case{3, "0", false}, Case{4, "1", false}, Case{4, "0", false}}) {
        op.OperationState = c.state;
        op.AwaitAck = true;
        op.SubPageSelect = c.subPage;
        op.AbortRequested = true;
        op.RetryCount = 0;
        rig.engine->PortDataAvailable(hlxLine(c.line));
        for (Step s : {Step::SelMemReadDevice, Step::SelSubMemReadDevice, Step::ReadCards})
            QVERIFY2(!rig.engine->stepActive(s), qPrintable(QString("state %1 line %2").arg(c.state).arg(QString(c.line))));
        // The awaited-acknowledge flag is cleared even though nothing follows.
        QVERIFY(!op.AwaitAck);
        // A refused select still counts as a try; only the restart is skipped.
        QCOMPARE(op.RetryCount, c.line == "0" ? 1 : 0);
    }
    // The same lines without the abort start the follow-ups.
    op.AbortRequested = false;
    op.OperationState = 3;
    op.AwaitAck = true;
    op.SubPageSelect = true;
    rig.engine->PortDataAvailable(hlxLine("1"));
    // Without the abort, the same acknowledge with SubPageSelect set starts the subpage select
    // step.
    QVERIFY(rig.engine->stepActive(Step::SelSubMemReadDevice));
    // The step is stopped by hand so it does not send during the stream check below.
    rig.engine->stopStep(Step::SelSubMemReadDevice);
    // A running stream stops on its next firing once the abort is set.
    op.AbortRequested = false;
    rig.bus.clearTrace();
    // The stream starts with the abort cleared, then the abort is raised before it can fire; the
    // empty trace shows its first firing stopped it without sending.
    rig.engine->startStep(Step::ReadCards);
    op.AbortRequested = true;
    QTest::qWait(80);
    QVERIFY(!rig.engine->stepActive(Step::ReadCards));
    QVERIFY(rig.telegrams().isEmpty());
}

void TestEngine::hlxAckFlagRules()
{
    BusRig rig(sim::Model::KIM3110);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    OperationVars &op = rig.engine->op;
    const int n = int(rig.ws.log.lines().size());
    rig.engine->PortDataAvailable(hlxLine("1")); // state 1, no acknowledge awaited: ignored
    QCOMPARE(int(rig.ws.log.lines().size()), n);
    op.AwaitAck = true;
    // With the flag set, "1" in the search state is a positive acknowledge and clears the flag.
    rig.engine->PortDataAvailable(hlxLine("1"));
    QCOMPARE(rig.ws.log.lines().last(), QStringLiteral("> Response to SearchDevice OK!"));
    QVERIFY(!op.AwaitAck);
    op.AwaitAck = true;
    rig.engine->PortDataAvailable(QByteArray("\x01 1\x04")); // the "1" is the removed lead: negative
    QCOMPARE(rig.ws.log.lines().last(), QStringLiteral("> Response to SearchDevice Failed!"));
    // Idle: dropped, the acknowledge flag cleared all the same.
    op.OperationState = kIdle;
    op.AwaitAck = true;
    const int m = int(rig.ws.log.lines().size());
    rig.engine->PortDataAvailable(hlxLine("1"));
    rig.engine->PortDataAvailable(hlxLine("51E2401"));
    QCOMPARE(int(rig.ws.log.lines().size()), m);
    QVERIFY(!op.AwaitAck);
    // The reset state has no entry in either table.
    op.OperationState = HlxState::ResetDevice;
    op.AwaitAck = true;
    rig.engine->PortDataAvailable(hlxLine("0"));
    rig.engine->PortDataAvailable(hlxLine("1"));
    // Neither an acknowledge nor a refusal in the reset state adds a log line.
    QCOMPARE(int(rig.ws.log.lines().size()), m);
}

void TestEngine::mbusProgressMarkers_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("logged");
    // Lines of dots are progress markers and do not end the wait; the first line with "(" anywhere
    // in it counts as OK, and a line without one counts as a failure.
    QTest::newRow("two dots, then (") << QList<QByteArray>{".", ".", "(ACK)"} << "> Response to GetVersion OK!";
    QTest::newRow("dot, then no (") << QList<QByteArray>{".", "NAK"} << "> Response to GetVersion Failed!";
    QTest::newRow("( anywhere") << QList<QByteArray>{"x(y"} << "> Response to GetVersion OK!";
}

void TestEngine::mbusProgressMarkers()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, logged);
    BusRig rig(sim::Model::KIM3121);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    OperationVars &op = rig.engine->op;
    op.OperationState = MBusState::GetVersion;
    op.AwaitAck = true;
    const int n = int(rig.ws.log.lines().size());
    for (const QByteArray &l : lines) rig.engine->PortDataAvailable(mbusRaw(l));
    // Exactly one response line is logged per row, however many marker lines came before it.
    QCOMPARE(rig.ws.log.lines().mid(n), QStringList{logged});
    QVERIFY(!op.AwaitAck);
    // Neither outcome moves the state on, because no read command is active.
    QCOMPARE(op.OperationState, int(MBusState::GetVersion));
}

// A refused write part is repeated while RetryCount is below 3; then the reset step follows.
void TestEngine::writeRetriesThenReset()
{
    BusRig rig(sim::Model::KIM3110);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    OperationVars &op = rig.engine->op;
    op.ActiveCommand = BusCommand::ChangeCard;
    op.CurLocation = 0x8200;
    op.WriteData1 = "40FF";
    op.WritePart = 0;
    // RetryCount starts at 2, so one more refusal uses up the last try.
    op.RetryCount = 2;
    op.OperationState = HlxState::WriteData;
    op.AwaitAck = true;
    rig.bus.clearTrace();
    // The injected refusal raises RetryCount to 3 and clears WriteOk, yet the write step is
    // restarted once more.
    rig.engine->PortDataAvailable(hlxLine("0"));
    QCOMPARE(op.RetryCount, 3);
    QVERIFY(!op.WriteOk);
    QVERIFY(rig.engine->stepActive(Step::WriteCard));
    QVERIFY(QTest::qWaitFor([&] { return rig.telegrams().size() == 1; }, 60000));
    // The repeated write goes out as location 8200 followed by the data part "40FF".
    QCOMPARE(rig.telegrams(), QStringList{"820040FF"});
    QVERIFY(rig.ws.log.contains("> Location to write card ID: 8200"));
    // The simulator refuses a write without a page select; RetryCount is 3: reset, no fifth write.
    QVERIFY(QTest::qWaitFor([&] { return rig.telegrams().size() == 2; }, 60000));
    QCOMPARE(rig.telegrams().last(), QStringLiteral("5100"));
    QVERIFY(rig.ws.log.contains("> Reset device"));
    QCOMPARE(op.OperationState, int(HlxState::ResetDevice));
    // Two failures are logged: the injected refusal and the simulator's refusal of the repeated
    // write.
    QCOMPARE(rig.logCount("> Response to WriteData Failed!"), 2);
}

// Three accepted parts of a card: locations advance by 2, then the reset request.
void TestEngine::writePartsThenReset()
{
    BusRig rig(sim::Model::KIM3110);
    rig.bus.addReader(123456);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    OperationVars &op = rig.engine->op;
    op.ActiveCommand = BusCommand::ChangeCard;
    op.CurPage = 0x0811;
    // A subpage of -1 means no subpage select telegram is sent, as the telegram list below shows.
    op.CurSubPage = -1;
    op.CurLocation = 0x8200;
    op.WriteData1 = "40FF";
    op.WriteData2 = "FF00";
    op.WriteData3 = "0101";
    op.RetryCount = 0;
    // The write chain starts in its own init state, so the init's acknowledge leads to the page
    // select for writing and not to the read chain.
    op.OperationState = HlxState::InitBusForWrite;
    rig.bus.clearTrace();
    rig.engine->InitHLXBUS();
    QVERIFY(QTest::qWaitFor([&] { return rig.telegrams().contains("5100"); }, 60000));
    // After init and page select, the three parts go to 8200, 8202 and 8204, then the reset
    // telegram.
    QCOMPARE(rig.telegrams(), (QStringList{"580B", "8111E240", "820040FF", "8202FF00", "82040101", "5100"}));
    QVERIFY(rig.logHasInOrder({"> Response to InitHLXBUS OK!", "> Response to SelMemAccess OK!", "> Preparing to write KDR card...",
                               "> Data to write(params): 40FF|FF00|0101", "> Response to WriteData OK!, Part: 0",
                               "> Response to WriteData OK!, Part: 1", "> Response to WriteData OK!, Part: 2", "> Reset device"}));
    QVERIFY(op.WriteOk);
    // After a complete write the progress value is back at 0.
    QCOMPARE(rig.engine->progressValue(), 0);
    // The simulated reader now holds the written number and function in card 1, so the parts
    // reached the reader and not only the trace.
    QCOMPARE(rig.bus.reader(123456)->cardNumber(1), quint32(0x000101));
    QCOMPARE(rig.bus.reader(123456)->function(1), quint8(0x40));
}

void TestEngine::requestTimeout()
{
    BusRig rig(sim::Model::KIM3110);
    rig.bus.addReader(123456);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    QString err;
    // The simulator drops the next request, so no answer comes and only the watchdog can end the
    // wait.
    QVERIFY(rig.bus.setFault("drop=1", &err));
    rig.engine->op.ActiveCommand = BusCommand::ReadKDR;
    QElapsedTimer sinceStart; // started before the request, so never later than the watchdog
    sinceStart.start();
    rig.engine->startStep(Step::GetVersion);
    // The watchdog must be running while the request is unanswered.
    QVERIFY(QTest::qWaitFor([&] { return rig.engine->watchdogRunning(); }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return rig.ws.log.contains(">> Request timed out!"); }, 60000));
    // Not early: a coarse timer would fire up to 5 % (250 ms) before the 5 seconds.
    QVERIFY2(sinceStart.elapsed() >= 5000, qPrintable(QString::number(sinceStart.elapsed())));
    QVERIFY(!rig.engine->watchdogRunning());
    QCOMPARE(rig.engine->op.OperationState, int(HlxState::GetVersion)); // no retry, no state change
    // The version request was sent once; a time-out does not resend it.
    QCOMPARE(rig.telegrams().count("51E240C0"), 1);
}

void TestEngine::noTimeoutAfterReset()
{
    BusRig rig(sim::Model::KIM3110);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    // The time-out is cut to 200 ms so that the 600 ms wait below covers three periods.
    rig.engine->setRequestTimeout(200);
    rig.engine->startStep(Step::Reset);
    QVERIFY(QTest::qWaitFor([&] { return rig.ws.log.contains("> Reset device"); }, 60000));
    QTest::qWait(600); // three times the request time-out
    QVERIFY(!rig.ws.log.contains(">> Request timed out!"));
    QVERIFY(!rig.engine->watchdogRunning());
}

void TestEngine::conversionErrorEndsLine()
{
    BusRig rig(sim::Model::KIM3110);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    OperationVars &op = rig.engine->op;
    op.OperationState = HlxState::GetVersion;
    op.AwaitAck = false;
    // ReaderVersion is set to 7 first, so the check can see that a bad answer leaves it untouched.
    op.ReaderVersion = 7;
    // "X0C" is not valid hexadecimal; the error line quotes the bad field and the line as
    // received, including its lead ".", and the state does not change.
    rig.engine->PortDataAvailable(hlxLine("01800X0C"));
    QCOMPARE(rig.ws.log.lines().last(), QStringLiteral("> ERROR: 'X0C' is not a valid hexadecimal number in line: .01800X0C"));
    QCOMPARE(op.OperationState, int(HlxState::GetVersion));
    QCOMPARE(op.ReaderVersion, 7);
    op.OperationState = HlxState::SearchDevice;
    rig.engine->PortDataAvailable(hlxLine("5GGGGG1")); // a search answer with no hex serial
    QVERIFY(rig.ws.log.lines().last().startsWith("> ERROR: 'GGGGG'"));
}

void TestEngine::calcCardLocation_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("subPage");
    QTest::addColumn<int>("location");
    QTest::addColumn<int>("linear");
    // The rows follow one rule. Cards 1-480 use pages 0x0811-0x081F with 32 cards each and no
    // subpage. From card 481, block k = (id - 481) / 32 gives subpage 0x8110 + k and page 0x0810 +
    // k mod 16. Within a page the location is 0x8402 + ((id - 1) mod 32) × 8.
    QTest::newRow("1") << 1 << 0x0811 << -1 << 0x8402 << 0x0100;
    QTest::newRow("32") << 32 << 0x0811 << -1 << 0x84FA << 0x01F8;
    QTest::newRow("33") << 33 << 0x0812 << -1 << 0x8402 << 0x0200;
    QTest::newRow("480") << 480 << 0x081F << -1 << 0x84FA << 0x0FF8;
    QTest::newRow("481") << 481 << 0x0810 << 0x8110 << 0x8402 << 0x1000;
    // For card 2000, k = 1519 / 32 = 47, so the subpage is 0x8110 + 47 = 0x813F and the page is
    // 0x0810 + 15 = 0x081F. The slot is 1999 mod 32 = 15, so the location is 0x8402 + 0x78 =
    // 0x847A.
    QTest::newRow("2000") << 2000 << 0x081F << 0x813F << 0x847A << 0x3F78;
    QTest::newRow("2017") << 2017 << 0x0810 << 0x8140 << 0x8402 << 0x4000;
    // For the linear M:BUS column the location is 0x100 + (id - 1) × 8: card 4000 gives 0x100 +
    // 0x7CF8 = 0x7DF8.
    QTest::newRow("4000") << 4000 << 0x081D << 0x817D << 0x84FA << 0x7DF8;
}

void TestEngine::calcCardLocation()
{
    QFETCH(int, id);
    QFETCH(int, page);
    QFETCH(int, subPage);
    QFETCH(int, location);
    QFETCH(int, linear);
    BusRig rig(sim::Model::KIM3110);
    rig.engine->CalcCardLocation(id, false);
    QCOMPARE(rig.engine->op.TargetPage, page);
    QCOMPARE(rig.engine->op.TargetSubPage, subPage);
    QCOMPARE(rig.engine->op.TargetLocation, location);
    // The M:BUS calculation writes only TargetLocation, which is checked against the linear
    // column.
    rig.engine->CalcMBusCardLocation(id, false);
    QCOMPARE(rig.engine->op.TargetLocation, linear);
    // Valid IDs produce no log line from either calculation.
    QVERIFY(rig.ws.log.lines().isEmpty());
    // Outside 1..4000 the HLX:BUS targets stay as they were.
    rig.engine->CalcCardLocation(id, false);
    rig.engine->CalcCardLocation(4001, true);
    // ID 4001 is rejected: TargetLocation keeps the value just computed for the row's ID.
    QCOMPARE(rig.engine->op.TargetLocation, location);
    QVERIFY(rig.ws.log.lines().isEmpty());
}

// The new reader's data file cannot be written (its folder is gone): no row, the folder watch is
// not told to drop a change that never comes, and the selected reader keeps its card table.
void TestEngine::newReaderFileNotCreated()
{
    BusRig rig(sim::Model::KIM3110);
    rig.bus.addReader(123456);
    rig.bus.addReader(654321);
    const int known = rig.addReaderFile(123456);
    // Card row 4 gets a read value that is not saved, which must survive the failed add.
    rig.ws.cards.setValue(4, CardField::CardNoRead, Value(qint32(4242))); // an unsaved read column
    // The active subfolder "gone" does not exist, so writing the new reader's file fails.
    rig.ws.setActiveSubfolder("gone");
    rig.prompter.queueButton(Btn::Ok);
    QVERIFY(rig.scanAndSearch());
    QVERIFY(QTest::qWaitFor([&] { return rig.prompter.asked.size() == 2; }, 60000));
    QCOMPARE(rig.prompter.asked.at(1).type, DlgType::Error);
    QCOMPARE(rig.ws.readers.recordCount(), 1);
    QCOMPARE(rig.status(known), kStatusOnline);
    // The folder-watch flag stays down, because no file change was made.
    QVERIFY(!rig.ws.ignoreNextWatchEvent);
    // The selection, the reader file name and the card table are still those of 123456, including
    // the unsaved read value.
    QCOMPARE(rig.ws.readers.current(), known);
    QCOMPARE(rig.ws.readerFileName(), QStringLiteral("123456.vtd"));
    QCOMPARE(rig.ws.cards.recordCount(), kSlots2000);
    QCOMPARE(rig.ws.cards.storedValue(0, CardField::KDRSerial).toInt(), 123456);
    QCOMPARE(rig.ws.cards.storedValue(4, CardField::CardNoRead).toInt(), 4242);
}

// Over M:BUS the same new reader answers again while its question is open (the answer is handled
// inside the question): it is added once, and the outer OK does not report its file as foreign.
void TestEngine::newReaderAnswersAgainDuringQuestion()
{
    struct NestingPrompter : ScriptedPrompter {
        std::function<void()> inside;
        Btn message(DlgType type, const QString &text, const BtnSet &buttons, const QStringList &captions) override
        {
            // std::exchange clears `inside` before calling it, so the nested question that the
            // callback causes shows its dialog without nesting again.
            if (auto f = std::exchange(inside, nullptr)) f();
            return ScriptedPrompter::message(type, text, buttons, captions);
        }
    } prompter;
    BusRig rig(sim::Model::KIM3121);
    rig.addReaderFile(123456);
    rig.ws.setPrompter(&prompter);
    QVERIFY(rig.scanAndSearch());
    // The test uses this line as reader 654321's answer; the same line is fed twice.
    const QByteArray answer = mbusRaw(":09FBF1FFFFFF8B000005000000000201030800AA");
    // While the first question is open, the same answer is fed again, as if the reader answered
    // during the dialog.
    prompter.inside = [&] { rig.engine->PortDataAvailable(answer); };
    rig.engine->PortDataAvailable(answer);
    // Both the outer and the inner answer asked the question.
    QCOMPARE(prompter.asked.size(), 2);
    QCOMPARE(prompter.asked.at(0).text, QStringLiteral("New reader found. Do you want to add it in KDR data table?"));
    QCOMPARE(prompter.asked.at(1).text, QStringLiteral("New reader found. Do you want to add it in KDR data table?"));
    // The reader is added once, so there are two rows: 123456 and 654321.
    QCOMPARE(rig.ws.readers.recordCount(), 2);
    const int added = rig.ws.readers.findFile("654321.vtd");
    QVERIFY(added >= 0);
    QCOMPARE(rig.status(added), kStatusOnline);
    // No line contains "ERROR", so the outer OK did not treat the file created by the inner OK as
    // another reader's file.
    QVERIFY(!rig.ws.log.lines().join('\n').contains("ERROR"));
    QCOMPARE(rig.logCount("> KDR-M, serial number: 654321;"), 2);
    // The workspace is pointed back at the rig's own prompter before the test returns.
    rig.ws.setPrompter(&rig.prompter);
}

// A count no reader can hold has no location to read up to: the read ends with an error instead
// of running to an address left over from an earlier read.
void TestEngine::cardCountOutOfRange_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("reads");
    // These 21 characters fill the M:BUS line ahead of the four count digits, which are the part
    // each row varies.
    const QByteArray mbusHead(21, 'A');
    // 0xFA0 is 4000, the largest count accepted; 0xFA1 (4001) and 0xFFFF (65535) are refused.
    QTest::newRow("9600, 4000") << sim::Model::KIM3110 << hlxLine("FA0") << 4000 << true;
    QTest::newRow("9600, 4001") << sim::Model::KIM3110 << hlxLine("FA1") << 4001 << false;
    QTest::newRow("9600, FFFF") << sim::Model::KIM3110 << hlxLine("FFFF") << 65535 << false;
    QTest::newRow("M:BUS, 4000") << sim::Model::KIM3121 << mbusRaw(mbusHead + "0FA0") << 4000 << true;
    QTest::newRow("M:BUS, 4001") << sim::Model::KIM3121 << mbusRaw(mbusHead + "0FA1") << 4001 << false;
    QTest::newRow("M:BUS, FFFF") << sim::Model::KIM3121 << mbusRaw(mbusHead + "FFFF") << 65535 << false;
}

void TestEngine::cardCountOutOfRange()
{
    QFETCH(sim::Model, model);
    QFETCH(QByteArray, line);
    QFETCH(int, count);
    QFETCH(bool, reads);
    BusRig rig(model);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    OperationVars &op = rig.engine->op;
    const bool mbus = rig.engine->isMBus();
    op.ActiveCommand = BusCommand::ReadKDR;
    op.AbortRequested = false;
    op.TargetPage = 0x0815; // left over from an earlier read
    op.TargetLocation = 0x8412;
    // The state is set straight to the count step, so the line is handled as the count answer.
    op.OperationState = mbus ? int(MBusState::GetTotalCardNo) : int(HlxState::GetCardNo);
    op.AwaitAck = false;
    QSignalSpy captions(rig.engine.get(), &BusEngine::commandCaptionChanged);
    QSignalSpy saveMenu(rig.engine.get(), &BusEngine::saveReadCardsEnabledChanged);
    rig.engine->PortDataAvailable(line);
    // Even a refused count is stored and logged before the range check stops the read.
    QCOMPARE(op.LastCardId, count);
    QVERIFY(rig.ws.log.contains(QString(mbus ? "> KDR-M, last card ID: %1;" : "> KDR-01, last card ID: %1;").arg(count)));
    const Step next = mbus ? Step::ReadCards : Step::SelMemReadDevice;
    QCOMPARE(rig.engine->stepActive(next), reads);
    if (reads) {
        rig.engine->stopStep(next);
        // An accepted 4000 sets the location of card 4000 from the table above, replacing the old
        // 0x8412.
        QCOMPARE(op.TargetLocation, mbus ? 0x7DF8 : 0x84FA);
        return;
    }
    QCOMPARE(rig.ws.log.lines().last(),
             QString("> ERROR: the reader reports %1 written cards, more than a reader holds; the read stops.").arg(count));
    // The refused read returns to idle with the progress value at 0, and the caption is set and
    // restored as it is after a normal end.
    QCOMPARE(op.OperationState, kIdle);
    QCOMPARE(rig.engine->progressValue(), 0);
    QCOMPARE(saveMenu.count(), 0); // nothing was read
    QCOMPARE(captions.count(), 2);
    QCOMPARE(captions.at(0).at(1).toString(), QStringLiteral("Read All Cards"));
    QCOMPARE(captions.at(1).at(1).toString(), QStringLiteral("Read All functions"));
}

namespace {
// A read stream that never ends by itself: it only advances the location.
struct EndlessStream : MemoryHandlers {
    // Counts the read requests, so the test can see whether the stream kept sending after the port
    // closed.
    int requests = 0;
    // The other handlers do nothing, so only the engine's own stop rules can end the stream.
    void prepareSelMemRead(BusEngine &) override {}
    void afterReadRequest(BusEngine &e) override
    {
        ++requests;
        // Eight is the spacing between card locations, so the stream walks forward forever and
        // never reaches an end of its own.
        e.op.CurLocation += 8;
    }
    void readData(BusEngine &, const QString &) override {}
    void mbusParameterBlock(BusEngine &, const QString &) override {}
    void mbusCardBlock(BusEngine &, const QString &) override {}
    void mbusWriteVerify(BusEngine &, const QString &) override {}
    void nextParameterBlock(BusEngine &) override {}
    void afterReset(BusEngine &) override {}
    void verifyWrite(BusEngine &) override {}
    void chainStopped(BusEngine &, ChainStop) override {}
};
} // namespace

// Once the bus port is closed under a running read (lost, gone offline, taken by a new scan),
// nothing more is sent or logged for it and no time-out follows.
void TestEngine::busPortClosedStopsOperation_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("port lost") << "lost";
    QTest::newRow("offline") << "offline";
    QTest::newRow("new scan") << "scan";
}

void TestEngine::busPortClosedStopsOperation()
{
    QFETCH(QString, how);
    BusRig rig(sim::Model::KIM3110);
    rig.bus.addReader(123456);
    rig.addReaderFile(123456);
    QVERIFY(rig.scanAndSearch());
    EndlessStream stream;
    // The engine keeps a pointer to this stack object, so it is removed again at the end before
    // `stream` goes out of scope.
    rig.engine->setMemoryHandlers(&stream);
    OperationVars &op = rig.engine->op;
    op.ActiveCommand = BusCommand::ReadKDR;
    op.AbortRequested = false;
    op.CurLocation = Codec::FirstLocation;
    rig.engine->startStep(Step::ReadCards);
    rig.engine->startStep(Step::GetCardNo); // a pending single step as well
    // The test waits until at least three requests have gone out, so the stream is running when
    // the port closes.
    QVERIFY(QTest::qWaitFor([&] { return stream.requests >= 3; }, 60000));
    if (how == "lost") {
        QString err;
        // The simulator drops the port by itself, and the test waits until the engine notices.
        QVERIFY(rig.bus.setFault("portlost=1", &err));
        QVERIFY(QTest::qWaitFor([&] { return !rig.engine->busOpen(); }, 60000));
    } else if (how == "offline") {
        rig.engine->cbPortSelect("offline");
    } else {
        // A new scan takes the port away from the running read.
        rig.engine->btnScanPortClick();
    }
    // Going offline and a new scan close the port before they return; a lost port was waited for
    // above.
    QVERIFY(!rig.engine->busOpen());
    const int sent = stream.requests;
    const int logged = int(rig.ws.log.lines().size());
    // 200 ms is long enough for the stream to fire again, or for a pending step or the watchdog to
    // act.
    QTest::qWait(200);
    QVERIFY(!rig.engine->stepActive(Step::ReadCards));
    QVERIFY(!rig.engine->stepActive(Step::GetCardNo));
    QVERIFY(!rig.engine->watchdogRunning());
    QCOMPARE(stream.requests, sent);
    QCOMPARE(rig.ws.log.lines().filter(">> Request not sent").size(), 0);
    // A new scan logs its own lines, so the log length is checked only in the other two cases.
    if (how != "scan") QCOMPARE(int(rig.ws.log.lines().size()), logged);
    rig.engine->setMemoryHandlers(nullptr);
}

void TestEngine::overlongLineIsLogged()
{
    BusRig rig(sim::Model::KIM3110);
    // The signal is emitted by hand with 5000 bytes, and the engine's log line names the 4096-byte
    // buffer.
    emit rig.engine->port()->lineDiscarded(5000);
    QCOMPARE(rig.ws.log.lines().last(), QStringLiteral("> ERROR: a received line of 5000 bytes is longer than the 4096-byte buffer; it was dropped."));
}

// The tests need only a core application and its event loop, for qWait, qWaitFor and the engine's
// timers; no window is created.
QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
