/*
 * Runs the bus commands of kdrctl on a local Qt event loop. The constructor builds a workspace on
 * a path in the chosen folder and an engine whose serial links are traced when the trace is open.
 * It also records each commandEnded signal in m_ended and m_completed. selectReader loads a
 * reader's card table, and selectPort, runScan and searchFor bring up the bus. run then starts a
 * command and polls until the engine reports that it ended.
 */
#include "BusSession.h"

#include "Command.h"
#include "Output.h"

#include "bus/BusTrace.h"
#include "bus/QtSerialLink.h"
#include "store/Records.h"
#include "store/VtdFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>


using namespace kdr;

namespace kdrctl {

namespace {
// An error of the running command: on stderr and in its --json document.
void report(const QString &text)
{
    // Inside a running command the error goes to its context instead of straight to stderr.
    if (Context *c = current()) {
        c->fail(text);
        return;
    }
    err() << "kdrctl: " << text << "\n";
    err().flush();
}

QString programIn(const QString &folder)
{
    // Without a folder, the path lies beside the kdrctl executable.
    if (folder.isEmpty()) return QCoreApplication::applicationDirPath() + QStringLiteral("/KDR02.x64");
    return QDir(folder).absoluteFilePath(QStringLiteral("KDR02.x64"));
}
} // namespace

Btn FlagPrompter::message(DlgType, const QString &text, const BtnSet &buttons, const QStringList &captions)
{
    // The first offered button is the default, or Ok when none is offered. Without --yes, Cancel
    // wins whenever it is offered: {Yes, No, Cancel} gives Cancel, or Yes with --yes.
    Btn answer = buttons.isEmpty() ? Btn::Ok : buttons.first();
    const bool cancellable = buttons.contains(Btn::Cancel);
    if (cancellable && !m_yes) answer = Btn::Cancel;
    QString shown;
    // The answer is named only when there was a choice, without its & marks, falling back to
    // "Cancel" or "OK" when no caption matches.
    if (buttons.size() > 1) {
        const int i = int(buttons.indexOf(answer));
        shown = i >= 0 && i < captions.size() ? QString(captions.at(i)).remove(QLatin1Char('&'))
                                               : answer == Btn::Cancel ? QStringLiteral("Cancel") : QStringLiteral("OK");
        shown = QStringLiteral(" -> ") + shown;
    }
    err() << "kdrctl: " << text << shown << "\n";
    err().flush();
    if (onMessage) onMessage(text);
    return answer;
}

// Every text prompt is shown on stderr and treated as cancelled.
std::optional<QString> FlagPrompter::inputText(const QString &, const QString &prompt, const QString &)
{
    err() << "kdrctl: " << prompt << " -> Cancel\n";
    err().flush();
    return std::nullopt;
}

bool checkPortName(const QString &port)
{
    // The name goes into the port list as an entry of its own: the list's fixed entries, a ";"
    // (the separator of the extra ports) or blanks around it would make it some other entry.
    if (!BusEngine::isPortEntry(port) || port.trimmed() != port || port.contains(QLatin1Char(';'))) {
        const QString text = QStringLiteral("\"%1\" is not a port name").arg(port);
        if (Context *c = current()) c->usageError(text);
        else report(text);
        return false;
    }
    return true;
}

BusSession::BusSession(const QString &folder, bool yes)
    : ws(programIn(folder)), prompter(yes), engine(ws, [](QObject *p) -> SerialLink * {
          if (!trace().isOpen()) return new QtSerialLink(p);
          return new TracingLink(new QtSerialLink, &trace(), p);
      }), memory(ws, engine)
{
    ws.setPrompter(&prompter);
    ws.settings.load(ws.settingsPath());
    // --folder names the active folder itself; without it the settings choose the subfolder.
    ws.setActiveSubfolder(folder.isEmpty() ? ws.settings.vtdFolderPath : QString());
    // Each log line goes both to kdrctl's log output and into the trace.
    QObject::connect(&ws.log, &Log::lineAppended, [](const QString &line) {
        logLine(line);
        trace().logLine(line);
    });

    // These flags are run()'s only signal that the command ended and whether it completed.
    QObject::connect(&engine, &BusEngine::commandEnded, [this](BusCommand, bool completed) {
        m_ended = true;
        m_completed = completed;
    });
}

void BusSession::loadReaders()
{
    const QDir active(ws.activeFolderPath());
    for (const QString &name : active.entryList({QStringLiteral("*.vtd")}, QDir::Files, QDir::Name)) {
        CardTable t;
        // An unreadable file is skipped with a note, so it does not stop the rest of the list.
        if (!readVtdFile(active.filePath(name), t, 1).ok) {
            err() << "kdrctl: skipped unreadable data file " << name << "\n";
            err().flush();
            continue;
        }
        ws.readers.appendFromCardTable(name, t);
    }
    // The first reader becomes current when any file was listed.
    if (ws.readers.recordCount() > 0) ws.readers.setCurrent(0);
}

bool BusSession::selectReader(const QString &reader)
{
    // "R1" and "R1.vtd" both name R1.vtd, and an existing extension is kept in any case.
    const QString file = reader.endsWith(QLatin1String(".vtd"), Qt::CaseInsensitive) ? reader : reader + QStringLiteral(".vtd");
    if (ws.readers.recordCount() == 0) loadReaders();
    const int row = ws.readers.findFile(file);
    if (row < 0) {
        report(QStringLiteral("there is no reader data file %1 in %2").arg(file, ws.activeFolderPath()));
        return false;
    }
    ws.readers.setCurrent(row);
    ws.setReaderFileName(file);
    const VtdReadResult r = readVtdFile(ws.readerFilePath(), ws.cards);
    // A readable file with no cards also fails, and the card table is cleared so nothing
    // half-loaded stays selected.
    if (!r.ok || ws.cards.recordCount() == 0) {
        report(QStringLiteral("cannot read %1: %2").arg(ws.readerFilePath(), r.error));
        ws.cards.clear();
        return false;
    }
    return true;
}

bool BusSession::selectPort(const QString &port)
{
    const QString extra = ws.settings.extraPorts;
    // The port is appended to the extra ports so the drop-down lists it: extra "COM7" and port
    // "COM9" give "COM7;COM9".
    ws.settings.extraPorts = extra.isEmpty() ? port : extra + QLatin1Char(';') + port;
    engine.cbPortDropDown();
    engine.cbPortSelect(port);
    // True only when the engine actually selected that entry.
    return engine.selectedPort() == port;
}

bool BusSession::runScan()
{
    engine.btnScanPortClick();
    if (!engine.scanning()) return false; // refused before it began: nothing to wait for
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // The scan has ended once its button is enabled again and the engine no longer scans.
        if (engine.scanPortEnabled() && !engine.scanning()) loop.quit();
    });
    poll.start(20);
    loop.exec();
    return engine.interfaceFound();
}

bool BusSession::searchFor(const QString &reader)
{
    // The row is taken before the search, so the status read afterwards is that of the reader
    // selected when it began.
    const int row = ws.selectedReaderRow();
    engine.btnFindKDRClick();
    if (!engine.busOpen()) return false;
    // The search has settled once nothing is pending and its online filter has run.
    QEventLoop loop;
    QTimer poll, limit;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!engine.operationRunning()) loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(50);
    // After 8 s the status is read as it stands.
    limit.start(8000);
    loop.exec();
    // A missing selection (row -1) counts as not answering.
    const bool online = row >= 0 && ws.readers.storedValue(row, ReaderField::Status).toText() == kStatusOnline;
    if (!online) report(QStringLiteral("reader %1 did not answer on the bus").arg(reader));
    return online;
}

bool BusSession::run(const std::function<void()> &start, const std::function<void()> &abort)
{
    // Resetting here keeps an earlier command's signal from ending this wait.
    m_ended = false;
    m_completed = false;
    m_clock.start();
    struct ProgressEnd {
        ~ProgressEnd() { output::endProgress(); }
    } progressEnd;
    start();
    // When start() was refused or already finished, only the flags that commandEnded set during
    // start() decide.
    if (engine.runningCommand() == BusCommand::None) return m_ended && m_completed;
    QEventLoop loop;
    QTimer poll;
    bool aborted = false;
    const QMetaObject::Connection waiting = QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (m_ended && engine.runningCommand() == BusCommand::None) {
            loop.quit();
            return;
        }
        const auto [done, total] = progressSource ? progressSource() : std::pair<int, int>(engine.progressValue(), engine.progressMaximum());
        output::progress(done, total, m_clock.elapsed());
        // abort is called once, and the loop keeps waiting for the command to end.
        if (interrupted() && !aborted) {
            aborted = true;
            output::endProgress();
            err() << "kdrctl: interrupted, aborting\n";
            err().flush();
            if (abort) abort();
        }
    });
    poll.start(20);
    loop.exec();
    // An M:BUS write ends with the reset request; its acknowledge and data line come after the
    // command has ended. They are taken in here, or the next kdrctl run on the port would read
    // them as answers to its own scan.
    QObject::disconnect(waiting);
    // The same poll timer and loop are reused, and the 2 s single-shot limit ends the wait even if
    // the reset state never leaves.
    if (engine.isMBus() && engine.op.OperationState == MBusState::ResetDevice) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (engine.op.OperationState != MBusState::ResetDevice) loop.quit();
        });
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(2000);
        loop.exec();
    }
    return m_completed;
}

void BusSession::wait(int ms)
{
    QEventLoop loop;
    // The wait ends after ms, or at the first 50 ms poll that sees an interrupt.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (interrupted()) loop.quit();
    });
    poll.start(50);
    loop.exec();
}

// 0 before any run().
qint64 BusSession::elapsedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }

kdr::BusTrace &trace()
{
    // One trace for the whole process, created on first use.
    static kdr::BusTrace t;
    return t;
}

} // namespace kdrctl
