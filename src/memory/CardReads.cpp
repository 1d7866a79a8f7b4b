// "Get parameters", "Read All Cards", "Read All functions" and the read-column commands.
#include "memory/CardMemory.h"

#include "memory/MemoryLayout.h"
#include "store/Records.h"
#include "store/TableRoutines.h"
#include "store/VtdFile.h"
#include "store/Workspace.h"

namespace kdr {

using namespace Codec;

namespace {
const QString kReadCardsCaption = QStringLiteral("Read All Cards");
const QString kReadFunctionsCaption = QStringLiteral("Read All functions");
// The 9600 parameter read takes eight answers of eight characters each; readParameterAnswer
// assembles the block only once all of them are in.
constexpr int kParameterAnswers = 8;

// Gives the phrase that chainStopped puts into its error lines; the empty string after the switch
// is reached only for a value outside the listed cases.
QString stopReason(ChainStop why)
{
    switch (why) {
    case ChainStop::InitRefused: return QStringLiteral("the interface refused the bus initialisation");
    case ChainStop::SelectRefused: return QStringLiteral("the reader refused the memory select");
    case ChainStop::VersionUnknown: return QStringLiteral("the reader's version answer was not understood");
    case ChainStop::CountCancelled: return QStringLiteral("the card count was not given");
    case ChainStop::TimedOut: return QStringLiteral("the reader stopped answering");
    case ChainStop::PortClosed: return QStringLiteral("the bus port was closed");
    }
    return QString();
}
} // namespace

// Registers itself as the engine's memory handler, so the engine hands read answers, resets and
// chain stops to this object. The read guard is single-shot with a 5000 ms default that
// setReadCompletionTimeout can change.
CardMemory::CardMemory(Workspace &ws, BusEngine &engine, QObject *parent) : QObject(parent), m_ws(ws), m_e(engine)
{
    m_e.setMemoryHandlers(this);
    m_readGuard.setSingleShot(true);
    m_readGuard.setTimerType(Qt::PreciseTimer);
    m_readGuard.setInterval(5000);
    connect(&m_readGuard, &QTimer::timeout, this, &CardMemory::onReadGuard);
    // The engine may go first when both are torn down together.
    connect(&m_e, &QObject::destroyed, this, [this] { m_engineGone = true; });
}

CardMemory::~CardMemory()
{
    // The destroyed connection sets m_engineGone, so a destroyed engine is never called here.
    if (!m_engineGone) m_e.setMemoryHandlers(nullptr);
}

void CardMemory::log(const QString &line) const { m_ws.log.append(line); }

// ---- Get parameters ----

void CardMemory::btnGetParamsClick()
{
    // When the engine refuses the command, nothing else is touched. The button stays disabled
    // until the last request is out (afterReadRequest) or the read ends (endRead).
    if (!m_e.beginCommand(BusCommand::GetParams)) return;
    OperationVars &o = op();
    o.ActiveCommand = BusCommand::GetParams;
    m_e.setCommandEnabled(BusCommand::GetParams, false);
    o.AbortRequested = false;
    o.ReceivedValues.clear();
    if (m_e.isMBus()) {
        log(QStringLiteral("> Preparing to get parameters..."));
        m_e.startStep(Step::GetVersion);
        return;
    }
    // The 9600 path reads block 0 of the first page without a subpage select; the version step is
    // the first one after the bus initialisation.
    o.CurPage = FirstPage; // block 0
    o.SubPageSelect = false;
    m_e.setProgressMaximum(6);
    o.OperationState = HlxState::GetVersion;
    o.AwaitAck = true;
    m_e.InitHLXBUS();
}

// Each answer steps the progress, restarts the guard only if it already runs (it starts once the
// last request is out), and lets the engine continue the stream.
void CardMemory::readParameterAnswer(const QString &line)
{
    OperationVars &o = op();
    m_e.progressStep();
    o.ReceivedValues << line;
    log(QStringLiteral("> Received parameters(%1): ").arg(o.ReceivedValues.size()) + line);
    if (m_readGuard.isActive()) m_readGuard.start();
    m_e.streamAnswerHandled();
    if (o.ReceivedValues.size() < kParameterAnswers) return;
    // Entry n holds bytes 4n..4n+3; laid end to end they are the block as M:BUS returns it. An
    // answer of the wrong length keeps its place and fails the conversion of what it covers.
    QString block;
    for (int i = 0; i < kParameterAnswers; ++i) block += o.ReceivedValues.at(i).leftJustified(8, QLatin1Char('?'), true);
    applyParameters(block);
}

void CardMemory::mbusParameterBlock(BusEngine &, const QString &line)
{
    m_e.progressStep();
    // The block is cut out of the line by its position from the line's end, so whatever comes
    // before it in the line is ignored.
    const QString block = FieldRange(line, int(line.size()) - 65, int(line.size()) - 2);
    log(QStringLiteral("> Received parameters: ") + block);
    applyParameters(block);
}

// ---- Read All Cards / Read All functions ----

bool CardMemory::startRead(BusCommand c)
{
    // The refusal comes before beginCommand, so no command state changes.
    if (c == BusCommand::ReadKDRFunc && m_e.isMBus()) {
        log(QStringLiteral("ERROR: Read All functions needs the HLX:BUS interface!"));
        return false;
    }
    if (!m_e.beginCommand(c)) return false;
    OperationVars &o = op();
    o.ActiveCommand = c;
    o.AbortRequested = false;
    // The start button turns into "Abort": a second click on it reaches abortRead through
    // btnReadKDRClick or btnReadKDRFuncClick.
    m_e.setCommandCaption(c, QStringLiteral("Abort"));
    o.RetryCount = 0;
    m_e.startElapsed(true);
    o.ReceivedValues.clear();
    // On M:BUS every card block also carries the functions, collected in ReceivedFunctions next to
    // the cards.
    if (m_e.isMBus()) {
        o.ReceivedFunctions.clear();
        o.CurLocation = MBusFirstCardLocation;
        o.OperationState = MBusState::GetVersion;
        m_e.startStepUnlessAborted(Step::GetVersion);
        return true;
    }
    // The stream counters start from zero for each 9600 read. Counts left over from an earlier
    // read would make nextPage send the page select too early or never.
    m_streamSent = m_streamAnswered = 0;
    m_selectWhenAnswered = m_streamDone = false;
    o.CurPage = FirstPage + 1; // block 1: page 0x0810 alone is the parameter block
    o.CurSubPage = FirstSubPage;
    o.SubPageSelect = false;
    o.OperationState = HlxState::GetVersion;
    m_e.InitHLXBUS();
    return true;
}

void CardMemory::abortRead(BusCommand c, const QString &caption)
{
    op().AbortRequested = true;
    // std::max keeps the division defined when no maximum was set. For example, 30 of 120 steps
    // gives 25 %.
    const int done = m_e.progressValue(), total = std::max(1, m_e.progressMaximum());
    log(QStringLiteral("> Read aborted at location %1: %2 of %3 read steps done (%4 %); the read column keeps what came in.")
            .arg(Hex(op().CurLocation)).arg(done).arg(total).arg(done * 100 / total));
    m_e.setCommandCaption(c, caption);
    m_e.stopStep(Step::ReadCards);
    m_e.stopElapsed();
    m_e.setProgressValue(0);
    m_readGuard.stop();
    m_selectWhenAnswered = false;
    m_e.stopRequestWatchdog();
    m_e.endCommand(false);
}

void CardMemory::btnReadKDRClick()
{
    // A click while this same read runs aborts it instead of starting another.
    if (m_e.runningCommand() == BusCommand::ReadKDR) {
        abortRead(BusCommand::ReadKDR, kReadCardsCaption);
        return;
    }
    startRead(BusCommand::ReadKDR);
}

void CardMemory::btnReadKDRFuncClick()
{
    if (m_e.runningCommand() == BusCommand::ReadKDRFunc) {
        abortRead(BusCommand::ReadKDRFunc, kReadFunctionsCaption);
        return;
    }
    startRead(BusCommand::ReadKDRFunc);
}

// A read that ended without its answers: the read column and the functions stay as they were.
void CardMemory::endRead(BusCommand c, bool completed)
{
    // Completed and failed reads both end here. The guard and a pending page select are dropped
    // first, so a late timeout or answer starts nothing.
    m_readGuard.stop();
    m_selectWhenAnswered = false;
    m_e.stopSteps();
    m_e.stopRequestWatchdog(); // requests left unanswered are given up with the command
    m_e.stopElapsed();
    m_e.setProgressValue(0);
    if (c == BusCommand::GetParams) {
        m_e.setCommandEnabled(BusCommand::GetParams, true);
    } else {
        // Both read captions are restored, whichever read ran.
        m_e.setCommandCaption(BusCommand::ReadKDR, kReadCardsCaption);
        m_e.setCommandCaption(BusCommand::ReadKDRFunc, kReadFunctionsCaption);
        m_e.setCommandEnabled(c, true);
    }
    op().OperationState = kIdle;
    // The engine learns from `completed` whether the command succeeded.
    m_e.endCommand(completed);
}

void CardMemory::prepareSelMemRead(BusEngine &)
{
    OperationVars &o = op();
    switch (o.ActiveCommand) {
    case BusCommand::GetParams: o.CurLocation = Layout::kParamReadFirst; break;
    case BusCommand::ReadKDR:
    case BusCommand::ReadKDRFunc:
        // Cards start at FirstLocation and functions at Layout::kReadCode, each within every
        // selected page.
        o.CurLocation = o.ActiveCommand == BusCommand::ReadKDR ? FirstLocation : Layout::kReadCode;
        // From the first page of bank 1 on, every page select needs its subpage select.
        if (!o.SubPageSelect) o.SubPageSelect = o.CurPage == FirstPage;
        break;
    default: break; // the read-back keeps the location it computed
    }
}

bool CardMemory::streamAtEnd() const
{
    // The end is past the target location on the target page, and also on the target subpage
    // unless TargetSubPage is -1.
    const OperationVars &o = op();
    return o.CurPage == o.TargetPage && o.CurLocation > o.TargetLocation &&
           (o.CurSubPage == o.TargetSubPage || o.TargetSubPage == -1);
}

void CardMemory::afterReadRequest(BusEngine &)
{
    OperationVars &o = op();
    if (m_e.isMBus()) {
        // Each M:BUS request covers 32 locations. The guard starts only on a normal end, to catch
        // blocks that never come.
        o.CurLocation += 32;
        if (o.CurLocation > o.TargetLocation || o.AbortRequested) {
            m_e.stopStep(Step::ReadCards);
            m_e.stopElapsed();
            if (!o.AbortRequested) m_readGuard.start();
        }
        return;
    }
    switch (o.ActiveCommand) {
    case BusCommand::GetParams:
        // Parameter requests advance by four locations. After the last one the button is enabled
        // again and the guard waits for the remaining answers.
        o.CurLocation += 4;
        if (o.CurLocation > Layout::kParamReadLast) {
            m_e.stopStep(Step::ReadCards);
            m_e.setCommandEnabled(BusCommand::GetParams, true);
            m_readGuard.start();
        }
        return;
    case BusCommand::ReadKDR:
    case BusCommand::ReadKDRFunc: {
        // m_streamSent is compared with m_streamAnswered in nextPage and countAnswer. Cards and
        // functions have different page ends.
        ++m_streamSent;
        o.CurLocation += 8;
        const qint32 pageEnd = o.ActiveCommand == BusCommand::ReadKDR ? LocationEnd : Layout::kFunctionPageEnd;
        if (streamAtEnd()) {
            m_e.stopStep(Step::ReadCards);
            m_e.stopElapsed();
            m_e.setCommandEnabled(o.ActiveCommand, true);
            // m_streamDone lets resumeStreamIfStopped restart the stream if old software moves the
            // target further.
            m_streamDone = true;
            m_readGuard.start();
        } else if (o.CurLocation == pageEnd) {
            m_e.stopStep(Step::ReadCards);
            nextPage();
        }
        return;
    }
    default: m_e.stopStep(Step::ReadCards); return; // the read-back reads one location
    }
}

// The page is done: the select of the next one goes out once every answer of this one is in.
void CardMemory::nextPage()
{
    OperationVars &o = op();
    // LastPage wraps to FirstPage. The subpage advances only once subpage selects are on.
    o.CurPage = o.CurPage == LastPage ? FirstPage : o.CurPage + 1;
    if (o.SubPageSelect) ++o.CurSubPage;
    o.CurLocation = FirstLocation;
    // When every answer of the page is already in, the select goes out at once; otherwise
    // countAnswer sends it.
    if (m_streamAnswered >= m_streamSent) {
        m_e.startStepUnlessAborted(Step::SelMemReadDevice);
        return;
    }
    m_selectWhenAnswered = true;
    m_readGuard.start(); // an answer that never comes ends the read
}

// One answer of the 9600 stream is in.
void CardMemory::countAnswer()
{
    // The guard is restarted only while it runs. The last awaited answer stops it and sends the
    // deferred select.
    ++m_streamAnswered;
    if (m_readGuard.isActive()) m_readGuard.start();
    if (m_selectWhenAnswered && m_streamAnswered >= m_streamSent) {
        m_selectWhenAnswered = false;
        m_readGuard.stop();
        m_e.startStepUnlessAborted(Step::SelMemReadDevice);
    }
}

// Old software: the end of the read moved on after the last request had gone out. The stream
// picks up where it stopped.
void CardMemory::resumeStreamIfStopped()
{
    // The stream restarts only when it was declared done and the target has since moved past it.
    if (!m_streamDone || streamAtEnd()) return;
    m_streamDone = false;
    m_readGuard.stop();
    m_e.startElapsed(false);
    // A stream that stopped exactly at a page end must select the next page before requesting
    // more.
    if (op().CurLocation == LocationEnd)
        nextPage();
    else
        m_e.startStepUnlessAborted(Step::ReadCards);
}

void CardMemory::readData(BusEngine &, const QString &line)
{
    switch (op().ActiveCommand) {
    case BusCommand::GetParams: readParameterAnswer(line); break;
    case BusCommand::ReadKDRFunc: readFunctionAnswer(line); break;
    case BusCommand::ReadKDR: readCardAnswer(line); break;
    // Any other command here is a write's read-back of a single location.
    default: verifyAnswer(line); break;
    }
}

void CardMemory::readCardAnswer(const QString &line)
{
    OperationVars &o = op();
    const std::optional<QString> card = Layout::cardFromHlxAnswer(line);
    // An answer that is not a card is neither counted nor stored, so it cannot release a pending
    // page select.
    if (!card) {
        log(QStringLiteral("> Received other protocol: ") + line);
        return;
    }
    countAnswer();
    // Old software reports the cards in use, not the last slot: every empty slot extends the read.
    if (card->isEmpty() && o.ReaderVersion < 12 && o.LastCardId < kSlots2000) {
        // For example, with LastCardId 40 an empty slot makes it 41, and the target location is
        // recomputed for card 41.
        ++o.LastCardId;
        m_e.setProgressMaximum(o.LastCardId);
        m_e.CalcCardLocation(o.LastCardId, false);
        if (!o.AbortRequested) resumeStreamIfStopped();
    }
    // After an abort, answers still arriving are counted for the stream but not stored.
    if (o.AbortRequested) return;
    m_e.progressStep();
    o.ReceivedValues << *card;
    log(QStringLiteral("> Received CardID(%1): ").arg(o.ReceivedValues.size()) + *card);
    // Reaching LastCardId fills the read column, enables "Save read cards" and ends the read.
    // Before that, streamAnswerHandled lets the engine go on.
    if (o.ReceivedValues.size() >= o.LastCardId) {
        writeReadColumn();
        log(QStringLiteral("Card writed in read column!"));
        emit saveReadCardsEnabled(true);
        endRead(BusCommand::ReadKDR, true);
        return;
    }
    m_e.streamAnswerHandled();
}

void CardMemory::mbusCardBlock(BusEngine &, const QString &line)
{
    OperationVars &o = op();
    // Blocks arriving after an abort are ignored entirely.
    if (o.AbortRequested) return;
    if (m_readGuard.isActive()) m_readGuard.start();
    // A block is always taken whole: up to three slots beyond the count come with it.
    for (const Layout::SlotRead &s : Layout::slotsFromMBusBlock(line)) {
        m_e.progressStep();
        o.ReceivedValues << s.card;
        o.ReceivedFunctions << s.function;
        const int n = int(o.ReceivedValues.size());
        log(QStringLiteral("> Received CardID(%1): ").arg(n) + s.card);
        log(QStringLiteral("> Received function for Card(%1): ").arg(n) + s.function);
    }
    if (o.ReceivedValues.size() >= o.LastCardId) {
        writeReadColumn();
        log(QStringLiteral("Card writed in read column!"));
        emit saveReadCardsEnabled(true);
        // Only the M:BUS read fills ReceivedFunctions, so only this path enables saving cards
        // together with functions.
        emit saveReadCardsAndFunctionsEnabled(true);
        endRead(BusCommand::ReadKDR, true);
        return;
    }
    m_e.streamAnswerHandled();
}

void CardMemory::readFunctionAnswer(const QString &line)
{
    OperationVars &o = op();
    // Unlike card answers, function answers after an abort are not counted either.
    if (o.AbortRequested) return;
    countAnswer();
    // Only two characters of the answer, starting at position 1, are taken as the function.
    const QString f = Layout::functionFromHex(Field(line, 1, 2));
    m_e.progressStep();
    o.ReceivedValues << f;
    log(QStringLiteral("> Received function for Card(%1): ").arg(o.ReceivedValues.size()) + f);
    if (o.ReceivedValues.size() < o.LastCardId) {
        m_e.streamAnswerHandled();
        return;
    }
    {
        // Functions go straight into the saved FuncKDR column and the data file, not into a read
        // column. Records beyond the received answers get null.
        TableWalk walk(m_ws.cards);
        for (int rec = 0; rec < m_ws.cards.recordCount(); ++rec) {
            const QString v = rec < o.ReceivedValues.size() ? o.ReceivedValues.at(rec) : QString();
            m_ws.cards.setValue(rec, CardField::FuncKDR, v.isEmpty() ? Value::null() : Value(v));
        }
        log(QStringLiteral("All card function received!"));
        m_e.setCommandCaption(BusCommand::ReadKDRFunc, kReadFunctionsCaption);
        m_ws.saveCards();
    }
    // The walk block has closed before the read ends.
    endRead(BusCommand::ReadKDRFunc, true);
}

// Entry n of the answers goes into the read column of record n; the rest is cleared. The data
// file is not saved: the read column stays apart until it is saved or cleared.
void CardMemory::writeReadColumn()
{
    const QStringList &values = op().ReceivedValues;
    TableWalk walk(m_ws.cards);
    for (int rec = 0; rec < m_ws.cards.recordCount(); ++rec) {
        const QString v = rec < values.size() ? values.at(rec) : QString();
        // Values are stored as integers: "00123" becomes 123, and text that is not a number
        // becomes 0 through QString::toInt.
        m_ws.cards.setValue(rec, CardField::CardNoRead, v.isEmpty() ? Value::null() : Value(qint32(v.toInt())));
    }
}

// Answers stopped arriving before the count was reached (or a chain went no further).
void CardMemory::onReadGuard()
{
    const BusCommand c = m_e.runningCommand();
    // A guard that fires while another command runs does nothing.
    if (c == BusCommand::GetParams || c == BusCommand::ReadKDR || c == BusCommand::ReadKDRFunc) chainStopped(m_e, ChainStop::TimedOut);
}

void CardMemory::chainStopped(BusEngine &, ChainStop why)
{
    const BusCommand c = m_e.runningCommand();
    switch (c) {
    case BusCommand::GetParams:
        log(QStringLiteral("> ERROR: Get parameters stopped: %1. The reader's parameters are unchanged.").arg(stopReason(why)));
        endRead(c, false);
        return;
    case BusCommand::ReadKDR:
    case BusCommand::ReadKDRFunc: {
        // Whatever stopped it, the read ends here with its reason instead of waiting for "Abort".
        const OperationVars &o = op();
        const QString what = c == BusCommand::ReadKDR ? QStringLiteral("Card reading") : QStringLiteral("Function reading");
        const QString kept = c == BusCommand::ReadKDR ? QStringLiteral("the read column is unchanged")
                                                      : QStringLiteral("the functions are unchanged");
        // Counts are given only when the card count was known and the reader went silent or the
        // port closed, for example "120 of 500 answers received".
        if (o.LastCardId > 0 && (why == ChainStop::TimedOut || why == ChainStop::PortClosed))
            log(QStringLiteral("> ERROR: %1 incomplete: %2 of %3 answers received (%4); %5.")
                    .arg(what).arg(o.ReceivedValues.size()).arg(o.LastCardId).arg(stopReason(why), kept));
        else
            log(QStringLiteral("> ERROR: %1 stopped: %2; %3.").arg(what, stopReason(why), kept));
        endRead(c, false);
        return;
    }
    // Writes hand the stop to their own end handling: the batch to failBatch, parameters to
    // afterParameterWrite and card edits to endCardWrite, which journals and logs the failure.
    case BusCommand::UpdateCards: failBatch(stopReason(why)); return;
    case BusCommand::SendParams:
        m_e.stopSteps();
        op().OperationState = kIdle;
        log(QStringLiteral("> ERROR: Set parameters stopped: %1.").arg(stopReason(why)));
        afterParameterWrite(false);
        return;
    case BusCommand::ChangeCard:
    case BusCommand::DelCard:
        m_e.stopSteps();
        op().OperationState = kIdle;
        log(QStringLiteral("> ERROR: %1 stopped: %2.").arg(c == BusCommand::DelCard ? QStringLiteral("Delete card") : QStringLiteral("Change card"), stopReason(why)));
        endCardWrite(false);
        return;
    default: return;
    }
}

// ---- the read column ----

bool CardMemory::backupCards()
{
    QString path;
    // The error text is empty on success; on failure nothing further is changed.
    const QString err = m_ws.saveBackupOfCards(&path);
    if (err.isEmpty()) {
        emit m_ws.buttonStateChanged(); // "Restore..." has a copy to offer now
        return true;
    }
    const QString text = QStringLiteral("The backup copy of the data file could not be written: %1\nNothing was changed.").arg(err);
    log(QStringLiteral("> ERROR: ") + text);
    if (Prompter *p = m_ws.prompter()) p->message(DlgType::Error, text);
    return false;
}

namespace {
bool confirmOverwrite(Workspace &ws, const QString &question)
{
    // Without a prompter the answer is false, so nothing is overwritten.
    Prompter *p = ws.prompter();
    return p && p->message(DlgType::Warning, question, {Btn::Ok, Btn::Cancel}) == Btn::Ok;
}
} // namespace

bool CardMemory::Savereadcards1Click()
{
    // The order is: question, then backup, then overwrite. A failed backup stops the save before
    // any record changes.
    if (m_ws.cards.recordCount() == 0 || m_ws.readerFilePath().isEmpty()) return false;
    if (!confirmOverwrite(m_ws, QStringLiteral("Activating this option will overwrite all cards in saved column!"))) return false;
    if (!backupCards()) return false;
    bool saved = false;
    {
        TableWalk walk(m_ws.cards);
        for (int rec = 0; rec < m_ws.cards.recordCount(); ++rec) {
            // Every saved card is replaced, including with null where no card was read, and the
            // read column is emptied.
            m_ws.cards.setValue(rec, CardField::CardNoSaved, m_ws.cards.storedValue(rec, CardField::CardNoRead));
            m_ws.cards.setValue(rec, CardField::CardNoRead, Value::null());
        }
        saved = m_ws.saveCards();
    }
    emit savedCardsChanged();
    emit saveReadCardsEnabled(false);
    emit saveReadCardsAndFunctionsEnabled(false);
    return saved;
}

bool CardMemory::Savereadcardsandfunctions1Click()
{
    if (m_ws.cards.recordCount() == 0 || m_ws.readerFilePath().isEmpty()) return false;
    if (!confirmOverwrite(m_ws, QStringLiteral("Activating this option will overwrite all cards and functions in saved column!"))) return false;
    if (!backupCards()) return false;
    QStringList &functions = op().ReceivedFunctions;
    bool saved = false;
    {
        TableWalk walk(m_ws.cards);
        for (int rec = 0; rec < m_ws.cards.recordCount(); ++rec) {
            m_ws.cards.setValue(rec, CardField::CardNoSaved, m_ws.cards.storedValue(rec, CardField::CardNoRead));
            m_ws.cards.setValue(rec, CardField::CardNoRead, Value::null());
            // Only records within the received functions get a new one; later records keep their
            // function.
            if (rec < functions.size())
                m_ws.cards.setValue(rec, CardField::FuncKDR, functions.at(rec).isEmpty() ? Value::null() : Value(functions.at(rec)));
        }
        saved = m_ws.saveCards();
    }
    // The functions are cleared so a later save cannot apply them again.
    functions.clear();
    emit savedCardsChanged();
    emit saveReadCardsEnabled(false);
    emit saveReadCardsAndFunctionsEnabled(false);
    return saved;
}

void CardMemory::Clearreadcards1Click()
{
    if (m_ws.cards.recordCount() == 0) return;
    {
        TableWalk walk(m_ws.cards);
        // The cleared read column is saved to the data file at once. Only the cards-only save item
        // is disabled here.
        SetFieldInAllRecords(m_ws.cards, CardField::CardNoRead, Value::null());
        m_ws.saveCards();
    }
    emit saveReadCardsEnabled(false);
}

} // namespace kdr
