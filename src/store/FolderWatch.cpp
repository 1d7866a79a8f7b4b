/*
 * Watches one folder through an inotify descriptor. When the socket notifier fires, readEvents
 * reads every pending record into the m_raw queue, stamping each with the m_clock time, and then
 * calls dispatch. dispatch turns the queue into folderEvent signals in kernel order. It pairs each
 * IN_MOVED_FROM with the IN_MOVED_TO that carries the same cookie, and for up to kPairWindowMs it
 * waits on a single-shot timer that calls dispatch again. stop throws away the queue, the notifier
 * and the descriptor, so start always begins from an empty state.
 */
#include "store/FolderWatch.h"

#include "store/FileNames.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace kdr {

namespace {
// IN_ONLYDIR makes the add fail on a path that is not a directory. IN_EXCL_UNLINK drops events for
// names already unlinked. Records carrying only IN_CLOSE_WRITE are discarded again in readEvents.
constexpr quint32 kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_EXCL_UNLINK;
}

FolderWatch::FolderWatch(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<kdr::FolderEvent>();
    m_pairTimer.setSingleShot(true);
    // When the pairing window of a held IN_MOVED_FROM runs out, the timer runs dispatch again,
    // which then reports the name as removed.
    connect(&m_pairTimer, &QTimer::timeout, this, &FolderWatch::dispatch);
    m_clock.start();
}

FolderWatch::~FolderWatch() { stop(); }

QString FolderWatch::start(const QString &folder)
{
    // Trailing slashes are cut so that "/data/" and "/data" compare equal at the next check, while
    // "/" stays intact because of the size > 1 test.
    QString f = folder;
    while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
    if (isRunning() && f == m_folder) return QString();
    stop();
    // IN_NONBLOCK lets read return EAGAIN once the queue is drained, which ends the loop in
    // readEvents.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return QStringLiteral("Cannot watch folder \"%1\": %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    m_wd = ::inotify_add_watch(m_fd, QFile::encodeName(f).constData(), kMask);
    if (m_wd < 0) {
        // errno is saved before close, which may overwrite it.
        const int e = errno;
        ::close(m_fd);
        m_fd = -1;
        return QStringLiteral("Cannot watch folder \"%1\": %2").arg(folder, QString::fromLocal8Bit(std::strerror(e)));
    }
    m_folder = f;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
    return QString();
}

void FolderWatch::stop()
{
    m_pairTimer.stop();
    m_raw.clear();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0) ::close(m_fd); // also removes the watch
    m_fd = -1;
    m_wd = -1;
    m_folder.clear();
}

void FolderWatch::readEvents()
{
    // The buffer is aligned for inotify_event so that the cast below reads each header at a valid
    // address.
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // EAGAIN: drained
        // Every record from this one read shares a single timestamp, which dispatch uses to
        // measure the pairing wait.
        const qint64 now = m_clock.elapsed();
        // Each record is a header followed by ev->len name bytes. The loop only reads a header
        // that fits entirely within the n bytes read.
        for (ssize_t off = 0; off + ssize_t(sizeof(struct inotify_event)) <= n;) {
            const auto *ev = reinterpret_cast<const struct inotify_event *>(buf + off);
            off += ssize_t(sizeof(struct inotify_event)) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                // The overflow is queued rather than emitted here, so it reaches receivers after
                // the events that came before it.
                m_raw.append({IN_Q_OVERFLOW, 0, QString(), now});
                continue;
            }
            if (ev->mask & (IN_ISDIR | IN_IGNORED)) continue;
            if (!(ev->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))) continue; // content only
            if (ev->len == 0) continue;
            m_raw.append({ev->mask, ev->cookie, displayFileName(QByteArray(ev->name)), now});
        }
    }
    dispatch();
}

void FolderWatch::dispatch()
{
    // Events go out in kernel order. A moved-away name holds the queue until its new name arrives
    // or the pairing window has passed. A receiver that spins an event loop must not re-enter.
    if (m_dispatching) return;
    m_dispatching = true;
    // The destructor of Done clears the flag on every exit, including the early return that waits
    // for a pair.
    struct Done { bool &f; ~Done() { f = false; } } done{m_dispatching};
    while (!m_raw.isEmpty()) {
        // This is a copy, because the removeAt and removeFirst calls below would leave a reference
        // dangling.
        const Raw head = m_raw.first();
        if (head.mask & IN_Q_OVERFLOW) {
            m_raw.removeFirst();
            emit folderEvent({FolderEvent::Overflow, QString(), QString()});
            continue;
        }
        if (head.mask & IN_MOVED_FROM) {
            int pair = -1;
            for (int i = 1; i < m_raw.size(); ++i)
                if ((m_raw[i].mask & IN_MOVED_TO) && m_raw[i].cookie == head.cookie) {
                    pair = i;
                    break;
                }
            if (pair > 0) {
                const QString newName = m_raw[pair].name;
                m_raw.removeAt(pair);
                m_raw.removeFirst();
                emit folderEvent({FolderEvent::Renamed, newName, head.name});
                continue;
            }
            // Example: the move was read at 100 ms and now is 120 ms, so waited is 20 and the
            // timer is set for 30 ms. Returning leaves the name at the head, so later events queue
            // behind it.
            const qint64 waited = m_clock.elapsed() - head.at;
            if (waited < kPairWindowMs) {
                m_pairTimer.start(int(kPairWindowMs - waited));
                return;
            }
            m_raw.removeFirst();
            emit folderEvent({FolderEvent::Removed, head.name, QString()});
            continue;
        }
        // An IN_MOVED_TO that reaches the head has no earlier IN_MOVED_FROM, so a file moved in
        // from outside the folder counts as an addition.
        m_raw.removeFirst();
        if (head.mask & (IN_CREATE | IN_MOVED_TO))
            emit folderEvent({FolderEvent::Added, head.name, QString()});
        else if (head.mask & IN_DELETE)
            emit folderEvent({FolderEvent::Removed, head.name, QString()});
    }
}

} // namespace kdr
