#pragma once
// Operations on every reader of the site in one bus session: revoke a card, issue a card, update
// every reader's marked slots, read and save every reader's cards. One search at the start tells
// which readers answer (the scan is the caller's: the window has done it, kdrctl does it first);
// then the readers are taken one after the other, each with its data file loaded as the card
// table, through the card memory commands. A reader that fails or does not answer does not stop
// the others; what could not be written stays marked for the next update.
//
// Wiring for the main window:
//   "Revoke from all readers" / issue dialog OK / "Update all readers" / "Read all readers"
//                                   -> startRevoke / startIssue / startUpdateAll / startReadAll
//   the same command while running  -> abort() (the card in progress finishes)
//   readerProgress(i, n, reader)    -> caption "reader i of n"
//   cardProgress(done, total)       -> the progress bar during a revoke (otherwise the engine's)
//   finished(ok)                    -> results() into the result table; the selected reader back
#include "store/Records.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace kdr {

class Workspace;
class BusEngine;
class CardMemory;

struct SiteResult {
    enum Outcome { Written, Marked, Failed, Held, Full, Updated, Saved, Offline, Nothing };
    QString file;
    qint32 serial = 0;
    int slot = 0;       // 0: the whole reader
    Outcome outcome = Nothing;
    QString detail;     // why it failed, counts, ...

    static QString outcomeText(Outcome o);
    QString text() const; // "written", "marked (offline)", "failed (why)", ...
};

class SiteOperation : public QObject {
    Q_OBJECT
public:
    enum class Kind { None, Revoke, Issue, UpdateAll, ReadAll };

    SiteOperation(Workspace &ws, BusEngine &engine, CardMemory &memory, QObject *parent = nullptr);

    // Each returns false, with a log line, when it cannot start (another operation runs, no
    // readers, bad input; update and read need the bus).
    bool startRevoke(qint32 card);
    // readers: data file names; empty means every reader.
    bool startIssue(qint32 card, const QString &person, const QString &function, const QStringList &readers);
    bool startUpdateAll();
    bool startReadAll();
    void abort();

    Kind running() const { return m_kind; }
    bool aborted() const { return m_abort; }
    const QList<SiteResult> &results() const { return m_results; }
    // Every reader did what was asked (marked slots of offline readers count as not done).
    bool allDone() const;

    // Data file names of the reader list, in its order.
    QStringList readerFiles() const;

signals:
    void started(kdr::SiteOperation::Kind kind);
    void readerProgress(int index, int count, const QString &reader);
    // Revoke: slots of the current reader written so far. The update and the read show their card
    // progress on the engine's progress bar.
    void cardProgress(int done, int total);
    void finished(bool allDone);

private:
    bool begin(Kind k, bool needsBus);
    void afterSearch();
    void nextReader();
    bool loadReader(int row);
    void readerDone(const QString &summary);
    void finish();
    bool online(int row) const;
    void waitCommand(std::function<void(bool ok)> then);
    // Runs `fn` once the engine has nothing pending (a write's reset is answered after its command
    // ended; the next command must not take that answer for its own).
    void whenIdle(std::function<void()> fn);
    void onCommandEnded(bool ok);
    QString lastError() const;
    void log(const QString &line) const;
    void add(int slot, SiteResult::Outcome o, const QString &detail = {});

    // Per reader.
    void revokeReader();
    void revokeNextSlot();
    void issueReader();
    void updateReader();
    void readReader();

    Workspace &m_ws;
    BusEngine &m_e;
    CardMemory &m_mem;
    Kind m_kind = Kind::None;
    bool m_abort = false;
    QList<SiteResult> m_results;

    // Input.
    qint32 m_card = 0;
    QString m_person, m_function;
    QStringList m_chosen;

    // Progress.
    QList<int> m_rows; // reader rows to visit
    int m_at = -1;
    int m_startRow = -1;
    int m_logMark = 0;
    QList<int> m_pending; // revoke: records of the current reader still to write
    int m_slotsTotal = 0;
    QTimer m_settle;      // polls for the bus to settle: the search, a reset's answer
    std::function<void()> m_whenIdle;
    QElapsedTimer m_settleClock;
    std::function<void(bool)> m_then;
};

} // namespace kdr
