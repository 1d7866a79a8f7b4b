// "Change(Add) card", "Set function(s)" and "Delete card(s)". With the reader ONLINE a change or
// a single delete goes to the reader at once and the table follows only once the reader took it;
// otherwise the table changes at once and the slot is marked for the next "Update cards".
#include "store/CodePage.h"
#include "memory/CardMemory.h"

#include "store/Records.h"
#include "store/Workspace.h"

namespace kdr {

using namespace Codec;

namespace {
const QString kInvalidCard = QStringLiteral("You must enter valid card number!");
const QString kCardExists = QStringLiteral("Card number already exists!");
} // namespace

bool CardMemory::confirm(const QString &question)
{
    Prompter *p = m_ws.prompter();
    return p && p->message(DlgType::Warning, question, {Btn::Ok, Btn::Cancel}) == Btn::Ok;
}

bool CardMemory::fillCardForm(CardForm &f) const
{
    const CardTable &t = m_ws.cards;
    const int rec = t.current();
    if (rec < 0) return false;
    f.online = m_ws.selectedReaderOnline();
    f.record = rec;
    f.id = t.storedValue(rec, CardField::ID).toInt();
    f.cardText = t.storedValue(rec, CardField::CardNoSaved).toText();
    f.userText = t.storedValue(rec, CardField::CardHolder).toText();
    f.initialCardText = f.cardText;
    f.existing.clear();
    for (int r = 0; r < t.recordCount(); ++r) {
        const Value v = t.storedValue(r, CardField::CardNoSaved);
        if (!v.isNull()) f.existing.insert(v.toText());
    }
    const FuncCode code = ParseFuncKDR(t.storedValue(rec, CardField::FuncKDR).toText());
    f.initialR = code.r;
    f.initialFunction = code.number;
    if (f.fixFunctions) {
        f.changed = f.r != f.initialR || f.function != f.initialFunction;
    } else {
        f.r = code.r;
        f.function = code.number;
        f.changed = false;
    }
    return true;
}

CardMemory::FormResult CardMemory::changeCardOk(CardForm &f)
{
    Prompter *p = m_ws.prompter();
    CardTable &t = m_ws.cards;
    const std::optional<qint32> cardNo = CardForm::validCardNumber(f.cardText);
    if (!cardNo) {
        if (p) p->message(DlgType::Error, kInvalidCard);
        return FormResult::Stay;
    }
    if (const QString why = unstorableMessage(f.userText); !why.isEmpty()) {
        if (p) p->message(DlgType::Error, why);
        return FormResult::Stay;
    }
    if (f.record < 0 || f.record >= t.recordCount()) return FormResult::Close;
    const bool duplicate = f.cardText != f.initialCardText && f.existing.contains(f.cardText);
    if (!f.online) {
        if (duplicate) {
            if (p) p->message(DlgType::Error, kCardExists);
            return FormResult::Stay;
        }
        storeCardForm(f, f.record);
        if (!f.autoAddNext) return FormResult::Close;
        if (f.record + 1 >= t.recordCount()) return FormResult::Close; // the last slot: no next record
        t.setCurrent(f.record + 1);
        fillCardForm(f);
        return FormResult::Refilled;
    }
    op().AbortRequested = false;
    // A marked card is written whatever the form says, so that the reader gets what the table holds.
    if (!t.storedValue(f.record, CardField::IsCardChanged).toBool()) {
        if (f.cardText == f.initialCardText && f.r == f.initialR && f.function == f.initialFunction) {
            storeCardForm(f, f.record); // the person may have changed; nothing goes to the reader
            return FormResult::Close;
        }
        if (duplicate) {
            if (p) p->message(DlgType::Error, kCardExists);
            return FormResult::Stay;
        }
    }
    m_cardEdit = f;
    startCardWrite(BusCommand::ChangeCard, f.record, *cardNo, f.functionCode());
    return FormResult::Close;
}

CardMemory::FormResult CardMemory::changeCardEnter(CardForm &f)
{
    const FormResult r = changeCardOk(f);
    f.editCardText(QString());
    return r;
}

void CardMemory::storeCardForm(const CardForm &f, int rec)
{
    CardTable &t = m_ws.cards;
    if (rec < 0 || rec >= t.recordCount()) return;
    if (!t.storedValue(rec, CardField::IsCardChanged).toBool())
        t.setValue(rec, CardField::IsCardChanged, Value(!m_ws.selectedReaderOnline() && f.changed));
    const std::optional<qint32> card = CardForm::validCardNumber(f.cardText);
    t.setValue(rec, CardField::CardNoSaved, card ? Value(*card) : Value::null());
    t.setValue(rec, CardField::CardHolder, f.userText.isEmpty() ? Value::null() : Value(f.userText));
    t.setValue(rec, CardField::FuncKDR, Value(f.functionCode()));
    m_ws.saveCards();
    emit savedCardsChanged();
}

void CardMemory::clearCard(int rec)
{
    CardTable &t = m_ws.cards;
    if (rec < 0 || rec >= t.recordCount()) return;
    t.setValue(rec, CardField::IsCardChanged, Value(!m_ws.selectedReaderOnline()));
    for (int f : {CardField::CardNoSaved, CardField::CardNoRead, CardField::CardHolder, CardField::FuncKDR}) t.setValue(rec, f, Value::null());
    m_ws.saveCards();
    emit savedCardsChanged();
}

// Starts the write of one slot: the changed card, or FF for a delete. False when nothing was sent.
bool CardMemory::startCardWrite(BusCommand c, int rec, qint32 cardNo, const QString &function)
{
    if (!m_e.beginCommand(c)) return false; // the log says why; the table is unchanged
    OperationVars &o = op();
    o.ActiveCommand = c;
    o.AbortRequested = false;
    o.WriteOk = false;
    m_verifying = false;
    m_ws.cards.setCurrent(rec);
    m_writing = rec;
    const bool del = c == BusCommand::DelCard;
    m_deletedCard = m_ws.cards.storedValue(rec, CardField::CardNoSaved).toText();
    bool located = false;
    if (!del && !functionWritable(function)) {
        located = false; // logged; nothing is sent
    } else if (m_e.isMBus()) {
        located = PrepareMBusCardLocation();
        if (located) {
            o.CurLocation = o.TargetLocation;
            o.WriteData1 = del ? QStringLiteral("FFFFFFFFFFFFFFFF") : Layout::mbusSlotRecord(cardNo, function);
            log(QStringLiteral("> Data to write: ") + o.WriteData1);
            m_e.setProgressMaximum(1);
            m_e.startStep(Step::WriteCard);
        }
    } else if (!del) {
        WriteOneCardToKDR(cardNo, function);
        located = !m_writeRefused;
    } else {
        o.WriteData1 = o.WriteData2 = o.WriteData3 = QStringLiteral("FFFF");
        located = PrepareCardWriteLocation();
        if (located) {
            o.CurPage = o.TargetPage;
            o.CurSubPage = o.TargetSubPage;
            o.CurLocation = o.TargetLocation;
            o.OperationState = HlxState::InitBusForWrite;
            m_e.InitHLXBUS();
        }
    }
    m_writeRefused = !located;
    if (!located) endCardWrite(false);
    return located;
}

// After the reset request of a change or a single delete, or when its chain stopped.
void CardMemory::endCardWrite(bool ok)
{
    OperationVars &o = op();
    const CardTable &t = m_ws.cards;
    const bool del = o.ActiveCommand == BusCommand::DelCard;
    const QString id = m_writing >= 0 && m_writing < t.recordCount() ? t.storedValue(m_writing, CardField::ID).toText() : QString();
    if (m_verifying) {
        // The table already holds the change; only its read-back did not come.
        m_verifying = false;
        journalLine(id.toInt(), m_cardEdit.initialCardText, m_cardEdit.cardText, m_cardEdit.functionCode(), false,
                    QStringLiteral("the read-back did not complete"));
        log(QStringLiteral("> ERROR: The read-back of card ID %1 did not complete.").arg(id));
        m_e.endCommand(false);
        return;
    }
    // A delete or an M:BUS change ends here; a 9600 change once its read-back is in.
    // Nothing was sent when the slot had no location: no write attempt.
    if (!m_writeRefused && del)
        journalLine(id.toInt(), m_deletedCard, QString(), QStringLiteral("FF"), ok, ok ? QString() : QStringLiteral("the reader did not take it"));
    else if (!m_writeRefused && (!ok || m_e.isMBus()))
        journalLine(id.toInt(), m_cardEdit.initialCardText, m_cardEdit.cardText, m_cardEdit.functionCode(), ok,
                    ok ? QString() : QStringLiteral("the reader did not take it"));
    if (!ok) {
        log(QStringLiteral("> ERROR: %1 card ID %2 failed; the card table is unchanged.")
                .arg(del ? QStringLiteral("Deleting") : QStringLiteral("Writing"), id.isEmpty() ? QStringLiteral("(none)") : id));
        m_e.endCommand(false);
        return;
    }
    DoTableWrite();
    if (!del && !m_e.isMBus()) {
        m_verifying = true;
        m_e.startStep(Step::VerifyWrite);
        return;
    }
    m_e.endCommand(true);
}

bool CardMemory::btnChangeFunctionClick(const QList<int> &selectedRecords, const std::function<std::optional<QString>()> &ask)
{
    CardTable &t = m_ws.cards;
    if (t.recordCount() == 0) return true;
    if (selectedRecords.size() <= 1) {
        if (Prompter *p = m_ws.prompter())
            p->message(DlgType::Information, QStringLiteral("You must select more than one record!\r\nStandard dialog for one card will now open."));
        return false;
    }
    if (refusedDuringBatch()) return true;
    const std::optional<QString> code = ask ? ask() : std::nullopt;
    if (!code) return true;
    {
        TableWalk walk(t);
        for (int rec : selectedRecords) {
            if (rec < 0 || rec >= t.recordCount()) continue;
            const Value card = t.storedValue(rec, CardField::CardNoSaved);
            if (card.isNull() || card.toInt() == 0) continue;
            t.setValue(rec, CardField::FuncKDR, Value(*code));
            t.setValue(rec, CardField::IsCardChanged, Value(true));
        }
        m_ws.saveCards();
    }
    updateMarkedIfOnline(int(selectedRecords.size()));
    return true;
}

void CardMemory::btnDelCardClick(const QList<int> &selectedRecords)
{
    CardTable &t = m_ws.cards;
    if (t.recordCount() == 0) return;
    if (selectedRecords.size() <= 1) {
        const int rec = t.current();
        if (rec < 0) return;
        if (!confirm(QStringLiteral("Do you want to delete card number: %1?").arg(t.storedValue(rec, CardField::CardNoSaved).toText()))) return;
        if (!m_ws.selectedReaderOnline()) {
            clearCard(rec);
            return;
        }
        startCardWrite(BusCommand::DelCard, rec, 0, QString());
        return;
    }
    if (refusedDuringBatch()) return;
    if (!confirm(QStringLiteral("Do you want to delete ALL selected cards?"))) return;
    // The update batch writes the emptied slots with function FF while this is set.
    DeleteMode = true;
    {
        TableWalk walk(t);
        for (int rec : selectedRecords) {
            if (rec < 0 || rec >= t.recordCount()) continue;
            t.setValue(rec, CardField::IsCardChanged, Value(true));
            for (int f : {CardField::CardNoSaved, CardField::CardNoRead, CardField::CardHolder, CardField::FuncKDR}) t.setValue(rec, f, Value::null());
        }
        m_ws.saveCards();
    }
    emit savedCardsChanged();
    updateMarkedIfOnline(int(selectedRecords.size()));
}

bool CardMemory::deleteSlotNow(int rec)
{
    if (rec < 0 || rec >= m_ws.cards.recordCount() || !m_ws.selectedReaderOnline()) return false;
    return startCardWrite(BusCommand::DelCard, rec, 0, QString());
}

// A running batch unmarks each card it has written: a mark set meanwhile on that card would be
// lost, and the reader would keep the old value. The commands that mark several cards wait.
bool CardMemory::refusedDuringBatch()
{
    if (!m_batch) return false;
    log(QStringLiteral("ERROR: Bus operation is still in progress!"));
    return true;
}

// "Update cards" for the cards just marked; while another bus command runs they wait for the
// next "Update cards".
void CardMemory::updateMarkedIfOnline(int selectedRowCount)
{
    if (!m_ws.selectedReaderOnline()) return;
    if (m_e.operationRunning()) {
        log(QStringLiteral("> The marked cards are written by the next \"Update cards\"."));
        return;
    }
    btnUpdateCardsClick(selectedRowCount);
}

} // namespace kdr
