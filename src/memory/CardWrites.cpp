// Writing card slots: the 9600 chain of one slot, the M:BUS group of up to four consecutive slots
// with its echo check, the follow-up after the reset request, and the 9600 read-back of a change.
#include "memory/CardMemory.h"

#include "memory/MemoryLayout.h"
#include "store/Records.h"
#include "store/Workspace.h"

namespace kdr {

using namespace Codec;

namespace {
// The current record's slot ID, 0 when it has none.
qint32 currentId(const CardTable &t)
{
    const int rec = t.current();
    return rec >= 0 ? t.storedValue(rec, CardField::ID).toInt() : 0;
}
} // namespace

// An empty ID or one outside 1..4000 (a foreign data file) has no location: nothing may be sent,
// and the targets of an earlier operation must not be used.
bool CardMemory::prepareLocation(bool (BusEngine::*calc)(qint32, bool))
{
    const int rec = m_ws.cards.current();
    const bool hasId = rec >= 0 && !m_ws.cards.storedValue(rec, CardField::ID).isNull();
    if (!hasId || !(m_e.*calc)(currentId(m_ws.cards), true)) {
        log(QStringLiteral("> ERROR calculating location!"));
        return false;
    }
    return true;
}

bool CardMemory::PrepareCardWriteLocation()
{
    if (!prepareLocation(&BusEngine::CalcCardLocation)) return false;
    op().TargetLocation -= Layout::kReadToWriteOffset; // card-number read code -> write code of slot byte 0
    return true;
}

bool CardMemory::PrepareMBusCardLocation() { return prepareLocation(&BusEngine::CalcMBusCardLocation); }

// A function goes to the reader as one byte: any other text would change the telegram's length or
// put non-hex data on the bus. Refused, nothing is sent and the slot keeps its mark.
bool CardMemory::functionWritable(const QString &function)
{
    if (Layout::isFunctionByte(function)) return true;
    const CardTable &t = m_ws.cards;
    const QString id = m_writing >= 0 && m_writing < t.recordCount() ? t.storedValue(m_writing, CardField::ID).toText() : QString();
    m_writeRefused = true;
    m_refusedWhy = QStringLiteral("its card function '%1' is not a function byte (two hexadecimal digits)").arg(function);
    log(QStringLiteral("> ERROR: Card ID %1 is not written: %2.").arg(id, m_refusedWhy));
    return false;
}

void CardMemory::WriteOneCardToKDR(qint32 cardNo, const QString &cardFunction)
{
    OperationVars &o = op();
    // Delete mode empties slots: a slot that still holds a card keeps its own function.
    const bool emptied = cardNo <= 0 || cardNo >= Layout::kEmptyCard;
    const QString function = Layout::writtenFunction(cardFunction, DeleteMode && emptied);
    m_writing = m_ws.cards.current();
    if (!functionWritable(function)) return;
    const auto parts = Layout::hlxWriteParts(cardNo, function);
    o.WriteData1 = parts[0];
    o.WriteData2 = parts[1];
    o.WriteData3 = parts[2];
    if (!PrepareCardWriteLocation()) {
        m_writeRefused = true;
        m_refusedWhy = QStringLiteral("the slot has no location");
        return;
    }
    m_writeRefused = false;
    o.CurPage = o.TargetPage;
    o.CurSubPage = o.TargetSubPage;
    o.CurLocation = o.TargetLocation;
    o.OperationState = HlxState::InitBusForWrite;
    m_e.InitHLXBUS();
}

// The next marked record after `rec` in slot order; -1 when there is none.
int CardMemory::nextMarkedAfter(int rec) const
{
    const CardTable &t = m_ws.cards;
    for (int r = rec + 1; r < t.recordCount(); ++r)
        if (t.storedValue(r, CardField::IsCardChanged).toBool()) return r;
    return -1;
}

int CardMemory::firstMarked() const { return nextMarkedAfter(-1); }

void CardMemory::WriteMBUSMultiCardsToKDR()
{
    OperationVars &o = op();
    CardTable &t = m_ws.cards;
    o.WriteData1.clear();
    o.OperationState = MBusState::WriteBlock;
    m_group.clear();
    m_writing = t.current();
    auto functionOf = [&t](int r) { return Layout::writtenFunction(t.storedValue(r, CardField::FuncKDR).toText(), false); };
    if (m_writing >= 0 && !functionWritable(functionOf(m_writing))) return;
    if (!PrepareMBusCardLocation()) {
        m_writeRefused = true;
        m_refusedWhy = QStringLiteral("the slot has no location");
        return;
    }
    m_writeRefused = false;
    o.CurLocation = o.TargetLocation;
    // One telegram writes at one location: the group is up to four marked slots in a row. A slot
    // whose function is no byte ends the group; the next group starts with it and is refused.
    int rec = t.current();
    while (rec >= 0 && m_group.size() < 4) {
        const Value card = t.storedValue(rec, CardField::CardNoSaved);
        o.WriteData1 += Layout::mbusSlotRecord(card.toInt(), functionOf(rec));
        m_group << rec;
        const int next = nextMarkedAfter(rec);
        if (next < 0 || t.storedValue(next, CardField::ID).toInt() != t.storedValue(rec, CardField::ID).toInt() + 1 ||
            !Layout::isFunctionByte(functionOf(next)))
            break;
        rec = next;
    }
    if (rec >= 0) t.setCurrent(rec);
    log(QStringLiteral("> Data to write: ") + o.WriteData1);
    m_e.startStep(Step::WriteCard);
}

void CardMemory::mbusWriteVerify(BusEngine &, const QString &line)
{
    OperationVars &o = op();
    const QString echo = Field(line, 30, int(o.WriteData1.size()));
    o.WriteOk = !o.WriteData1.isEmpty() && echo == o.WriteData1;
    if (!o.WriteOk) {
        log(QStringLiteral("> ERROR: Write verify FAILED"));
        if (o.RetryCount < 3) {
            ++o.RetryCount;
            m_e.startStep(Step::WriteCard);
        } else {
            m_e.startStep(Step::Reset);
        }
        return;
    }
    log(QStringLiteral("> Write verify OK"));
    m_e.progressStep();
    o.RetryCount = 0;
    if (o.ActiveCommand != BusCommand::UpdateCards) {
        m_e.startStep(Step::Reset);
        return;
    }
    // The group is in the reader: its marks go.
    journal(m_group, true, {});
    for (int rec : std::as_const(m_group)) m_ws.cards.setValue(rec, CardField::IsCardChanged, Value(false));
    m_written += int(m_group.size());
    m_group.clear();
    const int next = firstMarked();
    if (next >= 0 && !o.AbortRequested) {
        m_ws.cards.setCurrent(next);
        WriteMBUSMultiCardsToKDR();
        if (m_writeRefused) failBatch(m_refusedWhy);
        return;
    }
    m_e.startStep(Step::Reset);
}

void CardMemory::afterReset(BusEngine &)
{
    OperationVars &o = op();
    switch (o.ActiveCommand) {
    case BusCommand::SendParams: afterParameterWrite(o.WriteOk); return;
    case BusCommand::ChangeCard:
    case BusCommand::DelCard: endCardWrite(o.WriteOk); return;
    default: break;
    }
    if (!o.WriteOk) {
        // The reader refused the data until the retries were used up: no follow-up.
        if (o.ActiveCommand == BusCommand::UpdateCards) failBatch(QStringLiteral("the reader refused the data"));
        return;
    }
    DoTableWrite();
}

// TVerifyWrite: read the changed slot back, through the chain of a card read that stops after
// one location.
void CardMemory::verifyWrite(BusEngine &)
{
    OperationVars &o = op();
    log(QStringLiteral("> Verifying write card..."));
    if (!m_e.CalcCardLocation(currentId(m_ws.cards), true)) {
        log(QStringLiteral("> ERROR calculating location!"));
        m_e.endCommand(false);
        return;
    }
    o.CurPage = o.TargetPage;
    o.CurSubPage = o.TargetSubPage;
    o.SubPageSelect = o.TargetSubPage != -1;
    o.CurLocation = o.TargetLocation;
    o.OperationState = HlxState::GetVersion;
    m_e.InitHLXBUS();
}

void CardMemory::verifyAnswer(const QString &line)
{
    OperationVars &o = op();
    const std::optional<QString> card = Layout::cardFromHlxAnswer(line);
    if (!card) {
        log(QStringLiteral("> Received other protocol: ") + line);
        return;
    }
    CardTable &t = m_ws.cards;
    const int rec = t.current();
    if (rec < 0) return;
    const Value saved = t.storedValue(rec, CardField::CardNoSaved);
    o.WriteOk = saved.toText() == *card;
    log(QStringLiteral("> Received CardID(%1): ").arg(t.storedValue(rec, CardField::ID).toInt()) + *card);
    if (o.WriteOk) {
        log(QStringLiteral("> Write verify OK"));
        if (t.storedValue(rec, CardField::IsCardChanged).toBool()) {
            t.setValue(rec, CardField::IsCardChanged, Value(false));
            m_ws.saveCards();
        }
    } else {
        log(QStringLiteral("> ERROR: Write verify FAILED"));
    }
    m_verifying = false;
    o.OperationState = kIdle;
    journalLine(t.storedValue(rec, CardField::ID).toInt(), m_cardEdit.initialCardText, m_cardEdit.cardText, m_cardEdit.functionCode(),
                o.WriteOk, o.WriteOk ? QString() : QStringLiteral("read-back gave %1").arg(*card));
    m_e.endCommand(o.WriteOk);
}

} // namespace kdr
