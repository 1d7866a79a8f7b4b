// "Set parameters": the reader's parameter block kept in the data file while the reader is
// offline, or written into the reader: at 9600 in five rounds of three 2-byte parts, over M:BUS
// as one 32-byte block checked against the interface's echo.
#include "memory/CardMemory.h"

#include "store/Records.h"
#include "store/TableRoutines.h"
#include "store/Workspace.h"

namespace kdr {

using namespace Codec;

namespace {
const int kFreeProtFields[] = {ReaderField::FreeProt1, ReaderField::FreeProt2, ReaderField::FreeProt3, ReaderField::FreeProt4};
} // namespace

Layout::ParameterValues CardMemory::readerParameters() const
{
    Layout::ParameterValues v;
    const int row = m_ws.selectedReaderRow();
    if (row < 0) return v;
    const ReaderList &rl = m_ws.readers;
    // Empty fields (a reader never read) count as 0: the mode groups then show the first choice.
    auto num = [&](int f) { return rl.storedValue(row, f).isNull() ? 0 : rl.storedValue(row, f).toInt(); };
    v.asAdr = qBound(0, num(ReaderField::ASAdr), 63);
    v.relayT = qBound(0, num(ReaderField::RelayT), 30);
    v.rex = qBound(0, num(ReaderField::REX), 3);
    v.rcvOpenDoor = rl.storedValue(row, ReaderField::FuncKDR_RcvOpenDoor).toBool();
    for (int i = 0; i < 4; ++i) v.freeProt[i] = rl.storedValue(row, kFreeProtFields[i]).toText();
    v.masterCard = rl.storedValue(row, ReaderField::MasterCard).toText();
    // A master card read back as "0" is no master card.
    if (v.masterCard == QLatin1String("0")) v.masterCard.clear();
    v.devMode = num(ReaderField::DevMode) == 1 ? 1 : 0;
    v.devModeMsb = num(ReaderField::DevMode_MSB) == 1 ? 1 : 0;
    v.isStandalone = num(ReaderField::IsStandalone) == 1 ? 1 : 0;
    return v;
}

void CardMemory::setReaderParameters(const Layout::ParameterValues &v)
{
    const int row = m_ws.selectedReaderRow();
    if (row < 0) return;
    ReaderList &rl = m_ws.readers;
    rl.setValue(row, ReaderField::ASAdr, Value(v.asAdr));
    rl.setValue(row, ReaderField::RelayT, Value(v.relayT));
    rl.setValue(row, ReaderField::REX, Value(v.rex));
    rl.setValue(row, ReaderField::FuncKDR_RcvOpenDoor, Value(v.rcvOpenDoor));
    for (int i = 0; i < 4; ++i) rl.setValue(row, kFreeProtFields[i], Value(v.freeProt[i]));
    rl.setValue(row, ReaderField::MasterCard, Value(v.masterCard));
    rl.setValue(row, ReaderField::DevMode, Value(v.devMode));
    rl.setValue(row, ReaderField::DevMode_MSB, Value(v.devModeMsb));
    rl.setValue(row, ReaderField::IsStandalone, Value(v.isStandalone));
}

bool CardMemory::btnSendParamsClick(const Layout::ParameterValues &v)
{
    const QString wrong = Layout::checkParameterInput(v);
    if (!wrong.isEmpty()) {
        if (Prompter *p = m_ws.prompter()) p->message(DlgType::Error, wrong);
        return false;
    }
    const int row = m_ws.selectedReaderRow();
    if (row < 0 || m_ws.cards.recordCount() == 0) return false;
    if (!m_ws.selectedReaderOnline()) {
        // Kept in the data file until they are sent from the dialog with the reader online.
        setReaderParameters(v);
        SaveParamsToTable(false);
        SetFieldValue(m_ws.readers, ReaderField::ChangeParam, Value(true));
        m_ws.SaveChangeParamToTable();
        emit paramsPending(true);
        return true;
    }
    if (!m_e.beginCommand(BusCommand::SendParams)) return true; // the log says why; nothing changed
    m_paramsBefore = readerParameters();
    setReaderParameters(v);
    OperationVars &o = op();
    o.ActiveCommand = BusCommand::SendParams;
    o.AbortRequested = false;
    o.WriteOk = false;
    m_paramParts = Layout::parameterParts(v);
    if (m_e.isMBus()) {
        log(QStringLiteral("> Preparing to write parameters..."));
        o.WriteData1 = Layout::encodeParameterBlock(v);
        log(QStringLiteral("> Data to write: ") + o.WriteData1);
        m_e.setProgressMaximum(1);
        o.RetryCount = 0;
        o.CurLocation = 0;
        m_e.startStep(Step::WriteCard);
        return true;
    }
    o.WriteData1 = m_paramParts.at(0);
    o.WriteData2 = m_paramParts.at(1);
    o.WriteData3 = m_paramParts.at(2);
    o.CurPage = FirstPage; // block 0
    o.CurSubPage = -1;
    o.CurLocation = FirstLocation - Layout::kReadToWriteOffset; // 0x8200: parameter byte 0x00
    o.OperationState = HlxState::InitBusForWrite;
    m_e.InitHLXBUS();
    return true;
}

// 9600: after every third part the progress position names the next round.
void CardMemory::nextParameterBlock(BusEngine &)
{
    OperationVars &o = op();
    const int pos = m_e.progressValue();
    if (pos % 3 != 0 || pos + 3 > int(m_paramParts.size())) return;
    o.WriteData1 = m_paramParts.at(pos);
    o.WriteData2 = m_paramParts.at(pos + 1);
    o.WriteData3 = m_paramParts.at(pos + 2);
    const QString what = pos == 12 ? QStringLiteral("master") : QStringLiteral("prot");
    log(QStringLiteral("> Data to write(%1): ").arg(what) + o.WriteData1 + QLatin1Char('|') + o.WriteData2 + QLatin1Char('|') + o.WriteData3);
    o.WritePart = 0;
    m_e.startStep(Step::WriteCard);
}

// The end of a parameter write, after the reset request: only a write the reader took is stored.
void CardMemory::afterParameterWrite(bool ok)
{
    journalLine(0, QString(), QString(), QStringLiteral("parameters"), ok, ok ? QString() : QStringLiteral("the reader did not take them"));
    if (ok) {
        SaveParamsToTable(false);
        SetFieldValue(m_ws.readers, ReaderField::ChangeParam, Value(false));
        m_ws.SaveChangeParamToTable();
        log(QStringLiteral("> Parameters written."));
        emit paramsPending(false);
    } else {
        // The reader row goes back to what the data file holds; the reader may hold part of the
        // new block, so the user is told to write it again.
        setReaderParameters(m_paramsBefore);
        log(QStringLiteral("> ERROR: Writing parameters failed; the data file keeps the parameters it had. "
                           "Send them again, or read them with \"Get parameters\"."));
    }
    m_paramParts.clear();
    m_e.endCommand(ok);
}

} // namespace kdr
