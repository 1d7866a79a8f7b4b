#pragma once
// Functions > "New version" and the check at start-up, on the user-interface side: the process
// flags, the leftover download, the download thread's start and end. The window (or kdrctl)
// shows the label, the elapsed time and the progress from the signals.
#include "update/DownloadThread.h"

#include <QObject>
#include <memory>

namespace kdr {

class Workspace;

class UpdateCheck : public QObject {
    Q_OBJECT
public:
    explicit UpdateCheck(Workspace &ws, QObject *parent = nullptr);
    // A check still running is cancelled; nothing it would have started is started.
    ~UpdateCheck() override;

    // For the next check. An empty server means the settings' "aUpdateServer", an empty folder
    // the program's folder.
    UpdateOptions options;

    // Starts a check unless one is running (DownloadingFiles).
    void Checkfornewversion1Click();

    bool running() const { return m_thread != nullptr; }
    // Of the last ended check.
    bool newVersionStarted() const { return m_outcome == UpdateOutcome::Started; }
    UpdateOutcome outcome() const { return m_outcome; }
    qint64 threadIdentifier() const { return m_tid; }

signals:
    // DownloadingFiles was set and the thread runs; the label and the elapsed time follow.
    void started(qint64 threadId);
    void progressMaximum(qint64 max);
    void progressValue(qint64 value);
    // The thread has ended and DownloadingFiles is cleared; the start-up chain goes on from here.
    void finished(bool newVersionStarted);

private:
    void ReportDownloadThreadTerminated();

    Workspace &m_ws;
    std::unique_ptr<DownloadThread> m_thread;
    UpdateOutcome m_outcome = UpdateOutcome::Cancelled;
    qint64 m_tid = 0;
};

} // namespace kdr
