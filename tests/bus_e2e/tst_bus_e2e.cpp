// Scan and reader search through QSerialPort against the simulator on a pseudo-terminal, at both
// interface speeds; what the simulator received comes from its --trace output.
#include "bus/BusEngine.h"
#include "bus/QtSerialLink.h"
#include "store/Records.h"
#include "store/ScriptedPrompter.h"
#include "store/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using namespace kdr;

namespace {

// kdrsim with its pty behind a symbolic link in a temporary folder.
struct SimProcess {
    QProcess proc;
    QString link;
    // Holds all stderr read so far, both while waiting for the link line in start() and later in
    // received(); it is never cleared, so received() returns every payload since the simulator
    // started.
    QByteArray errText;

    // Returns false in three cases: the simulator binary is not found under KDR_TEST_BIN_DIR, the
    // process does not start within 5 s, or no "link: " line appears on either stream within 5 s.
    bool start(const QString &dir, const QStringList &args)
    {
        const QString bin = qEnvironmentVariable("KDR_TEST_BIN_DIR") + QStringLiteral("/tools/kdrsim/kdrsim");
        if (!QFile::exists(bin)) return false;
        link = dir + QStringLiteral("/kdr-tty");
        // The caller's arguments come first; trace output, latency and the pty link in the given
        // folder are always added after them.
        proc.start(bin, args + QStringList{"--trace", "--latency", "5", "--pty-link", link});
        if (!proc.waitForStarted(5000)) return false;
        // The slave and link paths are printed on stdout, the trace goes to stderr.
        QByteArray outText;
        // Both streams are polled because the test accepts the link line on either one; trace text
        // seen during this wait stays in errText for received().
        return QTest::qWaitFor([&] {
            outText += proc.readAllStandardOutput();
            errText += proc.readAllStandardError();
            return outText.contains("link: ") || errText.contains("link: ");
        }, 5000);
    }
    // Normalised payloads the simulator received ("<- 580B").
    QStringList received()
    {
        // Drains stderr first, so that trace lines written since the last read are included.
        errText += proc.readAllStandardError();
        QStringList out;
        // Keeps the first token after "<- " on each line; the trace line "<- 580B" gives "580B".
        static const QRegularExpression re(QStringLiteral("<- (\\S+)"));
        for (const QByteArray &l : errText.split('\n')) {
            const auto m = re.match(QString::fromLatin1(l));
            if (m.hasMatch()) out << m.captured(1);
        }
        return out;
    }
    // Asks the simulator to end and kills it if it has not finished within 3 s, so no simulator
    // outlives the test that started it.
    ~SimProcess()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(3000)) proc.kill();
        }
    }
};

struct Program {
    // Must stay declared before ws: members are initialised in declaration order, and ws is built
    // from dir.path().
    QTemporaryDir dir;
    Workspace ws;
    ScriptedPrompter prompter;
    std::unique_ptr<BusEngine> engine;

    explicit Program(const QString &port) : ws(dir.path() + QStringLiteral("/KDR02.x64"))
    {
        ws.setPrompter(&prompter);
        // The simulator link is set both as an extra port and as the last used port.
        ws.settings.extraPorts = port;
        ws.settings.lastPort = port;
        // Each link the engine creates is a real QtSerialLink, parented to the object the engine
        // passes in, so every telegram goes through QSerialPort to the pty.
        engine = std::make_unique<BusEngine>(ws, [](QObject *p) { return new QtSerialLink(p); });
        // An empty lister keeps the machine's own serial ports out of the test; the port under
        // test comes only from the settings above.
        engine->setPortLister([] { return QStringList{}; });
    }
    // Resets the card table, writes the serial into card 0, saves the cards and appends a reader
    // row named "<serial>.vtd", which becomes current. Because each call resets the card table
    // first, two readers added in a row never share cards.
    int addReader(qint32 serial)
    {
        ws.cards.resetToSlots(kSlots2000);
        ws.cards.setValue(0, CardField::KDRSerial, Value(serial));
        ws.setReaderBaseName(QString::number(serial));
        ws.saveCards();
        const int row = ws.readers.appendFromCardTable(QString::number(serial) + ".vtd", ws.cards);
        ws.readers.setCurrent(row);
        return row;
    }
    // Refreshes the port drop-down, starts the scan, and then waits up to 10 s until the scan
    // button is enabled again and no scan is running; it returns false on timeout.
    bool scan()
    {
        engine->cbPortDropDown();
        engine->btnScanPortClick();
        return QTest::qWaitFor([this] { return engine->scanPortEnabled() && !engine->scanning(); }, 10000);
    }
    QString status(int row) const { return ws.readers.storedValue(row, ReaderField::Status).toText(); }
    // True when the expected lines appear in the log in the given order, with any other lines
    // allowed between them. With the log [a, x, b], the expected list [a, b] reaches at == 2 and
    // passes, while [b, a] stops at 1 and fails. Each log line can match only one expected entry.
    bool inOrder(const QStringList &expected) const
    {
        int at = 0;
        for (const QString &l : ws.log.lines())
            if (at < expected.size() && l == expected.at(at)) ++at;
        return at == expected.size();
    }
};

} // namespace

class TestBusE2E : public QObject {
    Q_OBJECT
private slots:
    void scanAndSearch_data();
    void scanAndSearch();
    void portLostClosesOnce();
    void openFailureInPlainWords_data();
    void openFailureInPlainWords();
    void noRightsOnARealPort();
    void secondOpenIsBusy();
    void overlongLinesAreDropped_data();
    void overlongLinesAreDropped();
    void kdrctlRefusesNonPortNames_data();
    void kdrctlRefusesNonPortNames();
};

void TestBusE2E::scanAndSearch_data()
{
    // The bus name is passed to the simulator as --bus.
    QTest::addColumn<QString>("bus");
    // The payloads the simulator is expected to receive, in order.
    QTest::addColumn<QStringList>("telegrams");
    // Log lines that must appear in this order; '@' stands for the link path.
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("HLX:BUS 9600") << "hlx5" << QStringList{".3F", "580B", "5200"}
                                  << QStringList{"> Interface type: KIM3110", "> Interface serial number: 74565",
                                                 "> Initializing HLX:BUS...", "> Response to InitHLXBUS OK!",
                                                 "> Searching KDR on HLX:BUS...", "> Response to SearchDevice OK!",
                                                 "> KDR-01, serial number: 123456;", "> KDR-01, serial number: 70000;"};
    // Over M:BUS the first entry is the 9600 scan telegram as the simulator traced it at the wrong
    // speed; the second is the only telegram it understood.
    QTest::newRow("M:BUS 28800") << "mbus" << QStringList{"-", "FFFFFF0000000400000B020103080000FE0000000000"}
                                 << QStringList{">> Interface not found on @", "> Searching Interface(M) on @...",
                                                "> Interface type: KIM3121", "> Interface serial number: 0 (not used)",
                                                "> Initializing M:BUS...", "> Searching KDR on M:BUS...",
                                                "> Response to SearchDevice OK!", "> KDR-M, serial number: 123456;",
                                                "> KDR-M, serial number: 70000;"};
}

void TestBusE2E::scanAndSearch()
{
    QFETCH(QString, bus);
    QFETCH(QStringList, telegrams);
    QFETCH(QStringList, lines);
    QTemporaryDir simDir;
    SimProcess sim;
    // The simulator answers for two readers, 123456 and 70000.
    QVERIFY2(sim.start(simDir.path(), {"--bus", bus, "--reader", "123456", "--reader", "70000:4000"}),
             "kdrsim did not start (KDR_TEST_BIN_DIR set?)");
    Program prog(sim.link);
    // Reader 123456 is known both to the workspace and to the simulator; 999 exists only in the
    // workspace and must end up offline.
    const int known = prog.addReader(123456);
    const int absent = prog.addReader(999);
    prog.prompter.queueButton(Btn::Ok); // add reader 70000
    QVERIFY(prog.scan());
    // On failure the whole program log is printed, which shows where the scan stopped.
    QVERIFY2(prog.engine->findKdrEnabled(), qPrintable(prog.ws.log.lines().join('\n')));
    prog.engine->btnFindKDRClick();
    // The search is treated as finished once the reader list is filtered; on timeout the log is
    // printed.
    QVERIFY2(QTest::qWaitFor([&] { return prog.ws.readers.isFiltered(); }, 5000), qPrintable(prog.ws.log.lines().join('\n')));

    // The simulator saw exactly these telegrams; at 9600 the M:BUS scan never ran, over M:BUS
    // the 9600 scan telegram reached it at the wrong speed and was not understood.
    QStringList got = sim.received();
    // Telegrams the simulator traced as garbled are left out, so only payloads it decoded must
    // match the expected list.
    got.removeIf([](const QString &t) { return t.startsWith("garbled"); });
    QCOMPARE(got, telegrams);
    // Replaces each '@' with the actual link path before the lines are compared with the log.
    for (QString &l : lines) l.replace('@', sim.link);
    QVERIFY2(prog.inOrder(lines), qPrintable(prog.ws.log.lines().join('\n')));
    QVERIFY(prog.ws.log.contains("> Interface found on " + sim.link));
    QCOMPARE(prog.status(known), kStatusOnline);
    QCOMPARE(prog.status(absent), kStatusOffline);
    // Reader 70000 was not in the workspace before the search; it was added after the queued OK,
    // and findFile gives a negative row when no such file is listed.
    const int added = prog.ws.readers.findFile("70000.vtd");
    QVERIFY(added >= 0);
    QCOMPARE(prog.status(added), kStatusOnline);
    // The active folder path is joined to the file name without a separator, so it ends in one.
    QVERIFY(QFile::exists(prog.ws.activeFolderPath() + "70000.vtd"));
    // Only the M:BUS row must leave the bus off 9600.
    QCOMPARE(prog.engine->busAt9600(), bus != "mbus");
    // Of the three reader rows, the filter leaves two visible, matching the two readers the
    // simulator knows.
    QCOMPARE(prog.ws.readers.visibleRecords().size(), 2);
}

// The simulator hangs up under the open bus port: the port is closed once and the log says so,
// however many errors Qt reports.
void TestBusE2E::portLostClosesOnce()
{
    QTemporaryDir simDir;
    SimProcess sim;
    // The fault option makes the simulator drop the port while the bus is in use.
    QVERIFY(sim.start(simDir.path(), {"--bus", "hlx5", "--reader", "123456", "--fault", "portlost=1,after=1"}));
    Program prog(sim.link);
    prog.addReader(123456);
    QVERIFY(prog.scan());
    QVERIFY(prog.engine->findKdrEnabled());
    prog.engine->btnFindKDRClick();
    // Waits until the engine reports the bus closed.
    QVERIFY2(QTest::qWaitFor([&] { return !prog.engine->busOpen(); }, 5000), qPrintable(prog.ws.log.lines().join('\n')));
    // Gives any further error reports from Qt time to reach the log before the lines are counted.
    QTest::qWait(500);
    // Anchored at both ends, so only complete lines of the form "> Port … was lost: … The port is
    // closed." are counted.
    const QStringList lost = prog.ws.log.lines().filter(QRegularExpression("^> Port .* was lost: .* The port is closed\\.$"));
    QCOMPARE(lost.size(), 1);
    QVERIFY(!prog.engine->busOpen());
}

void TestBusE2E::openFailureInPlainWords_data()
{
    // The file state to set up: "missing", "rights" or "busy".
    QTest::addColumn<QString>("kind");
    // Text that the explanation must contain for that state.
    QTest::addColumn<QString>("needle");
    QTest::newRow("missing") << "missing" << "does not exist";
    QTest::newRow("no rights") << "rights" << "kdrctl udev-rule --port";
    QTest::newRow("busy") << "busy" << "ModemManager";
}

void TestBusE2E::openFailureInPlainWords()
{
    QFETCH(QString, kind);
    QFETCH(QString, needle);
    QTemporaryDir dir;
    QString path = dir.path() + "/ttyNone";
    // For "rights" and "busy" an empty regular file is created at the path; for "missing" nothing
    // is created.
    if (kind != "missing") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
    }
    if (kind == "rights") {
        // Root bypasses file permissions, so this case cannot be set up for root.
        if (::geteuid() == 0) QSKIP("root may open anything");
        // Removes every permission bit from the file.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
    }
    // All three rows pass the same error code and the same message, so the different words must
    // come from what the function finds at the path itself.
    const QString text = QtSerialLink::explainOpenFailure(path, QSerialPort::PermissionError, "Permission denied");
    QVERIFY2(text.contains(needle), qPrintable(text));
    // The message must name either the path or its folder.
    QVERIFY2(text.contains(path) || text.contains(dir.path()), qPrintable(text));
    // Through open(): a missing device gives the same words.
    if (kind == "missing") {
        QtSerialLink link;
        QString err;
        // The real open() must fail as well and report a missing device in the same words.
        QVERIFY(!link.open(path, 9600, 1, &err));
        QVERIFY2(err.contains(needle), qPrintable(err));
    }
}

void TestBusE2E::noRightsOnARealPort()
{
    // The real thing: a user without rights to the port runs a scan and is told how to get them.
    if (::geteuid() != 0) QSKIP("needs root to run the scan as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) QSKIP("setpriv is not installed");
    QTemporaryDir simDir;
    SimProcess sim;
    QVERIFY(sim.start(simDir.path(), {"--bus", "hlx"}));
    // Resolves the link to the pty slave device; the result is empty when the link does not exist.
    const QString slave = QFileInfo(sim.link).canonicalFilePath();
    QVERIFY(!slave.isEmpty());
    QProcess ctl;
    ctl.setWorkingDirectory(QDir::tempPath());
    // setpriv runs kdrctl under another user and group with no supplementary groups, scanning the
    // slave device directly.
    ctl.start(QStringLiteral("setpriv"), {"--reuid=65534", "--regid=65534", "--clear-groups",
                                          qEnvironmentVariable("KDR_TEST_BIN_DIR") + QStringLiteral("/tools/kdrctl/kdrctl"),
                                          "scan", "--port", slave});
    QVERIFY(ctl.waitForFinished(20000));
    // stdout and stderr are joined, so the check does not depend on which stream carries the
    // advice.
    const QString out = QString::fromLocal8Bit(ctl.readAllStandardOutput() + ctl.readAllStandardError());
    // Exit code 1 here, unlike code 2 for a refused port name below.
    QCOMPARE(ctl.exitCode(), 1);
    QVERIFY2(out.contains(QStringLiteral("No permission to use ") + slave), qPrintable(out));
    // The pty belongs to group tty, which may only write it: no group to join, the udev rule instead.
    QVERIFY2(out.contains(QStringLiteral("kdrctl udev-rule --port ") + slave), qPrintable(out));
    // Neither group advice nor a successful scan may appear.
    QVERIFY2(!out.contains(QStringLiteral("usermod")), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("Interface found")), qPrintable(out));
}

void TestBusE2E::secondOpenIsBusy()
{
    QTemporaryDir simDir;
    SimProcess sim;
    QVERIFY(sim.start(simDir.path(), {"--bus", "hlx5"}));
    QtSerialLink first, second;
    QString err;
    // The first link keeps the port open for the whole test.
    QVERIFY2(first.open(sim.link, 9600, 1, &err), qPrintable(err));
    // A second open of the same path at the same speed must fail, and its error must say the port
    // is busy.
    QVERIFY(!second.open(sim.link, 9600, 1, &err));
    QVERIFY2(err.contains("busy"), qPrintable(err));
}

namespace {
// A pseudo-terminal pair: the link opens the slave, the test plays the device on the master and
// keeps its own raw slave descriptor open.
struct PtyPair {
    // The master side, which the test writes to as the device; -1 until open() succeeds.
    int master = -1;
    int slave = -1;
    QString slavePath;
    bool open()
    {
        // The master is opened non-blocking, so write() cannot hang on a full buffer; EAGAIN is
        // handled there.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        // grantpt and unlockpt must both succeed before the slave can be opened.
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
        slavePath = QString::fromLocal8Bit(::ptsname(master));
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) return false;
        // Raw mode turns off canonical input, where the EOT byte (0x04) would be taken as
        // end-of-file and never reach the link as data.
        termios t{};
        if (::tcgetattr(slave, &t) != 0) return false;
        ::cfmakeraw(&t);
        // Any failed step returns false; the destructor closes whatever was opened.
        return ::tcsetattr(slave, TCSANOW, &t) == 0;
    }
    // Writes every byte: a short write advances done, EAGAIN retries after the wait, and any other
    // error returns false.
    bool write(const QByteArray &bytes) const
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno != EAGAIN) return false;
            if (n > 0) done += n;
            QTest::qWait(2); // the pty buffer is small: let the link drain it
        }
        return true;
    }
    ~PtyPair()
    {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
};
} // namespace

// A device that sends more than the 4096-byte receive buffer without a line end: the overlong line
// is dropped up to and with its EOT (and reported once), the buffer does not grow, and the next
// line arrives whole.
void TestBusE2E::overlongLinesAreDropped_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<QList<QByteArray>>("lines");
    // A short line ending in EOT that must always arrive whole after the long one.
    const QByteArray ok("\x01.1\x04");
    // 4095 bytes plus EOT make 4096, exactly the buffer size: the line is delivered whole and
    // nothing is dropped.
    QTest::newRow("just fits") << QByteArray(4095, 'A') + '\x04' + ok << 0
                               << QList<QByteArray>{QByteArray(4095, 'A') + '\x04', ok};
    // 4096 bytes plus EOT make 4097, one byte over: all 4097 bytes, EOT included, are dropped and
    // reported once, and only the short line arrives.
    QTest::newRow("one byte over") << QByteArray(4096, 'A') + '\x04' + ok << 4097 << QList<QByteArray>{ok};
    // 1 << 20 is 1,048,576 bytes; together with its EOT that is 1,048,577 dropped bytes, reported
    // in a single signal.
    QTest::newRow("a megabyte") << QByteArray(1 << 20, 'A') + '\x04' + ok << (1 << 20) + 1 << QList<QByteArray>{ok};
}

void TestBusE2E::overlongLinesAreDropped()
{
    QFETCH(QByteArray, before);
    QFETCH(int, dropped);
    QFETCH(QList<QByteArray>, lines);
    PtyPair pty;
    QVERIFY(pty.open());
    QtSerialLink link;
    QString err;
    QVERIFY2(link.open(pty.slavePath, 9600, 1, &err), qPrintable(err));
    QList<QByteArray> got;
    QList<qint64> discarded;
    // The lambdas capture locals by reference; this as the context object ends the connections
    // with the test object.
    connect(&link, &SerialLink::lineReceived, this, [&](const QByteArray &l) { got << l; });
    connect(&link, &SerialLink::lineDiscarded, this, [&](qint64 n) { discarded << n; });
    QVERIFY(pty.write(before));
    // Waits until the final expected line arrives; 10 s covers the megabyte row written in small
    // chunks with 2 ms pauses. On timeout the message gives the line count and the size of the
    // last line.
    QVERIFY2(QTest::qWaitFor([&] { return !got.isEmpty() && got.last() == lines.last(); }, 10000),
             qPrintable(QString("%1 lines, last %2 bytes").arg(got.size()).arg(got.isEmpty() ? 0 : got.last().size())));
    QCOMPARE(got, lines);
    // A dropped count of 0 means lineDiscarded must never be emitted; otherwise it must be emitted
    // exactly once, with that count.
    QCOMPARE(discarded, dropped ? QList<qint64>{dropped} : QList<qint64>{});
}

// Names that cannot stand in the port list are refused at once instead of scanning nothing (and
// waiting for ever) or scanning the last used port instead.
void TestBusE2E::kdrctlRefusesNonPortNames_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("port");
    QTest::newRow("scan offline") << "scan" << "offline";
    QTest::newRow("scan refresh") << "scan" << "refresh";
    // A semicolon separates entries in a port list, so a name containing one is refused.
    QTest::newRow("scan list separator") << "scan" << "ttyS0;ttyS1";
    QTest::newRow("scan blank") << "scan" << "  ";
    QTest::newRow("search offline") << "search" << "offline";
}

void TestBusE2E::kdrctlRefusesNonPortNames()
{
    QFETCH(QString, command);
    QFETCH(QString, port);
    QTemporaryDir dir;
    QProcess ctl;
    ctl.start(qEnvironmentVariable("KDR_TEST_BIN_DIR") + QStringLiteral("/tools/kdrctl/kdrctl"),
              command == "search" ? QStringList{command, "--port", port, "--folder", dir.path()} : QStringList{command, "--port", port});
    QVERIFY(ctl.waitForStarted(5000));
    // If kdrctl does not end within 8 s it is killed, so it cannot outlive the test, and the test
    // then fails.
    const bool ended = ctl.waitForFinished(8000);
    if (!ended) {
        ctl.kill();
        ctl.waitForFinished(2000);
    }
    QVERIFY2(ended, "kdrctl did not end");
    const QString err = QString::fromLocal8Bit(ctl.readAllStandardError());
    // Exit code 2 for a refused argument, unlike code 1 for a port without rights.
    QCOMPARE(ctl.exitCode(), 2);
    QVERIFY2(err.contains(QStringLiteral("is not a port name")), qPrintable(err));
    // No interface search may have started.
    QVERIFY(!QString::fromLocal8Bit(ctl.readAllStandardOutput()).contains("Searching Interface"));
}

QTEST_GUILESS_MAIN(TestBusE2E)
#include "tst_bus_e2e.moc"
