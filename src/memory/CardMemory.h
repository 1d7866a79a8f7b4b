#pragma once
// The card memory operations: reading parameters, cards and functions from the selected reader,
// writing card slots, the card update batch and the read-column commands. They run on the bus
// engine (which alone sends and dispatches) through its MemoryHandlers seam, and act on the
// workspace's card table and reader list.
//
// Files: CardReads.cpp (the three reads and the read column), Parameters.cpp (parameter decode and
// SaveParamsToTable), CardWrites.cpp (the write chains, write follow-up and read-back),
// UpdateBatch.cpp (marking and "Update cards").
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
#include "bus/BusEngine.h"

#include <QObject>
#include <QTimer>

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
    bool PrepareCardWriteLocation();
    bool PrepareMBusCardLocation();
    // Multi-card delete: while set, 9600 card writes of emptied slots send function FF.
    bool DeleteMode = false;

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

private:
    OperationVars &op() const { return m_e.op; }
    void log(const QString &line) const;

    // Reads.
    bool startRead(BusCommand c, const QString &caption);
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

    // Batch.
    void askAllChangeCards(bool value);
    void endBatch(bool completed);
    void failBatch(const QString &why);
    void setMarkedFilter(bool on);

    Workspace &m_ws;
    BusEngine &m_e;
    bool m_batch = false;
    bool m_batchFailed = false;
    QList<int> m_group;   // records of the M:BUS group in flight
    int m_writing = -1;   // record of the card (or the group's first card) being written
    bool m_writeRefused = false; // the last write could not start: its slot has no location
    int m_written = 0;    // cards of the running batch confirmed written
    QTimer m_readGuard;   // the answers of a finished request stream must arrive within this
    bool m_engineGone = false;
    // The 9600 read stream does not wait for its answers, but the next page select must: an
    // answer still on its way would be taken for the select's acknowledge.
    int m_streamSent = 0;
    int m_streamAnswered = 0;
    bool m_selectWhenAnswered = false;
    bool m_streamDone = false; // every request of the stream is out
};

} // namespace kdr
