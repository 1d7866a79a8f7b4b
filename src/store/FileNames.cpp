#include "store/FileNames.h"

#include "store/Cp1252.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kdr {

namespace {
bool isUtf8(const QByteArray &b)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = dec.decode(b); // decoding happens on conversion
    return !dec.hasError();
}

bool exists(const QByteArray &native)
{
    struct stat st{};
    return ::lstat(native.constData(), &st) == 0;
}
} // namespace

QString displayFileName(const QByteArray &native)
{
    return isUtf8(native) ? QString::fromUtf8(native) : decodeCp1252(native);
}

QByteArray nativeFilePath(const QString &path)
{
    const QByteArray utf8 = QFile::encodeName(path);
    if (exists(utf8)) return utf8;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const QByteArray old = encodeCp1252(name);
    // Only a name the listing showed through the Windows-1252 fallback maps back that way.
    if (isUtf8(old) || decodeCp1252(old) != name) return utf8;
    const QByteArray candidate = QFile::encodeName(path.left(slash + 1)) + old;
    return exists(candidate) ? candidate : utf8;
}

QStringList listVtdNames(const QString &folder)
{
    QStringList out;
    if (folder.isEmpty()) return out;
    const QByteArray dirPath = nativeFilePath(folder);
    DIR *d = ::opendir(dirPath.constData());
    if (!d) return out;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name.startsWith('.') || name.size() <= 4 || qstricmp(name.right(4).constData(), ".vtd") != 0) continue;
        struct stat st{};
        if (::stat((dirPath + '/' + name).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.append(displayFileName(name));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

QString openForReading(QFile &f, const QString &path)
{
    const int fd = ::open(nativeFilePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    if (f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return QString();
    ::close(fd);
    return f.errorString();
}

QString renameNative(const QString &from, const QString &to)
{
    if (::rename(nativeFilePath(from).constData(), QFile::encodeName(to).constData()) == 0) return QString();
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace kdr
