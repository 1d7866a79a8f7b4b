// The step timers and the requests they send, and the request watchdog (TTimeOUT) that times
// every request waiting for its answer.
#include "bus/BusEngine.h"

#include "store/Workspace.h"

namespace kdr {

using namespace Codec;

namespace {
const QString kResetLine = QStringLiteral("> Reset device");
} // namespace

// ---- step timers ----

bool BusEngine::fastBus() const { return m_ws.settings.fastBus; }

// Default pacing: every step waits its interval. Fast: a step starts from an answer (or an idle
// bus) and only waits the guard time; the read stream's own time-out is set when it sends.
void BusEngine::startStep(Step s)
{
    const Settings &st = m_ws.settings;
    const int interval = fastBus() ? kFastGuardMs
                         : s == Step::ReadCards ? st.timeOutRead
                         : s == Step::WriteCard ? st.timeOutWrite
                                                : st.timeOutProtokol;
    QTimer &t = m_steps[size_t(s)];
    t.setInterval(qMax(0, interval));
    t.start();
}

void BusEngine::streamAnswerHandled()
{
    QTimer &t = m_steps[size_t(Step::ReadCards)];
    if (fastBus() && t.isActive()) t.start(kFastGuardMs);
}

void BusEngine::stopStep(Step s) { m_steps[size_t(s)].stop(); }

void BusEngine::stopSteps()
{
    for (QTimer &t : m_steps) t.stop();
}
bool BusEngine::stepActive(Step s) const { return m_steps[size_t(s)].isActive(); }

void BusEngine::startStepUnlessAborted(Step s)
{
    if (!op.AbortRequested) startStep(s);
}

void BusEngine::runStep(Step s)
{
    if (s != Step::ReadCards) stopStep(s);
    switch (s) {
    case Step::SearchKDR: TSearchKDR(); break;
    case Step::GetVersion: TGetVersion(); break;
    case Step::GetCardNo: TGetCardNo(); break;
    case Step::SelMemReadDevice: TSelMemReadDevice(); break;
    case Step::SelSubMemReadDevice: TSelSubMemReadDevice(); break;
    case Step::ReadCards:
        TReadCards();
        // Fast: one request outstanding; without its answer the stream goes on after the read time-out.
        if (fastBus() && m_steps[size_t(Step::ReadCards)].isActive()) m_steps[size_t(Step::ReadCards)].start(qMax(0, m_ws.settings.timeOutRead));
        break;
    case Step::SelMemWriteDevice: TSelMemWriteDevice(); break;
    case Step::SelSubMemWriteDevice: TSelSubMemWriteDevice(); break;
    case Step::WriteCard: TWriteCard(); break;
    case Step::Reset: TReset(); break;
    case Step::VerifyWrite:
        if (m_memory) m_memory->verifyWrite(*this);
        break;
    case Step::Count: break;
    }
}

void BusEngine::sendRequest(const QByteArray &telegram, bool logSendLine, bool timed)
{
    if (logSendLine) log(QStringLiteral("> ") + now() + QStringLiteral(" Sending: ") + NormalizeLine(telegram));
    if (!m_port->isOpen()) {
        log(QStringLiteral(">> Request not sent: the bus port is closed!"));
        return;
    }
    if (timed) m_watchArmed = true;
    if (!m_port->send(telegram)) log(QStringLiteral(">> Request not sent: the bus port refused it!"));
}

void BusEngine::InitHLXBUS()
{
    op.AwaitAck = true;
    if (isMBus()) {
        log(QStringLiteral("> Initializing M:BUS..."));
        TSearchKDR();
        return;
    }
    log(QStringLiteral("> Initializing HLX:BUS..."));
    sendRequest(MakeHlxTelegram(HlxInitWord, -1, false));
}

void BusEngine::TSearchKDR()
{
    op.OperationState = HlxState::SearchDevice; // the same value over M:BUS
    op.AwaitAck = true;
    m_searchQuiet.start();
    if (isMBus()) {
        log(QStringLiteral("> Searching KDR on M:BUS..."));
        sendRequest(MakeMBusTelegram(0, MBusSearchData));
    } else {
        log(QStringLiteral("> Searching KDR on HLX:BUS..."));
        sendRequest(MakeHlxTelegram(HlxSearchWord, -1, false));
    }
}

// A request about the selected reader: over M:BUS acknowledged before its data line, at 9600 the
// data line is the answer.
void BusEngine::sendReaderQuery(const ReaderQuery &q)
{
    log(q.logLine);
    const bool mbus = isMBus();
    op.OperationState = mbus ? q.mbusState : q.hlxState;
    op.AwaitAck = mbus;
    sendRequest(mbus ? MakeMBusTelegram(currentSerial(), q.mbusData)
                     : MakeHlxSerialTelegram(currentSerial(), q.hlxGroup, q.hlxCode));
}

void BusEngine::TGetVersion()
{
    sendReaderQuery({QStringLiteral("> Requesting software version"), MBusState::GetVersion, MBusVersionData,
                     HlxState::GetVersion, QStringLiteral("5"), QStringLiteral("C0")});
}

void BusEngine::TGetCardNo()
{
    sendReaderQuery({QStringLiteral("> Requesting total card number writed"), MBusState::GetTotalCardNo, MBusCardCountData,
                     HlxState::GetCardNo, QStringLiteral("6"), QStringLiteral("C8")});
}

void BusEngine::TSelMemReadDevice()
{
    if (isMBus()) {
        // Over M:BUS only the parameter read selects memory: it reads block 0 whole.
        if (op.ActiveCommand != BusCommand::GetParams) return;
        op.OperationState = MBusState::GetParameters;
        op.AwaitAck = true;
        sendRequest(MakeMBusReadTelegram(currentSerial(), 0));
        return;
    }
    if (m_memory) m_memory->prepareSelMemRead(*this);
    sendPageSelect(HlxState::SelMemAccess);
}

void BusEngine::TSelSubMemReadDevice() { sendSubPageSelect(HlxState::SelSubPage); }

// 9600: the page select (carrying the reader's serial) and the subpage select, for reading and
// writing alike; only the state they leave for the acknowledge differs.
void BusEngine::sendPageSelect(int state)
{
    op.OperationState = state;
    op.AwaitAck = true;
    log(QStringLiteral("> Selecting KDR for mem access, Page %1...").arg(op.CurPage - FirstPage));
    sendRequest(MakeHlxTelegram(op.CurPage, currentSerial(), true));
}

void BusEngine::sendSubPageSelect(int state)
{
    op.OperationState = state;
    op.AwaitAck = true;
    log(QStringLiteral("> Selecting SubPage %1...").arg(op.CurSubPage - FirstSubPage));
    sendRequest(MakeHlxTelegram(op.CurSubPage, -1, false));
}

void BusEngine::TReadCards()
{
    if (op.AbortRequested) {
        stopStep(Step::ReadCards);
        return;
    }
    op.OperationState = HlxState::ReadData; // 5 at both speeds
    if (isMBus()) {
        op.AwaitAck = true;
        log(QStringLiteral("> EEPROM Location: ") + Hex(op.CurLocation, 4));
        sendRequest(MakeMBusReadTelegram(currentSerial(), op.CurLocation), false);
    } else {
        log(QStringLiteral("> EEPROM Location: ") + Hex(op.CurLocation));
        sendRequest(MakeHlxTelegram(op.CurLocation, -1, false), false);
    }
    if (m_memory)
        m_memory->afterReadRequest(*this);
    else
        stopStep(Step::ReadCards); // nobody advances the location: never repeat the same request
}

void BusEngine::TSelMemWriteDevice() { sendPageSelect(HlxState::SelMemAccessWrite); }

void BusEngine::TSelSubMemWriteDevice() { sendSubPageSelect(HlxState::SelSubPageWrite); }

void BusEngine::TWriteCard()
{
    const bool params = op.ActiveCommand == BusCommand::SendParams;
    log((params ? QStringLiteral("> Location to write params: ") : QStringLiteral("> Location to write card ID: "))
        + Hex(op.CurLocation));
    op.AwaitAck = true;
    if (isMBus()) {
        op.OperationState = MBusState::WriteBlock;
        sendRequest(MakeMBusWriteTelegram(currentSerial(), op.CurLocation, op.WriteData1));
    } else {
        op.OperationState = HlxState::WriteData;
        const QString &part = op.WritePart == 0 ? op.WriteData1 : op.WritePart == 1 ? op.WriteData2 : op.WriteData3;
        sendRequest(MakeHlxSerialTelegram(op.CurLocation, QString(), part));
    }
}

// The reset ends a write: nothing waits for its answer (none at 9600; over M:BUS it comes after the
// command has ended), so it is not timed. The follow-up may start the next card's chain at once,
// and that chain's requests are timed like any other.
void BusEngine::TReset()
{
    log(kResetLine);
    stopRequestWatchdog();
    if (isMBus()) {
        op.OperationState = MBusState::ResetDevice;
        op.AwaitAck = true;
        sendRequest(MakeMBusTelegram(currentSerial(), MBusResetData), true, false);
    } else {
        // No answer is expected at 9600; whatever comes is ignored.
        op.OperationState = HlxState::ResetDevice;
        sendRequest(MakeHlxTelegram(HlxResetWord, -1, false), true, false);
    }
    setProgressValue(0);
    stopElapsed();
    if (m_memory) m_memory->afterReset(*this);
}

// ---- request watchdog (TTimeOUT) ----

void BusEngine::PortDataSent()
{
    if (m_watchArmed) startWatchdog();
}

// A running watchdog keeps its start: requests sent while it runs (the read stream) do not
// push the time-out further away. Every stop also clears it.
void BusEngine::startWatchdog()
{
    if (m_watchdog.isActive()) return;
    m_watchdog.start(m_watchdogMs);
}

void BusEngine::stopWatchdog() { m_watchdog.stop(); }

void BusEngine::stopRequestWatchdog()
{
    m_watchArmed = false;
    stopWatchdog();
}

void BusEngine::TTimeOUTEndOfTime()
{
    const QStringList &lines = m_ws.log.lines();
    if (lines.isEmpty() || lines.last() != kResetLine) log(QStringLiteral(">> Request timed out!"));
    stopWatchdog();
    chainStopped(ChainStop::TimedOut);
}

void BusEngine::chainStopped(ChainStop why)
{
    if (m_memory && m_running != BusCommand::None) m_memory->chainStopped(*this, why);
}

} // namespace kdr
