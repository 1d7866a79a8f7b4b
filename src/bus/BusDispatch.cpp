// The receive dispatcher of the bus port: the acknowledge and data tables of both bus kinds and
// the actions they name (retries, the next step, the memory operations' data handlers).
#include "bus/BusEngine.h"

#include "store/Workspace.h"

namespace kdr {

using namespace Codec;

// One row of an acknowledge table: the state, the log lines of a positive and a negative
// acknowledge (nullptr: none, or the action writes it), and what follows.
struct AckRow {
    int state;
    const char *okText;
    const char *failText;
    void (BusEngine::*onOk)();
    void (BusEngine::*onFail)();
};

// One row of a data table: lines that arrive while no acknowledge is awaited.
struct DataRow {
    int state;
    void (BusEngine::*handle)(const QString &line);
};

// The dispatch tables; a friend of the engine so that the rows can name its handlers.
struct BusTables {
    static const AckRow hlxAck[];
    static const AckRow mbusAck[];
    static const DataRow hlxData[];
    static const DataRow mbusData[];
};

// Acknowledges at 9600 baud; positive means the line is "1".
const AckRow BusTables::hlxAck[] = {
    {HlxState::InitBus, "> Response to InitHLXBUS OK!", "> Response to InitHLXBUS Failed!", &BusEngine::ackStartSearch, nullptr},
    {HlxState::SearchDevice, "> Response to SearchDevice OK!", "> Response to SearchDevice Failed!", nullptr, nullptr},
    {HlxState::GetVersion, "> Response to InitHLXBUS OK!", "> Response to InitHLXBUS Failed!", &BusEngine::ackStartVersion, &BusEngine::ackInitRefused},
    {HlxState::SelMemAccess, "> Response to SelMemAccess OK!", "> Response to SelMemAccess Failed!", &BusEngine::ackSelMemReadOk, &BusEngine::ackSelMemReadFailed},
    {HlxState::SelSubPage, "> Response to SelSubPage OK!", "> Response to SelSubPage Failed!", &BusEngine::ackSelSubReadOk, &BusEngine::ackSelSubReadFailed},
    {HlxState::InitBusForWrite, "> Response to InitHLXBUS OK!", nullptr, &BusEngine::ackStartSelMemWrite, &BusEngine::ackInitRefused},
    {HlxState::SelMemAccessWrite, "> Response to SelMemAccess OK!", "> Response to SelMemAccess Failed!", &BusEngine::ackSelMemWriteOk, &BusEngine::ackSelMemWriteFailed},
    {HlxState::SelSubPageWrite, nullptr, "> Response to SelSubPage Failed!", &BusEngine::ackSelSubWriteOk, &BusEngine::ackSelSubWriteFailed},
    {HlxState::WriteData, nullptr, "> Response to WriteData Failed!", &BusEngine::ackWriteDataOk, &BusEngine::ackWriteDataFailed},
};

// Acknowledges over M:BUS; positive means the line contains "(". The write block is handled by
// ackMBusWriteBlock (its name depends on the command).
const AckRow BusTables::mbusAck[] = {
    {MBusState::SearchDevice, "> Response to SearchDevice OK!", "> Response to SearchDevice Failed!", nullptr, nullptr},
    {MBusState::GetParameters, "> Response to GetParameters OK!", "> Response to GetParameters Failed!", nullptr, nullptr},
    {MBusState::GetVersion, "> Response to GetVersion OK!", "> Response to GetVersion Failed!", nullptr, nullptr},
    {MBusState::GetTotalCardNo, "> Response to GetTotalCardNo OK!", "> Response to GetTotalCardNo Failed!", nullptr, nullptr},
    {MBusState::GetCardID, "> Response to GetCardID OK!", "> Response to GetCardID Failed!", nullptr, nullptr},
    {MBusState::ResetDevice, "> Response to Reset request OK!", "> Response to Reset request Failed!", nullptr, nullptr},
};

// Data lines at 9600 baud.
const DataRow BusTables::hlxData[] = {
    {HlxState::SearchDevice, &BusEngine::dataSearchHlx},    // reader found
    {HlxState::GetVersion, &BusEngine::dataVersionHlx},     // software version
    {HlxState::GetCardNo, &BusEngine::dataCardCountHlx},    // written-card count
    {HlxState::ReadData, &BusEngine::dataMemoryHlx},        // memory handlers, by ActiveCommand
};

// Data lines over M:BUS.
const DataRow BusTables::mbusData[] = {
    {MBusState::SearchDevice, &BusEngine::dataSearchMBus},
    {MBusState::GetParameters, &BusEngine::dataMBusParameters},
    {MBusState::GetVersion, &BusEngine::dataVersionMBus},
    {MBusState::GetTotalCardNo, &BusEngine::dataCardCountMBus},
    {MBusState::GetCardID, &BusEngine::dataMBusCardBlock},
    {MBusState::WriteBlock, &BusEngine::dataMBusWriteVerify},
    {MBusState::ResetDevice, &BusEngine::dataMBusResetDone},
};

const auto &kHlxAckTable = BusTables::hlxAck;
const auto &kMBusAckTable = BusTables::mbusAck;
const auto &kHlxDataTable = BusTables::hlxData;
const auto &kMBusDataTable = BusTables::mbusData;
// ---- receive dispatcher ----

void BusEngine::PortDataAvailable(const QByteArray &raw)
{
    stopWatchdog();
    if (m_searchQuiet.isActive()) m_searchQuiet.start();
    const QString line = NormalizeLine(raw);
    try {
        if (isMBus())
            dispatchMBus(line);
        else
            dispatchHlx(StripHlxLead(line));
    } catch (const ConversionError &e) {
        // A field that does not convert ends the handling of this line; the state stays.
        log(QStringLiteral("> ERROR: ") + e.text() + QStringLiteral(" in line: ") + line);
    }
}

void BusEngine::dispatchHlx(const QString &line)
{
    if (op.AwaitAck) {
        const bool positive = IsHlxAckPositive(line);
        const int state = op.OperationState;
        // Cleared after the handler, whatever it did; follow-ups are timers that run later.
        struct ClearAck {
            bool &flag;
            ~ClearAck() { flag = false; }
        } clear{op.AwaitAck};
        for (const AckRow &r : kHlxAckTable) {
            if (r.state != state) continue;
            const char *text = positive ? r.okText : r.failText;
            if (text) log(QString::fromLatin1(text));
            if (auto fn = positive ? r.onOk : r.onFail) (this->*fn)();
            break;
        }
        return;
    }
    for (const DataRow &r : kHlxDataTable)
        if (r.state == op.OperationState) {
            (this->*r.handle)(line);
            return;
        }
}

void BusEngine::dispatchMBus(const QString &line)
{
    if (op.AwaitAck) {
        op.AwaitAck = false;
        if (IsMBusProgressMarker(line)) {
            op.AwaitAck = true;
            return;
        }
        const bool positive = IsMBusAckPositive(line);
        if (op.OperationState == MBusState::WriteBlock) {
            ackMBusWriteBlock(positive);
            return;
        }
        for (const AckRow &r : kMBusAckTable)
            if (r.state == op.OperationState) {
                log(QString::fromLatin1(positive ? r.okText : r.failText));
                return;
            }
        return;
    }
    for (const DataRow &r : kMBusDataTable)
        if (r.state == op.OperationState) {
            (this->*r.handle)(line);
            return;
        }
}

// ---- acknowledge actions ----

void BusEngine::ackStartSearch() { startStep(Step::SearchKDR); }
void BusEngine::ackInitRefused() { chainStopped(ChainStop::InitRefused); }
void BusEngine::ackStartVersion() { startStep(Step::GetVersion); }

void BusEngine::ackSelMemReadOk()
{
    op.RetryCount = 0;
    if (op.SubPageSelect) {
        startStepUnlessAborted(Step::SelSubMemReadDevice);
        return;
    }
    log(op.ActiveCommand == BusCommand::GetParams ? QStringLiteral("> Preparing to get parameters...")
                                                  : QStringLiteral("> Preparing to read KDR cards..."));
    startStepUnlessAborted(Step::ReadCards);
}

void BusEngine::ackSelMemReadFailed()
{
    // A refused select counts as a try also while an abort is pending; only the restart is skipped.
    if (op.RetryCount < 3) {
        ++op.RetryCount;
        startStepUnlessAborted(Step::SelMemReadDevice);
    } else if (!op.AbortRequested) {
        chainStopped(ChainStop::SelectRefused);
    }
}

void BusEngine::ackSelSubReadOk()
{
    op.RetryCount = 0;
    startStepUnlessAborted(Step::ReadCards);
}

void BusEngine::ackSelSubReadFailed()
{
    // A refused select counts as a try also while an abort is pending; only the restart is skipped.
    if (op.RetryCount < 3) {
        ++op.RetryCount;
        startStepUnlessAborted(Step::SelSubMemReadDevice);
    } else if (!op.AbortRequested) {
        chainStopped(ChainStop::SelectRefused);
    }
}

void BusEngine::ackStartSelMemWrite() { startStep(Step::SelMemWriteDevice); }

void BusEngine::ackSelMemWriteOk()
{
    const QString parts = op.WriteData1 + QLatin1Char('|') + op.WriteData2 + QLatin1Char('|') + op.WriteData3;
    if (op.ActiveCommand == BusCommand::SendParams) {
        log(QStringLiteral("> Preparing to write parameters..."));
        setProgressMaximum(15);
    } else {
        log(QStringLiteral("> Preparing to write KDR card..."));
        setProgressMaximum(3);
    }
    log(QStringLiteral("> Data to write(params): ") + parts);
    // The parts are counted from here; a write that stopped early left the count where it was.
    setProgressValue(0);
    op.WritePart = 0;
    op.RetryCount = 0;
    startElapsed(true);
    startStep(op.CurSubPage == -1 ? Step::WriteCard : Step::SelSubMemWriteDevice);
}

void BusEngine::ackSelMemWriteFailed()
{
    if (op.RetryCount < 3) {
        ++op.RetryCount;
        startStep(Step::SelMemWriteDevice);
    } else {
        chainStopped(ChainStop::SelectRefused);
    }
}

void BusEngine::ackSelSubWriteOk()
{
    op.RetryCount = 0;
    log(QStringLiteral("> Response to SelSubPage OK!"));
    log(QStringLiteral("> Preparing to write KDR card..."));
    log(QStringLiteral("> Data to write: ") + op.WriteData1 + QLatin1Char('|') + op.WriteData2 + QLatin1Char('|') + op.WriteData3);
    startStep(Step::WriteCard);
}

void BusEngine::ackSelSubWriteFailed()
{
    if (op.RetryCount < 3) {
        ++op.RetryCount;
        startStep(Step::SelSubMemWriteDevice);
    } else {
        chainStopped(ChainStop::SelectRefused);
    }
}

void BusEngine::ackWriteDataOk()
{
    log(QStringLiteral("> Response to WriteData OK!, Part: %1").arg(op.WritePart));
    op.WriteOk = true;
    ++op.WritePart;
    op.CurLocation += 2;
    progressStep();
    if (op.WritePart <= 2) {
        startStep(Step::WriteCard);
        return;
    }
    // End of a block of three parts: the progress position counts the parts written so far.
    switch (m_pbValue) {
    case 3:
        if (op.ActiveCommand == BusCommand::SendParams) {
            if (m_memory) m_memory->nextParameterBlock(*this);
        } else {
            startStep(Step::Reset);
        }
        break;
    case 6:
    case 9:
    case 12:
        if (m_memory) m_memory->nextParameterBlock(*this);
        break;
    case 15: startStep(Step::Reset); break;
    default: break;
    }
}

void BusEngine::ackWriteDataFailed()
{
    op.WriteOk = false;
    if (op.RetryCount < 3) {
        ++op.RetryCount;
        startStep(Step::WriteCard);
    } else {
        startStep(Step::Reset);
    }
}

void BusEngine::ackMBusWriteBlock(bool positive)
{
    const QString name = op.ActiveCommand == BusCommand::SendParams ? QStringLiteral("WriteParams") : QStringLiteral("WriteCards");
    if (positive) {
        log(QStringLiteral("> Response to ") + name + QStringLiteral(" OK!"));
        return;
    }
    log(QStringLiteral("> Response to ") + name + QStringLiteral(" Failed!"));
    op.WriteOk = false;
    if (op.RetryCount < 3) {
        ++op.RetryCount;
        startStep(Step::WriteCard);
    } else {
        startStep(Step::Reset);
    }
}

// ---- data lines of the memory operations ----

void BusEngine::dataMemoryHlx(const QString &line)
{
    if (m_memory) m_memory->readData(*this, line);
}

void BusEngine::dataMBusParameters(const QString &line)
{
    if (m_memory && op.ActiveCommand == BusCommand::GetParams) m_memory->mbusParameterBlock(*this, line);
}

void BusEngine::dataMBusCardBlock(const QString &line)
{
    if (m_memory && op.ActiveCommand == BusCommand::ReadKDR) m_memory->mbusCardBlock(*this, line);
}

void BusEngine::dataMBusWriteVerify(const QString &line)
{
    if (m_memory) m_memory->mbusWriteVerify(*this, line);
}

void BusEngine::dataMBusResetDone(const QString &)
{
    log(QStringLiteral("> Reset device complete"));
    op.OperationState = kIdle;
}

} // namespace kdr
