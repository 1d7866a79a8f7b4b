/*
 * Routes kdrctl's text to descriptors 1 and 2 through two unbuffered devices, each behind a
 * QTextStream. It also draws one self-redrawing progress line on stderr. The mode given to setMode
 * decides whether out() and logLine write to stdout or stderr, so it has to be set before a
 * command prints anything. Every write through a device on stderr or on a terminal erases the
 * progress line first. writeDocument flushes the stdout stream and then writes the JSON straight
 * to descriptor 1, so earlier text stays ahead of it.
 */
#include "Output.h"

#include "Command.h"

#include <QIODevice>
#include <QTextStream>

#include <cerrno>
#include <unistd.h>

namespace kdrctl {

namespace {

bool g_json = false;
bool g_quiet = false;
bool g_progressShown = false;
// Elapsed milliseconds of the last drawn progress line, used to throttle redraws; endProgress puts
// it back to this value.
qint64 g_lastDraw = -1000000;

// Loops because write may take only part of the buffer; it retries when a signal interrupts it and
// drops the rest on any other error.
void writeFd(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size_t(size));
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += w;
        size -= w;
    }
}

void clearProgress()
{
    if (!g_progressShown) return;
    g_progressShown = false;
    // A carriage return plus erase-to-end-of-line wipes the drawn line, so the next text starts in
    // column one.
    writeFd(2, "\r\033[K", 4);
}

// An unbuffered file descriptor that takes the progress line away before its text shows on the
// terminal.
class FdDevice : public QIODevice {
public:
    explicit FdDevice(int fd) : m_fd(fd) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // Runs when the QTextStream flushes into this device, so the progress line goes away just
        // before the text lands; stdout redirected to a file or pipe is left alone, since the line
        // only ever sits on stderr.
        if (m_fd == 2 || ::isatty(m_fd)) clearProgress();
        writeFd(m_fd, data, size);
        return size;
    }

private:
    int m_fd;
};

QTextStream &stdoutStream()
{
    static FdDevice dev(1);
    static QTextStream s(&dev);
    return s;
}

QTextStream &stderrStream()
{
    static FdDevice dev(2);
    static QTextStream s(&dev);
    return s;
}

} // namespace

QTextStream &out() { return g_json ? stderrStream() : stdoutStream(); }
QTextStream &err() { return stderrStream(); }

void logLine(const QString &line)
{
    // With --quiet a line such as "Write error on slot 4" still shows, because the match ignores
    // case; any line without that word is dropped.
    if (g_quiet && !line.contains(QLatin1String("ERROR"), Qt::CaseInsensitive)) return;
    QTextStream &s = g_json || g_quiet ? stderrStream() : stdoutStream();
    s << line << "\n";
    s.flush();
}

namespace output {

void setMode(bool json, bool quiet)
{
    g_json = json;
    g_quiet = quiet;
}

bool json() { return g_json; }
bool quiet() { return g_quiet; }

void summaryLine(const QString &line)
{
    // On stderr with the errors: stdout keeps the command's results (a table, a list) as they were.
    QTextStream &s = stderrStream();
    s << line << "\n";
    s.flush();
}

void writeDocument(const QByteArray &json)
{
    stdoutStream().flush();
    writeFd(1, json.constData(), json.size());
}

void flushAll()
{
    stdoutStream().flush();
    stderrStream().flush();
}

void progress(int done, int total, qint64 elapsedMs, const QString &prefix)
{
    // Draws nothing when stderr is a file or pipe, or when total is zero; the zero check also
    // keeps the divisions below safe.
    if (g_quiet || total <= 0 || !::isatty(2)) return;
    // A few times a second is enough for the eye; the last step always shows.
    if (done < total && g_progressShown && elapsedMs - g_lastDraw < 200) return;
    g_lastDraw = elapsedMs;
    // Pending stream text goes out first, so it is not written after the progress line.
    flushAll();
    // Example: done 3 of 12 after 1500 ms gives " 25% 3/12, 1.5 s, about 5 s left": 1500*9/3 =
    // 4500 ms remain, rounded up to whole seconds.
    const int percent = int(qint64(done) * 100 / total);
    QString line = prefix + QStringLiteral("%1% %2/%3, %4 s").arg(percent, 3).arg(done).arg(total).arg(elapsedMs / 1000.0, 0, 'f', 1);
    if (done > 0 && done < total) {
        const qint64 left = elapsedMs * (total - done) / done;
        line += QStringLiteral(", about %1 s left").arg((left + 999) / 1000);
    }
    const QByteArray bytes = QByteArray("\r\033[K") + line.toUtf8();
    writeFd(2, bytes.constData(), bytes.size());
    g_progressShown = true;
}

void endProgress()
{
    clearProgress();
    // Resets the timing, so a later progress run starts without the old throttle.
    g_lastDraw = -1000000;
}

} // namespace output

} // namespace kdrctl
