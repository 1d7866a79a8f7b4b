/*
 * Maps between the raw bytes of file names and the strings the program shows. Bytes that are not
 * valid UTF-8 become U+DC00 + byte, and since bytes below 80 are always valid, only U+DC80..U+DCFF
 * occur. nativeFilePath turns a shown path back into bytes. It tries, in order, raw-byte
 * characters, the UTF-8 form if that exists, and the Windows-1252 bytes of the last component if
 * those exist. The listing, open and rename functions all go through it.
 */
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
// Uses a stateless decoder, so a truncated sequence at the end counts as an error; empty input is
// UTF-8.
bool isUtf8(const QByteArray &b)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = dec.decode(b); // decoding happens on conversion
    return !dec.hasError();
}

bool exists(const QByteArray &native)
{
    // lstat does not follow links, so a dangling link still counts as existing.
    struct stat st{};
    return ::lstat(native.constData(), &st) == 0;
}
// The length of the valid UTF-8 sequence at b[i], 0 when there is none.
int utf8Length(const QByteArray &b, qsizetype i)
{
    const auto c = static_cast<unsigned char>(b[i]);
    int n = 0;
    char32_t cp = 0, min = 0;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    if (i + n > b.size()) return 0;
    for (int k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(b[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogate values. For example, C0 80
    // decodes to 0, which is below 0x80, so both bytes become byte characters.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool isByteChar(const QString &s, qsizetype i)
{
    const char16_t u = s.at(i).unicode();
    // A low surrogate that follows a high surrogate is half of a real character decoded from four
    // bytes, not a raw byte.
    return u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !s.at(i - 1).isHighSurrogate());
}
} // namespace

// For example, "a" E9 "b": E9 announces three bytes but "b" is no continuation byte, so the result
// is "a", U+DCE9, "b".
QString decodeNameBytes(const QByteArray &bytes)
{
    QString out;
    qsizetype i = 0;
    while (i < bytes.size()) {
        const int n = utf8Length(bytes, i);
        if (n == 0) {
            out += QChar(char16_t(0xDC00 + static_cast<unsigned char>(bytes[i])));
            ++i;
        } else {
            out += QString::fromUtf8(bytes.constData() + i, n);
            i += n;
        }
    }
    return out;
}

QByteArray encodeNameBytes(const QString &name)
{
    QByteArray out;
    qsizetype start = 0;
    // Each byte character flushes the UTF-8 of the run before it, then adds its own byte.
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!isByteChar(name, i)) continue;
        out += QStringView(name).mid(start, i - start).toUtf8();
        out += char(name.at(i).unicode() - 0xDC00);
        start = i + 1;
    }
    out += QStringView(name).mid(start).toUtf8();
    return out;
}

bool hasNameBytes(const QString &name)
{
    for (qsizetype i = 0; i < name.size(); ++i)
        if (isByteChar(name, i)) return true;
    return false;
}

QString displayFileName(const QByteArray &native)
{
    return isUtf8(native) ? QString::fromUtf8(native) : decodeCp1252(native);
}

QByteArray nativeFilePath(const QString &path)
{
    if (hasNameBytes(path)) return encodeNameBytes(path);
    const QByteArray utf8 = QFile::encodeName(path);
    if (exists(utf8)) return utf8;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const QByteArray old = encodeCp1252(name);
    // Only a name the listing showed through the Windows-1252 fallback maps back that way.
    if (isUtf8(old) || decodeCp1252(old) != name) return utf8;
    // Only the last component is converted; the folder part stays UTF-8.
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
        // Dot names are skipped, which also excludes temporary files of saves. The name must be
        // longer than ".vtd" itself.
        if (name.startsWith('.') || name.size() <= 4 || qstricmp(name.right(4).constData(), ".vtd") != 0) continue;
        struct stat st{};
        // stat follows links, so a link to a regular file is listed.
        if (::stat((dirPath + '/' + name).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.append(displayFileName(name));
    }
    ::closedir(d);
    // Sorted by UTF-16 code units, so the order is case-sensitive.
    std::sort(out.begin(), out.end());
    return out;
}

QString openForReading(QFile &f, const QString &path)
{
    const int fd = ::open(nativeFilePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    // On success the QFile owns the descriptor and closes it; on failure it is closed here.
    if (f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return QString();
    ::close(fd);
    return f.errorString();
}

QString renameNative(const QString &from, const QString &to)
{
    // Only the source is resolved to its own bytes; the destination is always the UTF-8 form.
    if (::rename(nativeFilePath(from).constData(), QFile::encodeName(to).constData()) == 0) return QString();
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace kdr
