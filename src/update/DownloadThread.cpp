/*
 * Runs the update check on its own thread. run stores the thread id, releases the semaphore that
 * startIdentified waits on, then runs work. work checks that a TCP connection succeeds, fetches
 * the version file over https into memory, and compares its version with the program's. If the
 * server's version is newer and downloading is on, downloadProgram streams the program into an
 * AtomicWriter and commits it only when the byte count matches the announced size. Every log and
 * progress report goes through callUi, which queues the call to the user-interface object and
 * waits for it unless cancelled.
 */
#include "update/DownloadThread.h"

#include "store/AtomicFile.h"
#include "store/Log.h"
#include "store/UpdateConfig.h"
#include "update/VersionFile.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <unistd.h>

namespace kdr {

namespace {
constexpr qint64 kVersionFileCap = 64 * 1024; // the version file is one short line
// get follows at most five redirects; a sixth redirect response fails with TooManyRedirectsError.
constexpr int kMaxRedirects = 5;
// Progress positions are sent at most every 100 ms while data arrives; the final position is
// always sent.
constexpr int kProgressIntervalMs = 100;
// cancel() only sets a flag, so the transfer loop polls it at this interval and aborts the reply.
constexpr int kCancelPollMs = 50;

const QString kHttps = QStringLiteral("https");

int defaultPort(const QUrl &u) { return u.port(u.scheme() == kHttps ? 443 : 80); }

// Decides whether credentials go with a hop: scheme, host (ignoring case) and effective port must
// all match the starting URL.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && defaultPort(a) == defaultPort(b);
}

// Other 3xx codes, such as 300 or 304, are not followed and fail later as non-2xx.
bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }
} // namespace

// One transfer's state, kept across all redirect hops of get; only bodies of 2xx responses are
// counted in it.
struct DownloadThread::Transfer {
    qint64 cap = 0;                 // the most body bytes accepted
    qint64 expected = -1;           // progress maximum; -1: the announced content length
    AtomicWriter *writer = nullptr; // the body goes here, otherwise into `body`
    QByteArray body;
    qint64 received = 0;
    bool tooLarge = false;          // the server sent more than `cap`
    QString errorLine;              // the log line of a failed transfer
};

DownloadThread::DownloadThread(const UpdateOptions &options, QObject *ui, Reports reports, QObject *parent)
    : QThread(parent), m_opt(options), m_ui(ui), m_reports(std::move(reports))
{
}

// The flag set first makes callUi, the connection check and the transfer loop return early, so
// wait() does not sit out a time-out.
DownloadThread::~DownloadThread()
{
    cancel();
    wait();
}

// Blocks the caller until run has stored the id, so threadIdentifier is set once this returns.
void DownloadThread::startIdentified()
{
    start();
    m_identified.acquire();
}

void DownloadThread::run()
{
    // Stored before the release, so a reader woken by the semaphore sees the id.
    m_tid.storeRelease(qint64(::gettid()));
    m_identified.release();
    m_outcome = work();
}

bool DownloadThread::callUi(const std::function<void()> &f)
{
    // Waits for the user-interface thread like a synchronous call, but gives up when cancelled,
    // so that a user-interface thread waiting for this thread to end can never deadlock with it.
    if (cancelled()) return false;
    // Shared ownership lets the queued call release the semaphore even after callUi has returned
    // on cancel.
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(m_ui, [f, done] { f(); done->release(); }, Qt::QueuedConnection);
    // Checks the cancel flag every 20 ms while the user-interface thread has not yet run the call.
    while (!done->tryAcquire(1, 20))
        if (cancelled()) return false;
    return true;
}

void DownloadThread::log(const QString &line)
{
    // An empty callback skips the report; otherwise the callback and value are copied into the
    // queued call.
    if (m_reports.log) callUi([f = m_reports.log, line] { f(line); });
}

void DownloadThread::reportMaximum(qint64 max)
{
    if (m_reports.progressMaximum) callUi([f = m_reports.progressMaximum, max] { f(max); });
}

void DownloadThread::reportValue(qint64 value)
{
    if (m_reports.progressValue) callUi([f = m_reports.progressValue, value] { f(value); });
}

bool DownloadThread::connectionCheck(const QUrl &server)
{
    // A TCP connection to the server's host and port, nothing sent.
    if (!server.isValid() || server.host().isEmpty()) return false;
    QTcpSocket s;
    s.connectToHost(server.host(), quint16(defaultPort(server)));
    QElapsedTimer since;
    since.start();
    // Waits in 100 ms steps up to connectTimeoutMs, so a cancel is noticed within one step and a
    // refused connection, which returns the socket to UnconnectedState, ends at once.
    while (since.elapsed() < m_opt.connectTimeoutMs) {
        if (s.waitForConnected(100)) {
            s.abort();
            return true;
        }
        if (cancelled() || s.state() == QAbstractSocket::UnconnectedState) return false;
    }
    return false;
}

// Returns true for a 2xx response with its body taken, or for a redirect with *redirect set; get
// tells them apart by whether *redirect stayed empty.
bool DownloadThread::getOnce(QNetworkAccessManager &nam, const QUrl &url, bool withCredentials, Transfer &t, QUrl *redirect)
{
    QNetworkRequest req(url);
    // Redirects are followed here, so that credentials go only to the server they belong to.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_opt.extraCaCertificates.isEmpty()) ssl.addCaCertificates(m_opt.extraCaCertificates);
    req.setSslConfiguration(ssl);
    if (withCredentials) req.setRawHeader("Authorization", basicAuthorization()); // with the first request

    // The reply is deleted on every return path.
    std::unique_ptr<QNetworkReply> reply(nam.get(req));
    QEventLoop loop;
    bool timedOut = false, aborted = false;
    QString writeError;
    QElapsedTimer sinceReport;
    // Yields 0 while no HTTP status is known, which counts as no success.
    auto status = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    auto success = [&] { const int s = status(); return s >= 200 && s <= 299; };

    // Restarted on each header and data arrival, so it measures silence, not total time: a slow
    // but steady transfer never times out.
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(m_opt.idleTimeoutMs);
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QTimer poll;
    poll.setInterval(kCancelPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancelled()) reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        idle.start();
        // Only when the caller set no maximum (the version file) and the response is 2xx.
        if (t.expected < 0 && success()) {
            const QVariant len = reply->header(QNetworkRequest::ContentLengthHeader);
            if (len.isValid()) reportMaximum(len.toLongLong());
        }
    });
    // Runs on each readyRead and once more after the loop, so data left when finished fired is
    // still taken.
    auto take = [&] {
        idle.start();
        if (!reply->isOpen()) return; // aborted
        const QByteArray data = reply->readAll();
        if (data.isEmpty() || aborted || !success()) return; // a redirect's or an error page's body is not the file
        // With cap 1000 and 900 already received, a 200-byte chunk gives 1100 and stops the
        // transfer.
        if (t.received + data.size() > t.cap) {
            // Never more than announced: the rest is not read, and the transfer fails.
            t.tooLarge = aborted = true;
            reply->abort();
            return;
        }
        if (!t.writer) {
            t.body.append(data);
        } else if (!t.writer->write(data.constData(), data.size())) {
            writeError = t.writer->error();
            aborted = true;
            reply->abort();
            return;
        }
        t.received += data.size();
        // sinceReport starts invalid, so the first chunk is reported at once.
        if (!sinceReport.isValid() || sinceReport.elapsed() >= kProgressIntervalMs) {
            reportValue(t.received);
            sinceReport.restart();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    idle.start();
    poll.start();
    // A reply already finished skips the loop; take() below still drains it.
    if (!reply->isFinished()) loop.exec();
    take();
    reportValue(t.received);

    // Cancel and too-large leave errorLine empty; the callers check these two cases themselves.
    if (cancelled() || t.tooLarge) return false;
    if (!writeError.isEmpty()) {
        t.errorLine = QStringLiteral("> Error: ") + writeError;
        return false;
    }
    // Checked before reply->error(), which after the idle timer's abort would report a cancelled
    // operation instead of a time-out.
    if (timedOut) {
        t.errorLine = transferErrorLine(QNetworkReply::TimeoutError, 0, QStringLiteral("Connection timed out"));
        return false;
    }
    const int code = status();
    if (reply->error() != QNetworkReply::NoError) {
        t.errorLine = transferErrorLine(reply->error(), code, reply->errorString());
        return false;
    }
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (isRedirect(code) && target.isValid()) {
        *redirect = url.resolved(target);
        redirect->setUserInfo(QString()); // no credentials but the built-in ones, and only to their server
        return true;
    }
    // A 3xx response that is not followed ends here.
    if (!success()) {
        t.errorLine = transferErrorLine(QNetworkReply::ProtocolFailure, code,
                                        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        return false;
    }
    return true;
}

bool DownloadThread::get(QNetworkAccessManager &nam, const QUrl &url, Transfer &t)
{
    if (t.expected >= 0) reportMaximum(t.expected);
    QUrl current = url;
    bool ok = false;
    for (int hop = 0;; ++hop) {
        QUrl next;
        // Credentials go only while the current hop has the starting URL's origin.
        if (!getOnce(nam, current, sameOrigin(current, url), t, &next)) break;
        if (next.isEmpty()) {
            ok = true;
            break;
        }
        if (hop >= kMaxRedirects) {
            t.errorLine = transferErrorLine(QNetworkReply::TooManyRedirectsError, 0, QStringLiteral("Too many redirects"));
            break;
        }
        // Never from https to anything less (the credentials and the program must not travel in clear).
        if ((current.scheme() == kHttps && next.scheme() != kHttps) || (next.scheme() != kHttps && next.scheme() != QLatin1String("http"))) {
            t.errorLine = transferErrorLine(QNetworkReply::InsecureRedirectError, 0,
                                            QStringLiteral("Redirect to %1 refused").arg(next.toDisplayString(QUrl::RemoveUserInfo)));
            break;
        }
        current = next;
    }
    // Resets the progress position after every transfer, whether it succeeded or not.
    reportValue(0);
    return ok;
}

UpdateOutcome DownloadThread::work()
{
    log(QStringLiteral("> Downloading files.") + Log::threadTag(threadIdentifier()));
    QUrl server(m_opt.server.trimmed());
    // With the path cleared, the version and program paths are appended to scheme, host and port
    // alone.
    server.setUserInfo(QString()); // only the built-in credentials are ever sent
    server.setPath(QString());
    if (!connectionCheck(server)) {
        // A cancel during the check counts as Cancelled, not as a network failure.
        if (cancelled()) return UpdateOutcome::Cancelled;
        log(QStringLiteral("> Net connection failed."));
        return UpdateOutcome::NetFailed;
    }

    QNetworkAccessManager nam;
    log(QStringLiteral("> Checking version..."));
    VersionFileFields fields;
    bool failed = true, newer = false;
    // An address that is not https passed the connection check but is never fetched, so the
    // outcome is Error.
    if (server.scheme() != kHttps) {
        log(QStringLiteral("> Error: The update server address \"%1\" does not begin with https://").arg(server.toDisplayString()));
    } else {
        Transfer t;
        t.cap = kVersionFileCap;
        if (!get(nam, QUrl(server.toString() + kVersionFilePath), t)) {
            if (cancelled()) return UpdateOutcome::Cancelled;
            log(t.tooLarge ? QStringLiteral("> Error: The version file is longer than %1 bytes").arg(kVersionFileCap) : t.errorLine);
        } else {
            fields = parseVersionFile(t.body);
            const VersionNumber theirs = versionNumber(fields.version);
            if (!theirs.ok) {
                log(QStringLiteral("> Error: ") + theirs.error);
            } else {
                failed = false;
                // Only a strictly greater version counts as newer.
                newer = theirs.value > versionNumber(kProgramVersion).value;
            }
        }
    }
    // Failures also log this line, then return Error instead of NoNewVersion.
    if (!newer) {
        log(QStringLiteral("> No new version found."));
        return cancelled() ? UpdateOutcome::Cancelled : failed ? UpdateOutcome::Error : UpdateOutcome::NoNewVersion;
    }
    log(QStringLiteral("> New version %1 found.").arg(fields.version));
    if (!m_opt.download) return UpdateOutcome::NewerFound;
    log(QStringLiteral("> Downloading. Please wait..."));
    return downloadProgram(nam, server, fields.size);
}

UpdateOutcome DownloadThread::downloadProgram(QNetworkAccessManager &nam, const QUrl &server, const QString &sizeField)
{
    const QString target = m_opt.folder + kDownloadedFileName;
    // A negative value means the size field cannot be used, and nothing is written.
    const qint64 cap = announcedSizeCap(sizeField);
    if (cap < 0) {
        log(QStringLiteral("> Wrong size. Please, try again"));
        return UpdateOutcome::WrongSize;
    }
    // The file takes its name only after its size matched: a cut or padded download never
    // stands there as a program.
    AtomicWriter writer(target);
    if (!writer.open()) {
        log(QStringLiteral("> Error: ") + writer.error());
        return UpdateOutcome::Error;
    }
    Transfer t;
    t.cap = cap;
    t.expected = cap;
    t.writer = &writer;
    const bool ok = get(nam, QUrl(server.toString() + kProgramFilePath), t);
    if (cancelled()) return UpdateOutcome::Cancelled;
    // Too large falls through to WrongSize, not Error, and the partial file is discarded.
    if (!ok && !t.tooLarge) {
        log(t.errorLine);
        return UpdateOutcome::Error;
    }
    // The size is compared as text with field 3, exactly.
    if (t.tooLarge || QString::number(t.received) != sizeField) {
        writer.discard();
        log(QStringLiteral("> Wrong size. Please, try again"));
        return UpdateOutcome::WrongSize;
    }
    const QString err = writer.commit(true);
    if (!err.isEmpty()) {
        log(QStringLiteral("> Error: ") + err);
        return UpdateOutcome::Error;
    }
    m_savedPath = target;
    log(QStringLiteral("> New version saved in:"));
    log(m_opt.folder);
    if (!m_opt.start) return UpdateOutcome::Saved;
    // Started with no arguments, with the download folder as its working directory.
    if (!QProcess::startDetached(target, {}, m_opt.folder)) {
        log(QStringLiteral("> Error: Cannot start %1").arg(target));
        return UpdateOutcome::Error;
    }
    return UpdateOutcome::Started;
}

} // namespace kdr
