#pragma once
// The card memory operations: reading parameters, cards and functions from the selected reader,
// writing card slots, the card update batch and the read-column commands. They run on the bus
// engine (which alone sends and dispatches) through its MemoryHandlers seam, and act on the
// workspace's card table and reader list.
//
// Files: CardReads.cpp (the three reads and the read column), Parameters.cpp (parameter decode and
// SaveParamsToTable), CardWrites.cpp (the write chains, write follow-up and read-back),
// UpdateBatch.cpp (marking and "Update cards"), ParameterWrite.cpp ("Set parameters"),
// CardEditing.cpp ("Change(Add) card", "Set function(s)", "Delete card(s)").
//
// Wiring for the main window:
//   "Get parameters" / "Read All Cards" / "Read All functions" -> btnGetParamsClick() / ...
//   "Save read cards", "... and functions", "Clear read cards"  -> Savereadcards1Click() / ...
//   "+" menu of "Update cards"                                  -> SetChangeCards(rows, b), WriteALLcards1Click(), ...
//   "Update cards"                                              -> btnUpdateCardsClick(selectedRowCount)
//   saveReadCardsEnabled / saveReadCardsAndFunctionsEnabled     -> the two menu items
//   clearCardSelectionRequested                                 -> clear the card grid's multi-selection
//   savedCardsChanged                                           -> the last-saved-card display
//   paramsRead                                                  -> "Set parameters" caption back to normal colour
//   paramsPending(bool)                                         -> "Set parameters" caption navy while parameters wait
//   "Set parameters" dialog OK                                  -> btnSendParamsClick(values)
//   "Change(Add) card" / grid double click                      -> the dialog on fillCardForm(); OK -> changeCardOk(form)
//   "Set function(s)"                                           -> btnChangeFunctionClick(rows, ask)
//   "Delete card(s)"                                            -> btnDelCardClick(rows)
#include "bus/BusEngine.h"
#include "memory/CardForm.h"
#include "memory/MemoryLayout.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace kdr {

class Workspace;

class CardMemory : public QObject, public MemoryHandlers {
    Q_OBJECT
public:
    CardMemory(Workspace &ws, BusEngine &engine, QObject *parent = nullptr);
    ~CardMemory() override;

    // Reads.
    void btnGetParamsClick();
    void btnReadKDRClick();
    void btnReadKDRFuncClick();
    // Both return whether the saved column was replaced (false: cancelled or not saved).
    bool Savereadcards1Click();
    bool Savereadcardsandfunctions1Click();
    void Clearreadcards1Click();
    // Copies the selected reader row's parameters into the card table and data file; logs them
    // when showMsg.
    bool SaveParamsToTable(bool showMsg);

    // Writes.
    void WriteOneCardToKDR(qint32 cardNo, const QString &cardFunction);
    void WriteMBUSMultiCardsToKDR();
    // False (logged, m_writeRefused set) when `function` is not two hex digits.
    bool functionWritable(const QString &function);
    bool PrepareCardWriteLocation();
    bool PrepareMBusCardLocation();
    // Multi-card delete: while set, 9600 card writes of emptied slots send function FF.
    bool DeleteMode = false;

    // Parameter write ("Set parameters"). The reader row's parameters as the dialog shows them
    // (empty device-mode fields read as 0).
    Layout::ParameterValues readerParameters() const;
    // "OK - Send": checks the input (a failed check shows its message and returns false: the
    // dialog stays open), puts the values into the reader row, and then keeps them in the data
    // file for later (reader offline) or writes them into the reader (online).
    bool btnSendParamsClick(const Layout::ParameterValues &v);

    // Card editing.
    enum class FormResult { Stay, Close, Refilled };
    // Fills the form for the current card record; false when the table is empty.
    bool fillCardForm(CardForm &f) const;
    // "OK - Send" of "Change card". Refilled: offline with "Auto add next record", the form now
    // edits the next record.
    FormResult changeCardOk(CardForm &f);
    // Enter in the card field with "Auto add next record": OK, then an empty card field.
    FormResult changeCardEnter(CardForm &f);
    // "Set function(s)": `ask` shows the "Set functions" dialog (nullopt: not OK). Returns false
    // when, with at most one selected row, the change-card dialog must open instead.
    bool btnChangeFunctionClick(const QList<int> &selectedRecords, const std::function<std::optional<QString>()> &ask);
    // "Delete card(s)": one row (the current record) or several.
    void btnDelCardClick(const QList<int> &selectedRecords);
    // The single delete of one slot without the question (the site operations have asked). False
    // when nothing was sent; otherwise commandEnded tells how it went.
    bool deleteSlotNow(int rec);

    // Update batch.
    // Both return whether the data file was saved.
    bool SetChangeCards(const QList<int> &selectedRecords, bool value);
    bool SetALLChangeCards(bool value, bool forced);
    void WriteALLcards1Click();       // "Select ALL cards for update"
    void UnSetwriteALLcards1Click();  // "Deselect ALL cards for update"
    void btnUpdateCardsClick(int selectedRowCount = 0);
    void DoTableWrite();
    bool batchRunning() const { return m_batch; }

    // The time-out after the last read request within which the missing answers must arrive.
    void setReadCompletionTimeout(int ms) { m_readGuard.setInterval(ms); }
    // "Update cards" with more than kLongBatch marked cards asks first, naming the count and an
    // estimated duration (the window asks; kdrctl and the tests do not).
    static constexpr int kLongBatch = 50;
    void setConfirmLongBatch(bool on) { m_confirmLongBatch = on; }

    // MemoryHandlers.
    void prepareSelMemRead(BusEngine &e) override;
    void afterReadRequest(BusEngine &e) override;
    void readData(BusEngine &e, const QString &line) override;
    void mbusParameterBlock(BusEngine &e, const QString &line) override;
    void mbusCardBlock(BusEngine &e, const QString &line) override;
    void mbusWriteVerify(BusEngine &e, const QString &line) override;
    void nextParameterBlock(BusEngine &e) override;
    void afterReset(BusEngine &e) override;
    void verifyWrite(BusEngine &e) override;
    void chainStopped(BusEngine &e, ChainStop why) override;

signals:
    void saveReadCardsEnabled(bool on);
    void saveReadCardsAndFunctionsEnabled(bool on);
    void clearCardSelectionRequested();
    void savedCardsChanged();
    void paramsRead();
    void paramsPending(bool on);

private:
    OperationVars &op() const { return m_e.op; }
    void log(const QString &line) const;

    // Reads.
    bool startRead(BusCommand c);
    void abortRead(BusCommand c, const QString &caption);
    void endRead(BusCommand c, bool completed);
    void readCardAnswer(const QString &line);
    void readFunctionAnswer(const QString &line);
    void readParameterAnswer(const QString &line);
    void writeReadColumn();
    void applyParameters(const QString &block64);
    void onReadGuard();
    bool streamAtEnd() const;
    void resumeStreamIfStopped();
    void nextPage();
    void countAnswer();
    bool backupCards();

    // Writes.
    bool prepareLocation(bool (BusEngine::*calc)(qint32, bool));
    void verifyAnswer(const QString &line);
    int nextMarkedAfter(int rec) const;
    int firstMarked() const;

    // Parameter write and card editing.
    void setReaderParameters(const Layout::ParameterValues &v);
    void afterParameterWrite(bool ok);
    void storeCardForm(const CardForm &f, int rec);
    void clearCard(int rec);
    bool startCardWrite(BusCommand c, int rec, qint32 cardNo, const QString &function);
    void endCardWrite(bool ok);
    bool confirm(const QString &question);
    void updateMarkedIfOnline(int selectedRowCount);
    bool refusedDuringBatch();

    // Write journal: one line per slot of a write attempt (what the table says the slot gets),
    // or the parameter block (rec -1).
    void journal(const QList<int> &recs, bool ok, const QString &why);
    void journalLine(int slot, const QString &oldCard, const QString &newCard, const QString &function, bool ok, const QString &why);

    // Batch.
    void askAllChangeCards(bool value);
    void endBatch(bool completed);
    void failBatch(const QString &why);
    void setMarkedFilter(bool on);

    Workspace &m_ws;
    BusEngine &m_e;
    bool m_batch = false;
    bool m_confirmLongBatch = false;
    bool confirmLongBatch(int marked);
    int batchCardMillis() const;
    bool m_batchFailed = false;
    QList<int> m_group;   // records of the M:BUS group in flight
    int m_writing = -1;   // record of the card (or the group's first card) being written
    bool m_writeRefused = false; // the last write could not start
    QString m_refusedWhy;        // and why
    int m_written = 0;    // cards of the running batch confirmed written
    QTimer m_readGuard;   // the answers of a finished request stream must arrive within this
    bool m_engineGone = false;
    Layout::ParameterValues m_paramsBefore; // the reader row before a parameter write
    QStringList m_paramParts;               // the 9600 parameter write, 15 parts
    CardForm m_cardEdit;                    // the change being written: stored once the reader has it
    bool m_verifying = false;               // the changed card is being read back
    QString m_deletedCard;                  // the card of a single delete in flight (journal)
    // The 9600 read stream does not wait for its answers, but the next page select must: an
    // answer still on its way would be taken for the select's acknowledge.
    int m_streamSent = 0;
    int m_streamAnswered = 0;
    bool m_selectWhenAnswered = false;
    bool m_streamDone = false; // every request of the stream is out
};

} // namespace kdr
