#include "store/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kdr {

namespace {
QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

bool writeAll(int fd, const char *p, size_t n, int &err)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}
} // namespace

bool isAtomicTempFor(const QString &tempName, const QString &fileName)
{
    return tempName.size() == fileName.size() + 8 && tempName.startsWith(QLatin1Char('.') + fileName + QLatin1Char('.'));
}

bool isAtomicTempName(const QString &name)
{
    return name.size() >= 9 && name.startsWith(QLatin1Char('.')) && name.at(name.size() - 7) == QLatin1Char('.');
}

void removeAtomicTemps(const QString &folder, const QString &fileName)
{
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QLatin1Char('.') + fileName + QStringLiteral(".*")}, QDir::Files | QDir::Hidden))
        if (isAtomicTempFor(name, fileName)) QFile::remove(dir.filePath(name));
}

QString writeFileAtomically(const QString &path, const QByteArray &data)
{
    AtomicWriter w(path);
    if (!w.open() || !w.write(data.constData(), data.size())) return w.error();
    return w.commit();
}

AtomicWriter::AtomicWriter(const QString &path) : m_path(QFileInfo(path).absoluteFilePath()) {}

AtomicWriter::~AtomicWriter() { discard(); }

QString AtomicWriter::temporaryPath() const { return QFile::decodeName(m_tmpName); }

bool AtomicWriter::open()
{
    discard();
    const QFileInfo fi(m_path);
    m_tmpName = QFile::encodeName(fi.absolutePath() + QLatin1String("/.") + fi.fileName() + QLatin1String(".XXXXXX"));
    m_fd = ::mkostemp(m_tmpName.data(), O_CLOEXEC);
    if (m_fd < 0) {
        m_error = QStringLiteral("Cannot write \"%1\": %2").arg(m_path, errnoText(errno));
        m_tmpName.clear();
        return false;
    }
    m_written = 0;
    m_error.clear();
    return true;
}

bool AtomicWriter::write(const char *data, qint64 size)
{
    if (m_fd < 0) {
        if (m_error.isEmpty()) m_error = QStringLiteral("Cannot write \"%1\": not open").arg(m_path);
        return false;
    }
    int err = 0;
    if (!writeAll(m_fd, data, size_t(size), err)) {
        m_error = QStringLiteral("Cannot write \"%1\": %2").arg(m_path, errnoText(err));
        discard();
        return false;
    }
    m_written += size;
    return true;
}

void AtomicWriter::discard()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_tmpName.isEmpty()) ::unlink(m_tmpName.constData());
    m_tmpName.clear();
}

QString AtomicWriter::commit(bool executable)
{
    if (m_fd < 0) return m_error.isEmpty() ? QStringLiteral("Cannot write \"%1\": not open").arg(m_path) : m_error;
    const QByteArray target = QFile::encodeName(m_path);
    // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
    struct stat st{};
    mode_t mode;
    if (::stat(target.constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t um = ::umask(0);
        ::umask(um);
        mode = 0666 & ~um;
    }
    if (executable) mode |= (mode & 0444) >> 2;
    ::fchmod(m_fd, mode);
    int err = 0;
    bool ok = true;
    if (::fsync(m_fd) != 0) { err = errno; ok = false; }
    if (::close(m_fd) != 0 && ok) { err = errno; ok = false; }
    m_fd = -1;
    if (ok && ::rename(m_tmpName.constData(), target.constData()) != 0) { err = errno; ok = false; }
    if (!ok) {
        discard();
        m_error = QStringLiteral("Cannot write \"%1\": %2").arg(m_path, errnoText(err));
        return m_error;
    }
    m_tmpName.clear();
    // Make the rename itself durable.
    const int dfd = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return QString();
}

} // namespace kdr
