#include "store/AtomicFile.h"

#include "store/FileNames.h"

#include <QFile>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>

namespace kdr {

namespace {
QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

WriteHook g_writeHook = nullptr;

bool writeAll(int fd, const char *p, size_t n, int &err, off_t at = -1)
{
    while (n > 0) {
        if (g_writeHook) {
            if (const int e = g_writeHook(fd)) {
                err = e;
                return false;
            }
        }
        const ssize_t w = at < 0 ? ::write(fd, p, n) : ::pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        p += w;
        n -= size_t(w);
        if (at >= 0) at += w;
    }
    return true;
}

// The file a save lands in: a symbolic link stays a link and its target is replaced.
QByteArray followLinks(QByteArray path)
{
    for (int depth = 0; depth < 40; ++depth) {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), buf, sizeof buf - 1);
        if (n < 0) return path;
        QByteArray target(buf, n);
        if (!target.startsWith('/')) {
            const qsizetype slash = path.lastIndexOf('/');
            target.prepend(slash >= 0 ? path.left(slash + 1) : QByteArray());
        }
        path = target;
    }
    return path;
}

bool isTempFor(const QByteArray &tempName, const QByteArray &fileName)
{
    return tempName.size() == fileName.size() + 8 && tempName.startsWith('.' + fileName + '.');
}

// ".<name>.XXXXXX" as mkostemp makes it, for a data file or one of its backup copies: the backups
// get a new time stamp each time, so a cut-off backup's temporary file never matches a later one.
bool isOurVtdTemp(const QByteArray &name)
{
    if (name.size() < 13 || !name.startsWith('.') || name.at(name.size() - 7) != '.') return false;
    for (qsizetype i = name.size() - 6; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name.at(i)))) return false;
    return qstricmp(name.mid(name.size() - 11, 4).constData(), ".vtd") == 0;
}

// Temporary files that interrupted saves left behind: those of this file name, and in a folder of
// data files every data file's. A save in progress holds a lock on its temporary file (also one of
// another instance of the program), so only files nobody writes any more are removed.
void removeLeftovers(const QByteArray &dir, const QByteArray &fileName, const QByteArray &ownTemp)
{
    DIR *d = ::opendir(dir.constData());
    if (!d) return;
    const bool anyVtd = fileName.size() > 4 && qstricmp(fileName.right(4).constData(), ".vtd") == 0;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (!isTempFor(name, fileName) && !(anyVtd && isOurVtdTemp(name))) continue;
        const QByteArray full = dir + '/' + name;
        if (full == ownTemp) continue;
        const int fd = ::open(full.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(full.constData());
        ::close(fd);
    }
    ::closedir(d);
}

QString failure(const QString &path, int err) { return QStringLiteral("Cannot write \"%1\": %2").arg(path, errnoText(err)); }

bool readAllAt(int fd, QByteArray &out, qint64 size)
{
    out.resize(size);
    qint64 got = 0;
    while (got < size) {
        const ssize_t r = ::pread(fd, out.data() + got, size_t(size - got), got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += r;
    }
    return true;
}

// For a folder that takes no new file: the file itself is rewritten. Its old bytes are kept and
// the space for the new ones is taken before a byte changes; the file is never truncated first,
// so a cut-off save leaves the old content (or, once written, the new). Any failure puts the old
// bytes back.
QString writeInPlace(const QString &path, const QByteArray &target, const QByteArray &data)
{
    const int fd = ::open(target.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failure(path, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return failure(path, errno);
    QByteArray old;
    if (!readAllAt(fd, old, st.st_size)) return failure(path, errno ? errno : EIO);

    int err = 0;
    if (data.size() > old.size()) {
        // Reserve the blocks first (the size stays): a full disk refuses here, with the file untouched.
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(data.size())) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
            return failure(path, errno);
    }
    bool ok = writeAll(fd, data.constData(), size_t(data.size()), err, 0);
    if (ok && data.size() < old.size() && ::ftruncate(fd, off_t(data.size())) != 0) { err = errno; ok = false; }
    if (ok && ::fsync(fd) != 0) { err = errno; ok = false; }
    if (ok) {
        QByteArray back;
        struct stat now{};
        if (::fstat(fd, &now) != 0 || now.st_size != data.size() || !readAllAt(fd, back, data.size()) || back != data) {
            err = EIO;
            ok = false;
        }
    }
    if (ok) return QString();

    // The old bytes go back where they were; their blocks are still allocated.
    const WriteHook hook = g_writeHook;
    g_writeHook = nullptr;
    int restoreErr = 0;
    if (writeAll(fd, old.constData(), size_t(old.size()), restoreErr, 0)) {
        if (::ftruncate(fd, off_t(old.size())) != 0) restoreErr = errno;
        ::fsync(fd);
    }
    g_writeHook = hook;
    if (restoreErr)
        return QStringLiteral("Cannot write \"%1\": %2; restoring the old content failed too: %3").arg(path, errnoText(err), errnoText(restoreErr));
    return failure(path, err);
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

void setWriteHookForTests(WriteHook hook) { g_writeHook = hook; }

void removeAtomicTemps(const QString &folder, const QString &fileName)
{
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QLatin1Char('.') + fileName + QStringLiteral(".*")}, QDir::Files | QDir::Hidden))
        if (isAtomicTempFor(name, fileName)) QFile::remove(dir.filePath(name));
}

QString writeFileAtomically(const QString &path, const QByteArray &data)
{
    const QByteArray target = followLinks(nativeFilePath(path));
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray dir = slash > 0 ? target.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
    const QByteArray fileName = target.mid(slash + 1);

    // An existing file must be writable as it is: a rename would replace a read-only file.
    struct stat st{};
    const bool existed = ::stat(target.constData(), &st) == 0;
    int targetFd = -1;
    if (existed) {
        targetFd = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (targetFd < 0) return failure(path, errno);
    }
    struct Closer {
        int &fd;
        ~Closer() { if (fd >= 0) ::close(fd); }
    } closeTarget{targetFd};

    QByteArray tmpName = dir + "/." + fileName + ".XXXXXX";
    const int fd = ::mkostemp(tmpName.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (existed && (err == EACCES || err == EPERM)) {
            ::close(targetFd);
            targetFd = -1;
            return writeInPlace(path, target, data);
        }
        return failure(path, err);
    }
    ::flock(fd, LOCK_EX); // marks the temporary file as in use until it is renamed or removed
    removeLeftovers(dir, fileName, tmpName);

    int err = 0;
    bool ok = writeAll(fd, data.constData(), size_t(data.size()), err);
    if (ok) {
        // The new file takes the old one's owner, group and permissions as far as this user may set them;
        // a new file gets the usual 0666 & ~umask.
        mode_t mode;
        if (existed) {
            if (::fchown(fd, ::geteuid() == 0 ? st.st_uid : uid_t(-1), st.st_gid) != 0) (void)!::fchown(fd, uid_t(-1), st.st_gid);
            mode = st.st_mode & 07777;
        } else {
            const mode_t um = ::umask(0);
            ::umask(um);
            mode = 0666 & ~um;
        }
        ::fchmod(fd, mode);
        if (::fsync(fd) != 0) { err = errno; ok = false; }
    }
    if (ok && ::rename(tmpName.constData(), target.constData()) != 0) { err = errno; ok = false; }
    if (!ok) ::unlink(tmpName.constData());
    if (::close(fd) != 0 && ok) { err = errno; ok = false; }
    if (!ok) return failure(path, err);
    // Make the rename itself durable.
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return QString();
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
