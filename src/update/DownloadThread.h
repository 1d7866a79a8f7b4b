#pragma once
// The update check's network and file work, on a thread of its own: the connection check, the
// version file, the program file. It reports only through three calls that run on the
// user-interface thread while it waits (a log line, the progress maximum, the progress position),
// and it never touches the program's tables or flags.
#include <QAtomicInteger>
#include <QList>
#include <QSemaphore>
#include <QSslCertificate>
#include <QString>
#include <QThread>
#include <functional>

class QNetworkAccessManager;
class QUrl;

namespace kdr {

class AtomicWriter;

struct UpdateOptions {
    QString server;       // base address (scheme and host, no trailing "/")
    QString folder;       // where the downloaded program goes, ending with "/"
    bool download = true; // fetch a newer program file; otherwise only report it
    bool start = true;    // start the downloaded program once saved
    QList<QSslCertificate> extraCaCertificates; // trusted besides the system's (a private server)
    int connectTimeoutMs = 5000;
    int idleTimeoutMs = 30000; // a transfer that brings nothing for this long fails
};

enum class UpdateOutcome {
    Cancelled,
    NetFailed,    // the server could not be reached
    Error,        // an error was logged
    NoNewVersion,
    NewerFound,   // newer, not downloaded (download off)
    WrongSize,
    Saved,        // downloaded and saved, not started (start off)
    Started,      // downloaded, saved and started
};

class DownloadThread : public QThread {
    Q_OBJECT
public:
    struct Reports {
        std::function<void(const QString &line)> log;
        std::function<void(qint64 max)> progressMaximum;
        std::function<void(qint64 value)> progressValue;
    };
    // The reports run on the thread of `ui`, which must outlive the thread or destroy it first.
    DownloadThread(const UpdateOptions &options, QObject *ui, Reports reports, QObject *parent = nullptr);
    // Cancels the work and waits for the thread.
    ~DownloadThread() override;

    // Starts the thread and returns once its identifier is known.
    void startIdentified();
    // The identifier logged as "[th%d]"; 0 before the thread runs.
    qint64 threadIdentifier() const { return m_tid.loadAcquire(); }
    void cancel() { m_cancel.storeRelease(1); }
    // Valid once the thread has ended.
    UpdateOutcome outcome() const { return m_outcome; }
    QString savedPath() const { return m_savedPath; }

protected:
    void run() override;

private:
    struct Transfer;
    bool cancelled() const { return m_cancel.loadAcquire() != 0; }
    void log(const QString &line);
    void reportMaximum(qint64 max);
    void reportValue(qint64 value);
    bool callUi(const std::function<void()> &f);
    bool connectionCheck(const QUrl &server);
    bool get(QNetworkAccessManager &nam, const QUrl &url, Transfer &t);
    bool getOnce(QNetworkAccessManager &nam, const QUrl &url, bool withCredentials, Transfer &t, QUrl *redirect);
    UpdateOutcome work();
    UpdateOutcome downloadProgram(QNetworkAccessManager &nam, const QUrl &server, const QString &sizeField);

    UpdateOptions m_opt;
    QObject *m_ui;
    Reports m_reports;
    QAtomicInteger<qint64> m_tid;
    QAtomicInteger<int> m_cancel;
    QSemaphore m_identified;
    UpdateOutcome m_outcome = UpdateOutcome::Cancelled;
    QString m_savedPath;
};

} // namespace kdr
