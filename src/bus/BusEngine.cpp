// The operation engine: its ports and wiring, the progress and button signals, and the bus command
// that runs now. The step timers and the watchdog are in BusSteps.cpp, the receive dispatcher in
// BusDispatch.cpp, the location calculators in BusLocations.cpp.
#include "bus/BusEngine.h"

#include "store/Records.h"
#include "store/Workspace.h"

#include <QDateTime>
#include <QLocale>

namespace kdr {

namespace {
QString defaultNow()
{
    const QLocale loc = QLocale::system();
    const QDateTime t = QDateTime::currentDateTime();
    // Qt's long time format may carry the time zone name; the log shows the clock time only.
    QString timeFmt = loc.timeFormat(QLocale::LongFormat);
    timeFmt.remove(QLatin1Char('t'));
    return loc.toString(t.date(), QLocale::ShortFormat) + QLatin1Char(' ') + loc.toString(t.time(), timeFmt.trimmed());
}
} // namespace

BusEngine::BusEngine(Workspace &ws, LinkFactory makeLink, QObject *parent)
    : QObject(parent), now(defaultNow), m_ws(ws)
{
    m_scanPort = makeLink(this);
    m_port = makeLink(this);
    m_lister = &BusEngine::systemPortNames;

    connect(m_scanPort, &SerialLink::lineReceived, this, &BusEngine::ScanPortDataAvailable);
    connect(m_port, &SerialLink::lineReceived, this, &BusEngine::PortDataAvailable);
    connect(m_port, &SerialLink::dataSent, this, &BusEngine::PortDataSent);
    for (SerialLink *l : {m_scanPort, m_port})
        connect(l, &SerialLink::lineDiscarded, this, [this](qint64 bytes) {
            log(QStringLiteral("> ERROR: a received line of %1 bytes is longer than the 4096-byte buffer; it was dropped.")
                    .arg(bytes));
        });
    connect(m_scanPort, &SerialLink::portLost, this, [this](const QString &r) { onPortLost(m_scanPort, r); });
    connect(m_port, &SerialLink::portLost, this, [this](const QString &r) { onPortLost(m_port, r); });

    // Precise timers: coarse ones fire up to 5 % early, which would cut the watchdog and the
    // device's answer time short.
    for (QTimer *t : {&m_watchdog, &m_timeOutScan, &m_closePort, &m_filterTimer}) t->setTimerType(Qt::PreciseTimer);
    for (size_t i = 0; i < m_steps.size(); ++i) {
        m_steps[i].setTimerType(Qt::PreciseTimer);
        m_steps[i].setSingleShot(Step(i) != Step::ReadCards);
        connect(&m_steps[i], &QTimer::timeout, this, [this, i] { runStep(Step(i)); });
    }
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &BusEngine::TTimeOUTEndOfTime);

    m_timeOutScan.setInterval(2000);
    connect(&m_timeOutScan, &QTimer::timeout, this, &BusEngine::TTimeOutScanTimer);
    m_closePort.setSingleShot(true);
    connect(&m_closePort, &QTimer::timeout, this, &BusEngine::TClosePortTimer);
    m_filterTimer.setSingleShot(true);
    m_filterTimer.setInterval(600);
    connect(&m_filterTimer, &QTimer::timeout, this, &BusEngine::FilterTimerTimer);
    // Readers answer a search one after the other once the interface has acknowledged it; the
    // bus is not free for a command until they have been quiet for a while.
    m_searchQuiet.setSingleShot(true);
    m_searchQuiet.setInterval(600);
}

BusEngine::~BusEngine() = default;

void BusEngine::log(const QString &line) { m_ws.log.append(line); }

bool BusEngine::busOpen() const { return m_port->isOpen(); }
bool BusEngine::busAt9600() const { return m_port->isOpen() && m_port->baudRate() == 9600; }
bool BusEngine::isMBus() const { return m_port->baudRate() == 28800; }

qint32 BusEngine::currentSerial() const
{
    const int row = m_ws.selectedReaderRow();
    return row >= 0 ? m_ws.readers.storedValue(row, ReaderField::KDRSerial).toInt() : 0;
}

// ---- progress, elapsed time, command buttons ----

void BusEngine::setProgressMaximum(int max)
{
    m_pbMax = max;
    emit progressMaximumChanged(max);
}

void BusEngine::setProgressValue(int value)
{
    m_pbValue = value;
    emit progressValueChanged(value);
}

// One step forward: a Qt progress bar repaints on every value, so no extra nudge is needed.
void BusEngine::progressStep() { setProgressValue(m_pbValue + 1); }

// One count per command: a command made of several writes (a batch) counts on from its start
// instead of starting again with every card, and stops when the command ends.
void BusEngine::startElapsed(bool reset)
{
    if (m_running != BusCommand::None) {
        if (m_elapsedInCommand) reset = false;
        m_elapsedInCommand = true;
    }
    emit elapsedStarted(reset);
}

void BusEngine::stopElapsed()
{
    if (m_running == BusCommand::UpdateCards) return;
    emit elapsedStopped();
}
void BusEngine::setCommandCaption(BusCommand c, const QString &caption) { emit commandCaptionChanged(c, caption); }
void BusEngine::setCommandEnabled(BusCommand c, bool on) { emit commandEnabledChanged(c, on); }

// ---- the running command ----

bool BusEngine::operationRunning() const
{
    if (m_running != BusCommand::None || scanning() || m_watchdog.isActive() || m_filterTimer.isActive() || m_searchQuiet.isActive())
        return true;
    for (const QTimer &t : m_steps)
        if (t.isActive()) return true;
    return false;
}

bool BusEngine::beginCommand(BusCommand c)
{
    if (operationRunning()) {
        log(QStringLiteral("ERROR: Bus operation is still in progress!"));
        return false;
    }
    if (!m_port->isOpen()) {
        log(QStringLiteral("ERROR: The bus port is not open; use \"Check KDR status\" first!"));
        return false;
    }
    m_running = c;
    m_ws.busCommandRunning = true;
    m_elapsedInCommand = false;
    startElapsed(true);
    logPacing();
    return true;
}

void BusEngine::logPacing()
{
    const Settings &st = m_ws.settings;
    if (fastBus())
        log(QStringLiteral("> Bus pacing: fast (next request as soon as the answer is in; %1 ms without one)").arg(st.timeOutRead));
    else
        log(QStringLiteral("> Bus pacing: default (steps %1 ms, reads %2 ms, writes %3 ms)")
                .arg(st.timeOutProtokol).arg(st.timeOutRead).arg(st.timeOutWrite));
}

void BusEngine::endCommand(bool completed)
{
    const BusCommand c = m_running;
    if (c == BusCommand::None) return;
    m_running = BusCommand::None;
    m_ws.busCommandRunning = false;
    emit elapsedStopped();
    emit commandEnded(c, completed);
}

} // namespace kdr
