#include "update/ProcessStart.h"

#include "store/AtomicFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kdr {

bool isHandOverCopy(const QString &programPath) { return QFileInfo(programPath).fileName().startsWith(QLatin1Char('_')); }

QString installHandOverCopy(const QString &programPath, int waitMs)
{
    const QFileInfo self(programPath);
    const QString target = self.absolutePath() + QLatin1Char('/') + kProgramFileName;
    // A running program must not be replaced: opening it for writing fails with "Text file busy".
    const QByteArray targetName = QFile::encodeName(target);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int fd = ::open(targetName.constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        if (errno == ENOENT) break;
        if (errno != ETXTBSY || waited.elapsed() >= waitMs) return QString();
        QThread::msleep(100);
    }

    // Copied under a temporary name and renamed over the program file: cut off at any point, the
    // copy never leaves a broken program file. Temporaries of an earlier cut-off copy go first.
    removeAtomicTemps(self.absolutePath(), kProgramFileName);
    QFile src(programPath);
    if (!src.open(QIODevice::ReadOnly)) return QString();
    AtomicWriter out(target);
    if (!out.open()) return QString();
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = src.read(buf.data(), buf.size());
        if (n < 0) return QString();
        if (n == 0) break;
        if (!out.write(buf.constData(), n)) return QString();
    }
    if (!out.commit(true).isEmpty()) return QString();
    return target;
}

bool runHandOver(const QString &programPath, int waitMs)
{
    if (!isHandOverCopy(programPath)) return false;
    const QString installed = installHandOverCopy(programPath, waitMs);
    if (!installed.isEmpty()) QProcess::startDetached(installed, {}, QFileInfo(installed).absolutePath());
    return true;
}

} // namespace kdr
