// Marking cards for update and "Update cards": every marked slot is written, and unmarked only
// once the reader confirmed it.
#include "memory/CardMemory.h"

#include "store/Records.h"
#include "store/Workspace.h"
#include "store/WriteJournal.h"

namespace kdr {

using namespace Codec;

namespace {
const QString kUpdateCaption = QStringLiteral("Update cards");
const QStringList kAllCaptions = {QStringLiteral("ALL cards"), QStringLiteral("with CardNo"), QStringLiteral("Exit")};
} // namespace

bool CardMemory::SetChangeCards(const QList<int> &selectedRecords, bool value)
{
    CardTable &t = m_ws.cards;
    if (t.recordCount() == 0 || selectedRecords.isEmpty()) return false;
    for (int rec : selectedRecords) {
        if (rec < 0 || rec >= t.recordCount()) continue;
        if (!t.storedValue(rec, CardField::CardNoSaved).isNull()) t.setValue(rec, CardField::IsCardChanged, Value(value));
        t.setCurrent(rec);
    }
    return m_ws.saveCards();
}

bool CardMemory::SetALLChangeCards(bool value, bool forced)
{
    return m_ws.setAllChangeCards(value, forced);
}

// "ALL cards" marks (or unmarks) every slot, "with CardNo" only the slots with a saved card.
void CardMemory::askAllChangeCards(bool value)
{
    Prompter *p = m_ws.prompter();
    if (!p || m_ws.cards.recordCount() == 0) return;
    const QString question = value ? QStringLiteral("Select ALL cards to update?") : QStringLiteral("Deselect ALL cards to update?");
    const Btn b = p->message(DlgType::Confirmation, question, {Btn::Yes, Btn::No, Btn::Cancel}, kAllCaptions);
    if (b == Btn::Yes) SetALLChangeCards(value, true);
    else if (b == Btn::No) SetALLChangeCards(value, false);
}

void CardMemory::WriteALLcards1Click() { askAllChangeCards(true); }
void CardMemory::UnSetwriteALLcards1Click() { askAllChangeCards(false); }

void CardMemory::setMarkedFilter(bool on)
{
    CardTable &t = m_ws.cards;
    if (on) {
        t.setFilter([](const Table &tt, int rec) { return tt.storedValue(rec, CardField::IsCardChanged).toBool(); });
        t.setFiltered(true);
    } else {
        t.setFiltered(false);
        t.setFilter({});
    }
}

void CardMemory::btnUpdateCardsClick(int selectedRowCount)
{
    OperationVars &o = op();
    if (m_batch) { // the caption reads "Abort": the card in progress finishes, then the batch ends
        o.AbortRequested = true;
        if (selectedRowCount > 1) emit clearCardSelectionRequested();
        m_e.setCommandCaption(BusCommand::UpdateCards, kUpdateCaption);
        m_e.setCommandEnabled(BusCommand::UpdateCards, false);
        return;
    }
    if (m_e.operationRunning()) {
        log(QStringLiteral("ERROR: Bus operation is still in progress!"));
        return;
    }
    setMarkedFilter(true);
    const int first = firstMarked();
    if (first < 0) {
        setMarkedFilter(false);
        if (Prompter *p = m_ws.prompter()) p->message(DlgType::Error, QStringLiteral("No cards to update!"));
        return;
    }
    if (!confirmLongBatch(int(m_ws.cards.visibleRecords().size()))) {
        setMarkedFilter(false);
        return;
    }
    if (!m_e.beginCommand(BusCommand::UpdateCards)) {
        setMarkedFilter(false);
        return;
    }
    o.ActiveCommand = BusCommand::UpdateCards;
    o.AbortRequested = false;
    m_e.setCommandCaption(BusCommand::UpdateCards, QStringLiteral("Abort"));
    m_batch = true;
    m_written = 0;
    CardTable &t = m_ws.cards;
    t.setCurrent(first);
    if (m_e.isMBus()) {
        m_e.setProgressMaximum(int(t.visibleRecords().size()) / 4);
        WriteMBUSMultiCardsToKDR();
    } else {
        WriteOneCardToKDR(t.storedValue(first, CardField::CardNoSaved).toInt(), t.storedValue(first, CardField::FuncKDR).toText());
    }
    if (m_writeRefused) failBatch(m_refusedWhy);
}

// A long batch is announced with its duration at the current pacing, so that nobody starts an
// hour of writing by mistake. Only where the owner asked for it (the window).
bool CardMemory::confirmLongBatch(int marked)
{
    Prompter *p = m_ws.prompter();
    if (!m_confirmLongBatch || marked <= kLongBatch || !p) return true;
    const qint64 ms = qint64(marked) * batchCardMillis();
    const qint64 s = (ms + 999) / 1000;
    const QString duration = s >= 60 ? QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60) : QStringLiteral("%1 s").arg(s);
    const QString pacing = m_e.fastBus() ? QStringLiteral("fast bus mode") : QStringLiteral("default bus pacing");
    const Btn b = p->message(DlgType::Confirmation,
                             QStringLiteral("%1 cards are marked for update. Writing them takes about %2 (%3). Start the update?")
                                 .arg(marked).arg(duration, pacing),
                             {Btn::Yes, Btn::No});
    if (b == Btn::Yes) return true;
    log(QStringLiteral("> Update of %1 marked cards not started.").arg(marked));
    return false;
}

// A rough figure per card: the requests of one write and their waits under the current pacing.
int CardMemory::batchCardMillis() const
{
    const Settings &st = m_ws.settings;
    if (m_e.isMBus()) // four cards to a telegram, each telegram answered and then checked
        return m_e.fastBus() ? 60 : std::max(1, (st.timeOutWrite + st.timeOutProtokol) / 4);
    return m_e.fastBus() ? 150 : 2 * st.timeOutProtokol + 3 * st.timeOutWrite;
}

void CardMemory::DoTableWrite()
{
    OperationVars &o = op();
    if (o.ActiveCommand == BusCommand::ChangeCard) {
        storeCardForm(m_cardEdit, m_writing);
        return;
    }
    if (o.ActiveCommand == BusCommand::DelCard) {
        clearCard(m_writing);
        return;
    }
    if (o.ActiveCommand != BusCommand::UpdateCards || !m_batch) return;
    CardTable &t = m_ws.cards;
    int next = -1;
    if (!m_e.isMBus()) {
        // Written while the reader is listed OFFLINE: the mark stays, and the batch moves past it.
        const int rec = m_writing;
        if (rec >= 0 && rec < t.recordCount()) {
            journal({rec}, true, {});
            const bool online = m_ws.selectedReaderOnline();
            t.setValue(rec, CardField::IsCardChanged, Value(!online));
            if (online) ++m_written;
        }
        next = nextMarkedAfter(rec);
    }
    if (firstMarked() < 0 || o.AbortRequested || (!m_e.isMBus() && next < 0)) {
        endBatch(!o.AbortRequested && firstMarked() < 0);
        return;
    }
    if (m_e.isMBus()) return; // the echo check starts the next group
    t.setCurrent(next);
    WriteOneCardToKDR(t.storedValue(next, CardField::CardNoSaved).toInt(), t.storedValue(next, CardField::FuncKDR).toText());
    if (m_writeRefused) failBatch(m_refusedWhy);
}

void CardMemory::endBatch(bool completed)
{
    if (!completed && op().AbortRequested) {
        int left = 0;
        for (int rec = 0; rec < m_ws.cards.recordCount(); ++rec)
            if (m_ws.cards.storedValue(rec, CardField::IsCardChanged).toBool()) ++left;
        log(QStringLiteral("> Update aborted: %1 card(s) written, %2 still marked for update.").arg(m_written).arg(left));
    }
    m_batch = false;
    m_group.clear();
    m_e.stopSteps();
    setMarkedFilter(false);
    DeleteMode = false;
    log(QStringLiteral(">> Cards updating finished!"));
    emit clearCardSelectionRequested();
    m_ws.saveCards();
    m_e.setCommandEnabled(BusCommand::UpdateCards, true);
    m_e.setCommandCaption(BusCommand::UpdateCards, kUpdateCaption);
    m_e.stopRequestWatchdog();
    m_e.setProgressValue(0);
    m_e.stopElapsed();
    m_e.endCommand(completed);
}

// A write that failed for good ends the batch: the failed slot and every card not yet written
// keep their marks, so the next "Update cards" picks them up.
void CardMemory::failBatch(const QString &why)
{
    if (!m_batch) return;
    const CardTable &t = m_ws.cards;
    // A slot without a location was never sent: no write attempt to journal.
    if (!m_writeRefused) journal(m_group.isEmpty() ? QList<int>{m_writing} : m_group, false, why);
    QString where;
    if (!m_group.isEmpty()) {
        const qint32 a = t.storedValue(m_group.first(), CardField::ID).toInt();
        const qint32 b = t.storedValue(m_group.last(), CardField::ID).toInt();
        where = a == b ? QStringLiteral("slot %1").arg(a) : QStringLiteral("slots %1-%2").arg(a).arg(b);
    } else if (m_writing >= 0 && m_writing < t.recordCount()) {
        const Value id = t.storedValue(m_writing, CardField::ID);
        where = QStringLiteral("slot %1").arg(id.isNull() ? QStringLiteral("without ID") : id.toText());
    } else {
        where = QStringLiteral("the current slot");
    }
    int left = 0;
    for (int rec = 0; rec < t.recordCount(); ++rec)
        if (t.storedValue(rec, CardField::IsCardChanged).toBool()) ++left;
    log(QStringLiteral("> ERROR: Writing %1 failed: %2. %3 card(s) written, %4 still marked for update.")
            .arg(where, why).arg(m_written).arg(left));
    endBatch(false);
}

} // namespace kdr

namespace kdr {

void CardMemory::journalLine(int slot, const QString &oldCard, const QString &newCard, const QString &function, bool ok, const QString &why)
{
    JournalEntry e;
    e.time = QDateTime::currentDateTime();
    e.serial = m_e.currentSerial();
    e.slot = slot;
    e.oldCard = oldCard;
    e.newCard = newCard;
    e.function = function;
    e.ok = ok;
    e.why = why;
    const QString err = WriteJournal::append(m_ws.activeFolderPath(), e);
    if (!err.isEmpty()) log(QStringLiteral("> ERROR: The write journal could not be written: ") + err);
}

// Batch writes: the slot gets what the saved column holds; what it held is the last read value.
void CardMemory::journal(const QList<int> &recs, bool ok, const QString &why)
{
    const CardTable &t = m_ws.cards;
    for (int rec : recs) {
        if (rec < 0 || rec >= t.recordCount()) continue;
        const Value card = t.storedValue(rec, CardField::CardNoSaved);
        const bool empty = card.isNull() || card.toInt() <= 0 || card.toInt() >= Layout::kEmptyCard;
        const QString func = Layout::writtenFunction(t.storedValue(rec, CardField::FuncKDR).toText(), DeleteMode && empty);
        journalLine(t.storedValue(rec, CardField::ID).toInt(), t.storedValue(rec, CardField::CardNoRead).toText(),
                    empty ? QString() : card.toText(), func, ok, why);
    }
}

} // namespace kdr
