/*
 * Runs one site-wide operation at a time over the workspace reader list. begin checks the
 * preconditions and may start a bus search. afterSearch picks the reader rows, and nextReader
 * loads each reader's data file into the workspace card table and hands it to the step for the
 * current kind. Each step ends in readerDone, which schedules the next reader through whenIdle. A
 * bus command is awaited by storing a continuation with waitCommand, which onCommandEnded runs on
 * a later event-loop turn, and the settle timer holds whenIdle callbacks back until the engine is
 * quiet. finish restores the reader that was selected at the start, logs the totals and emits
 * finished.
 */
#include "site/SiteOperation.h"

#include "bus/BusEngine.h"
#include "memory/CardForm.h"
#include "memory/CardMemory.h"
#include "store/VtdFile.h"
#include "store/Workspace.h"

#include <QRegularExpression>

#include <utility>

namespace kdr {

namespace {
// Measured from the last whenIdle call: while an M:BUS engine stays in ResetDevice, the settle
// callback keeps waiting until this much time has passed.
constexpr int kResetAnswerMs = 2000;

// The site operation asked its question before it began: the saves it runs say OK.
class YesPrompter : public Prompter {
public:
    Btn message(DlgType, const QString &, const BtnSet &buttons, const QStringList &) override
    {
        // Picks Ok if it is offered, otherwise Yes, otherwise the first button, and Ok when the
        // set is empty.
        return buttons.contains(Btn::Ok) ? Btn::Ok : buttons.contains(Btn::Yes) ? Btn::Yes : buttons.value(0, Btn::Ok);
    }
    // Text input and file dialogs are declined, giving an empty result.
    std::optional<QString> inputText(const QString &, const QString &, const QString &) override { return std::nullopt; }
    FileDialogResult openFile(const FileDialogRequest &) override { return {}; }
    FileDialogResult saveFile(const FileDialogRequest &) override { return {}; }
};

// Nulls both card numbers, the holder and the function but leaves ID untouched, so the slot number
// can still be read afterwards. The changed flag makes markedCount count the slot.
void clearSlot(CardTable &t, int rec)
{
    for (int f : {CardField::CardNoSaved, CardField::CardNoRead, CardField::CardHolder, CardField::FuncKDR}) t.setValue(rec, f, Value::null());
    t.setValue(rec, CardField::IsCardChanged, Value(true));
}

int markedCount(const CardTable &t)
{
    int n = 0;
    for (int rec = 0; rec < t.recordCount(); ++rec) n += t.storedValue(rec, CardField::IsCardChanged).toBool();
    return n;
}
} // namespace

QString SiteResult::outcomeText(Outcome o)
{
    switch (o) {
    case Written: return QStringLiteral("written");
    case Marked: return QStringLiteral("marked (offline)");
    case Failed: return QStringLiteral("failed");
    case Held: return QStringLiteral("already held");
    case Full: return QStringLiteral("full");
    case Updated: return QStringLiteral("updated");
    case Saved: return QStringLiteral("saved");
    case Offline: return QStringLiteral("offline");
    case Nothing: break;
    }
    return QStringLiteral("nothing to do");
}

QString SiteResult::text() const
{
    const QString o = outcomeText(outcome);
    return detail.isEmpty() ? o : QStringLiteral("%1 (%2)").arg(o, detail);
}

SiteOperation::SiteOperation(Workspace &ws, BusEngine &engine, CardMemory &memory, QObject *parent)
    : QObject(parent), m_ws(ws), m_e(engine), m_mem(memory)
{
    m_settle.setInterval(5);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        // Nothing runs while an engine operation is in progress, such as the search started by
        // begin.
        if (m_e.operationRunning()) return;
        // An M:BUS write ends with the reset request; its acknowledge and data line come after
        // the command has ended and must not be taken for the next command's answers.
        if (m_e.isMBus() && m_e.op.OperationState == MBusState::ResetDevice && m_settleClock.elapsed() < kResetAnswerMs) return;
        m_settle.stop();
        // m_whenIdle is emptied before fn runs, so an fn that calls whenIdle again, as readerDone
        // does, installs its successor without it being lost.
        if (auto fn = std::exchange(m_whenIdle, nullptr)) fn();
    });
    // The command kind is ignored; only the success flag reaches onCommandEnded.
    connect(&m_e, &BusEngine::commandEnded, this, [this](BusCommand, bool ok) { onCommandEnded(ok); });
}

void SiteOperation::log(const QString &line) const { m_ws.log.append(line); }

QStringList SiteOperation::readerFiles() const
{
    QStringList out;
    for (int r = 0; r < m_ws.readers.recordCount(); ++r) out << m_ws.readers.storedValue(r, ReaderField::VtdFileN).toText();
    return out;
}

bool SiteOperation::online(int row) const { return m_ws.readers.storedValue(row, ReaderField::Status).toText() == kStatusOnline; }

bool SiteOperation::allDone() const
{
    // Held, Written, Updated, Saved and Nothing count as done; any Failed, Marked, Offline or Full
    // result makes the whole run not done.
    for (const SiteResult &r : m_results)
        if (r.outcome == SiteResult::Failed || r.outcome == SiteResult::Marked || r.outcome == SiteResult::Offline || r.outcome == SiteResult::Full)
            return false;
    // An aborted run is never all done, even when every result so far is fine.
    return !m_abort;
}

bool SiteOperation::startRevoke(qint32 card)
{
    // Accepts 1 through 16777214 only.
    if (card <= 0 || card >= 16777215) {
        log(QStringLiteral("ERROR: %1 is not a card number.").arg(card));
        return false;
    }
    m_card = card;
    return begin(Kind::Revoke, false);
}

bool SiteOperation::startIssue(qint32 card, const QString &person, const QString &function, const QStringList &readers)
{
    if (!CardForm::validCardNumber(QString::number(card))) {
        log(QStringLiteral("ERROR: %1 is not a card number.").arg(card));
        return false;
    }
    // An empty function takes the MakeFuncKDR(true, 0) code. Any other text is upper-cased first,
    // so "4a" is checked as "4A".
    const QString func = function.isEmpty() ? MakeFuncKDR(true, 0) : function.toUpper();
    // Besides the shape checks, the code must survive a round trip through ParseFuncKDR and
    // MakeFuncKDR unchanged, which rejects text the parser would read as another code.
    if (func.size() != 2 || (func[0] != QLatin1Char('4') && func[0] != QLatin1Char('0')) || !func[1].isLetterOrNumber()
        || MakeFuncKDR(ParseFuncKDR(func).r, ParseFuncKDR(func).number) != func) {
        log(QStringLiteral("ERROR: \"%1\" is not a card function (4x or 0x, x = 0..F).").arg(function));
        return false;
    }
    const QStringList known = readerFiles();
    // Names are compared case-insensitively and the first unknown one stops the start. An empty
    // list passes and later means every reader.
    for (const QString &r : readers)
        if (!known.contains(r, Qt::CaseInsensitive)) {
            log(QStringLiteral("ERROR: There is no reader data file %1.").arg(r));
            return false;
        }
    m_card = card;
    // The person's name is cut to the form's maximum length.
    m_person = person.left(CardForm::kMaxUserLength);
    m_function = func;
    m_chosen = readers;
    return begin(Kind::Issue, false);
}

bool SiteOperation::startUpdateAll() { return begin(Kind::UpdateAll, true); }
bool SiteOperation::startReadAll() { return begin(Kind::ReadAll, true); }

bool SiteOperation::begin(Kind k, bool needsBus)
{
    // Refuses while another site operation is running or while the engine runs one of its own.
    if (m_kind != Kind::None || m_e.operationRunning()) {
        log(QStringLiteral("ERROR: Bus operation is still in progress!"));
        return false;
    }
    if (m_ws.readers.recordCount() == 0) {
        log(QStringLiteral("ERROR: There are no readers in the active folder."));
        return false;
    }
    // Without a bus, revoke and issue still run: every reader is set to offline at 414, so each
    // change takes its offline path.
    const bool bus = m_e.findKdrEnabled() && BusEngine::isPortEntry(m_e.selectedPort());
    if (needsBus && !bus) {
        log(QStringLiteral("ERROR: No bus interface found: scan the port first."));
        return false;
    }
    m_kind = k;
    m_abort = false;
    m_results.clear();
    m_rows.clear();
    m_at = -1;
    // Remembered so that finish can load this reader's table again.
    m_startRow = m_ws.selectedReaderRow();
    emit started(k);
    if (bus) {
        // One search for the whole site: its answers mark the readers ONLINE.
        m_e.btnFindKDRClick();
        whenIdle([this] { afterSearch(); });
    } else {
        for (int r = 0; r < m_ws.readers.recordCount(); ++r) m_ws.readers.setValue(r, ReaderField::Status, kStatusOffline);
        afterSearch();
    }
    return true;
}

void SiteOperation::afterSearch()
{
    const ReaderList &rl = m_ws.readers;
    for (int r = 0; r < rl.recordCount(); ++r) {
        const QString file = rl.storedValue(r, ReaderField::VtdFileN).toText();
        // Only an issue with chosen readers filters the rows; every other case visits all readers
        // in list order.
        if (m_kind == Kind::Issue && !m_chosen.isEmpty() && !m_chosen.contains(file, Qt::CaseInsensitive)) continue;
        m_rows << r;
    }
    nextReader();
}

bool SiteOperation::loadReader(int row)
{
    const QString file = m_ws.readers.storedValue(row, ReaderField::VtdFileN).toText();
    m_ws.readers.setCurrent(row);
    m_ws.setReaderFileName(file);
    // The file replaces the workspace card table. A file that reads but holds no records also
    // counts as a failure.
    const VtdReadResult r = readVtdFile(m_ws.readerFilePath(), m_ws.cards);
    if (!r.ok || m_ws.cards.recordCount() == 0) {
        add(0, SiteResult::Failed, QStringLiteral("cannot read %1: %2").arg(file, r.error));
        return false;
    }
    return true;
}

void SiteOperation::nextReader()
{
    // m_at starts at -1 and is incremented before the check, so the first call visits index 0. An
    // empty row list or an abort goes straight to finish.
    if (m_abort || ++m_at >= m_rows.size()) {
        finish();
        return;
    }
    const int row = m_rows.at(m_at);
    // The index is reported counting from 1: the first of three readers is 1 of 3.
    emit readerProgress(m_at + 1, int(m_rows.size()), m_ws.readers.storedValue(row, ReaderField::VtdFileN).toText());
    if (!loadReader(row)) {
        readerDone(QStringLiteral("data file unreadable"));
        return;
    }
    switch (m_kind) {
    case Kind::Revoke: revokeReader(); return;
    case Kind::Issue: issueReader(); return;
    case Kind::UpdateAll: updateReader(); return;
    case Kind::ReadAll: readReader(); return;
    case Kind::None: return;
    }
}

void SiteOperation::add(int slot, SiteResult::Outcome o, const QString &detail)
{
    SiteResult r;
    // The file and serial come from the currently selected reader row. With no selection, file
    // stays empty and serial is 0.
    const int row = m_ws.selectedReaderRow();
    r.file = row >= 0 ? m_ws.readers.storedValue(row, ReaderField::VtdFileN).toText() : QString();
    r.serial = row >= 0 ? m_ws.readers.storedValue(row, ReaderField::KDRSerial).toInt() : 0;
    r.slot = slot;
    r.outcome = o;
    r.detail = detail;
    m_results << r;
}

// One log line per reader, then the next one (from the event loop: a command that just ended has
// left the engine).
void SiteOperation::readerDone(const QString &summary)
{
    // The value(..., -1) lookup avoids an out-of-range read when m_at is past the end.
    const int row = m_rows.value(m_at, -1);
    const QString file = row >= 0 ? m_ws.readers.storedValue(row, ReaderField::VtdFileN).toText() : QString();
    log(QStringLiteral("> Reader %1 (%2 of %3): %4").arg(file).arg(m_at + 1).arg(m_rows.size()).arg(summary));
    whenIdle([this] { nextReader(); });
}

void SiteOperation::finish()
{
    const Kind k = m_kind;
    m_kind = Kind::None;
    // Clearing the continuations and the timer stops a late commandEnded or settle tick from
    // re-entering a finished run.
    m_then = nullptr;
    m_whenIdle = nullptr;
    m_settle.stop();
    // The reader that was selected before gets its table back.
    if (m_startRow >= 0 && m_startRow < m_ws.readers.recordCount()) loadReader(m_startRow);
    // Counted after the reload, so a start reader whose file no longer reads adds one more Failed
    // result to these totals and to allDone.
    int written = 0, marked = 0, failed = 0;
    for (const SiteResult &r : m_results) {
        written += r.outcome == SiteResult::Written;
        marked += r.outcome == SiteResult::Marked;
        failed += r.outcome == SiteResult::Failed;
    }
    const QString what = k == Kind::Revoke ? QStringLiteral("Revoke") : k == Kind::Issue ? QStringLiteral("Issue")
                         : k == Kind::UpdateAll ? QStringLiteral("Update all readers") : QStringLiteral("Read all readers");
    log(QStringLiteral(">> %1 finished%2: %3 reader(s), %4 written, %5 marked, %6 failed.")
            .arg(what, m_abort ? QStringLiteral(" (aborted)") : QString()).arg(m_rows.size()).arg(written).arg(marked).arg(failed));
    emit m_ws.buttonStateChanged();
    emit finished(allDone());
}

void SiteOperation::abort()
{
    // A no-op when nothing runs. Otherwise the flag is checked before the next reader and the next
    // revoked slot.
    if (m_kind == Kind::None) return;
    m_abort = true;
    // "Abort" of a running update batch or read: the card in progress finishes.
    if (m_mem.batchRunning()) m_mem.btnUpdateCardsClick(0);
    else if (m_e.runningCommand() == BusCommand::ReadKDR) m_mem.btnReadKDRClick();
}

void SiteOperation::whenIdle(std::function<void()> fn)
{
    // Replaces any pending callback and restarts the clock used for the reset window.
    m_whenIdle = std::move(fn);
    m_settleClock.start();
    m_settle.start();
}

void SiteOperation::waitCommand(std::function<void(bool)> then)
{
    // Marks where this command's log lines begin, so lastError only searches lines written after
    // it.
    m_logMark = int(m_ws.log.lines().size());
    m_then = std::move(then);
}

void SiteOperation::onCommandEnded(bool ok)
{
    // A command ending with no continuation stored, such as the search from begin, is ignored
    // here.
    if (!m_then) return;
    auto then = std::move(m_then);
    // Taken and cleared before it is scheduled, so a second commandEnded cannot run the same
    // continuation twice.
    m_then = nullptr;
    // Leave the engine's own end handling first.
    QTimer::singleShot(0, this, [then, ok] { then(ok); });
}

QString SiteOperation::lastError() const
{
    const QStringList &lines = m_ws.log.lines();
    // Searches from the newest line back to the mark. For example, "> ERROR: timeout" gives
    // "timeout", since leading '>' characters, spaces, "ERROR" and an optional colon are stripped.
    for (int i = int(lines.size()) - 1; i >= m_logMark && i >= 0; --i)
        if (lines.at(i).contains(QLatin1String("ERROR"))) {
            QString l = lines.at(i);
            l.remove(QRegularExpression(QStringLiteral("^>*\\s*ERROR:?\\s*")));
            return l;
        }
    return QStringLiteral("the reader did not answer");
}

// ---- revoke ----

void SiteOperation::revokeReader()
{
    CardTable &t = m_ws.cards;
    // A card may sit in more than one slot; every record that holds it is collected.
    m_pending.clear();
    for (int rec = 0; rec < t.recordCount(); ++rec) {
        const Value v = t.storedValue(rec, CardField::CardNoSaved);
        if (!v.isNull() && v.toInt() == m_card) m_pending << rec;
    }
    if (m_pending.isEmpty()) {
        readerDone(QStringLiteral("card %1 not held").arg(m_card));
        return;
    }
    // The backup is taken before anything changes. If it fails, no slot is touched.
    const QString err = m_ws.saveBackupOfCards();
    if (!err.isEmpty()) {
        add(0, SiteResult::Failed, QStringLiteral("backup copy: ") + err);
        m_pending.clear();
        readerDone(QStringLiteral("not changed, the backup copy failed"));
        return;
    }
    if (!online(m_ws.selectedReaderRow())) {
        {
            TableWalk walk(t);
            // All slots are emptied and saved in one TableWalk scope. Their results are added
            // afterwards, still using the ID that clearSlot left in place.
            for (int rec : std::as_const(m_pending)) clearSlot(t, rec);
            m_ws.saveCards();
        }
        for (int rec : std::as_const(m_pending)) add(t.storedValue(rec, CardField::ID).toInt(), SiteResult::Marked);
        const qsizetype n = m_pending.size();
        m_pending.clear();
        readerDone(QStringLiteral("offline, %1 slot(s) emptied and marked").arg(n));
        return;
    }
    // The total for cardProgress; m_pending then shrinks as slots are sent.
    m_slotsTotal = int(m_pending.size());
    revokeNextSlot();
}

void SiteOperation::revokeNextSlot()
{
    CardTable &t = m_ws.cards;
    if (m_pending.isEmpty()) {
        int w = 0;
        for (const SiteResult &r : std::as_const(m_results))
            w += r.file == m_ws.readerFileName() && r.outcome == SiteResult::Written;
        readerDone(QStringLiteral("revoked, %1 slot(s) written").arg(w));
        return;
    }
    const int rec = m_pending.takeFirst();
    const int slot = t.storedValue(rec, CardField::ID).toInt();
    // Not sent (aborted, or refused at its start): emptied and marked for the next update.
    const auto keepMarked = [this, rec, slot](const QString &why) {
        CardTable &tt = m_ws.cards;
        clearSlot(tt, rec);
        m_ws.saveCards();
        add(slot, SiteResult::Failed, why + QStringLiteral("; marked"));
    };
    // After an abort, each remaining slot is emptied and marked locally without being sent, until
    // the list is empty.
    if (m_abort) {
        keepMarked(QStringLiteral("aborted"));
        revokeNextSlot();
        return;
    }
    // The continuation is stored before the delete is issued, so the command's end finds it.
    waitCommand([this, rec, slot, keepMarked](bool ok) {
        if (ok) add(slot, SiteResult::Written);
        else keepMarked(lastError());
        emit cardProgress(m_slotsTotal - int(m_pending.size()), m_slotsTotal);
        whenIdle([this] { revokeNextSlot(); });
    });
    // If the delete fails while the continuation is still stored, the command never ended. The
    // continuation is dropped so the slot is handled only here. A continuation that is already
    // gone is left to handle the result itself.
    if (!m_mem.deleteSlotNow(rec) && m_then) {
        m_then = nullptr;
        keepMarked(lastError());
        revokeNextSlot();
    }
}

// ---- issue ----

void SiteOperation::issueReader()
{
    CardTable &t = m_ws.cards;
    int free = -1;
    for (int rec = 0; rec < t.recordCount(); ++rec) {
        const Value v = t.storedValue(rec, CardField::CardNoSaved);
        if (!v.isNull() && v.toInt() == m_card) {
            const int slot = t.storedValue(rec, CardField::ID).toInt();
            add(slot, SiteResult::Held);
            readerDone(QStringLiteral("already holds card %1 in slot %2").arg(m_card).arg(slot));
            return;
        }
        // The first record with no saved card and a non-null ID is the free slot; records without
        // an ID are never chosen.
        if (free < 0 && v.isNull() && !t.storedValue(rec, CardField::ID).isNull()) free = rec;
    }
    if (free < 0) {
        add(0, SiteResult::Full);
        readerDone(QStringLiteral("full, card %1 not issued").arg(m_card));
        return;
    }
    const QString err = m_ws.saveBackupOfCards();
    if (!err.isEmpty()) {
        add(0, SiteResult::Failed, QStringLiteral("backup copy: ") + err);
        readerDone(QStringLiteral("not changed, the backup copy failed"));
        return;
    }
    // The free record is made current before the form is filled.
    t.setCurrent(free);
    CardForm f;
    m_mem.fillCardForm(f);
    f.editCardText(QString::number(m_card));
    f.userText = m_person;
    const FuncCode code = ParseFuncKDR(m_function);
    f.setR(code.r);
    f.setFunction(code.number);
    const int slot = f.id;
    // When the reader is offline or the run is aborted, the form is stored with online off and the
    // result is Marked, with "aborted" as its detail after an abort.
    if (!f.online || m_abort) {
        f.online = false;
        m_mem.changeCardOk(f);
        add(slot, SiteResult::Marked, m_abort ? QStringLiteral("aborted") : QString());
        readerDone(QStringLiteral("offline, card %1 put in slot %2 and marked").arg(m_card).arg(slot));
        return;
    }
    const auto keepMarked = [this, f, slot](const QString &why) {
        // The reader did not take it: the slot is filled and marked for the next update.
        CardForm g = f;
        g.online = false;
        // The reader is set to Offline only for the duration of this changeCardOk call, then back
        // to Online.
        m_ws.readers.setValue(m_ws.selectedReaderRow(), ReaderField::Status, kStatusOffline);
        m_mem.changeCardOk(g);
        m_ws.readers.setValue(m_ws.selectedReaderRow(), ReaderField::Status, kStatusOnline);
        add(slot, SiteResult::Failed, why + QStringLiteral("; marked"));
        readerDone(QStringLiteral("writing slot %1 failed, marked").arg(slot));
    };
    waitCommand([this, slot, keepMarked](bool ok) {
        if (!ok) {
            keepMarked(lastError());
            return;
        }
        add(slot, SiteResult::Written);
        readerDone(QStringLiteral("card %1 written to slot %2").arg(m_card).arg(slot));
    });
    m_mem.changeCardOk(f);
    // The continuation is still stored and no command is running, so the write never started and
    // the slot is kept marked at once.
    if (m_then && m_e.runningCommand() == BusCommand::None) {
        m_then = nullptr;
        keepMarked(lastError());
    }
}

// ---- update all ----

void SiteOperation::updateReader()
{
    const int marked = markedCount(m_ws.cards);
    // A reader with nothing marked is skipped without using the bus.
    if (marked == 0) {
        readerDone(QStringLiteral("no marked cards"));
        return;
    }
    if (!online(m_ws.selectedReaderRow())) {
        add(0, SiteResult::Offline, QStringLiteral("%1 slot(s) stay marked").arg(marked));
        readerDone(QStringLiteral("did not answer, %1 slot(s) stay marked").arg(marked));
        return;
    }
    waitCommand([this, marked](bool ok) {
        const int left = markedCount(m_ws.cards);
        // For example, 5 marked before and 2 left after gives "3 written, 2 still marked".
        const QString counts = QStringLiteral("%1 written, %2 still marked").arg(marked - left).arg(left);
        if (ok) add(0, SiteResult::Updated, counts);
        else add(0, SiteResult::Failed, lastError() + QStringLiteral("; ") + counts);
        readerDone(counts);
    });
    m_mem.btnUpdateCardsClick(0);
    // Same start check as the issue: a stored continuation with no command running means the
    // update did not start.
    if (m_then && m_e.runningCommand() == BusCommand::None) {
        m_then = nullptr;
        add(0, SiteResult::Failed, lastError());
        readerDone(QStringLiteral("the update did not start"));
    }
}

// ---- read all ----

void SiteOperation::readReader()
{
    if (!online(m_ws.selectedReaderRow())) {
        add(0, SiteResult::Offline);
        readerDone(QStringLiteral("did not answer, not read"));
        return;
    }
    waitCommand([this](bool ok) {
        if (!ok) {
            add(0, SiteResult::Failed, lastError());
            readerDone(QStringLiteral("reading failed"));
            return;
        }
        YesPrompter yes;
        Prompter *before = m_ws.prompter();
        // The answering prompter is installed only for the save call, and the previous one is
        // restored right after it.
        m_ws.setPrompter(&yes);
        // On M:BUS the functions are saved together with the cards.
        const bool saved = m_e.isMBus() ? m_mem.Savereadcardsandfunctions1Click() : m_mem.Savereadcards1Click();
        m_ws.setPrompter(before);
        if (saved) add(0, SiteResult::Saved);
        else add(0, SiteResult::Failed, QStringLiteral("the read cards could not be saved"));
        readerDone(saved ? QStringLiteral("cards read and saved") : QStringLiteral("cards read, saving failed"));
    });
    m_mem.btnReadKDRClick();
    // The read never started: its continuation is dropped and the reader is recorded as failed.
    if (m_then && m_e.runningCommand() == BusCommand::None) {
        m_then = nullptr;
        add(0, SiteResult::Failed, lastError());
        readerDone(QStringLiteral("the read did not start"));
    }
}

} // namespace kdr
