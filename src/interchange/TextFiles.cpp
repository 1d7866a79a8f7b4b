/*
 * Stateless helpers shared by the card list formats. They decode bytes into lines and read a
 * regular file whole, up to a size limit, through POSIX calls. They parse decimal and hexadecimal
 * text strictly and sort a function field into three cases. They also probe for locks held by
 * other processes, start an editor and word the incomplete-file question.
 */
#include "interchange/TextFiles.h"

#include "store/CodePage.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kdr {

QStringList splitTextLines(const QString &text)
{
    QStringList lines;
    const qsizetype n = text.size();
    const QChar *d = text.constData();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = d[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
        lines.append(text.mid(start, i - start));
        // CR followed by LF is one line end: "a\r\nb\rc\n" gives "a", "b", "c", while "a\n\nb"
        // gives "a", "", "b".
        if (c == QLatin1Char('\r') && i + 1 < n && d[i + 1] == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    // Text after the last line end becomes a last line, and an empty text gives an empty list.
    if (start < n) lines.append(text.mid(start));
    return lines;
}

QStringList utf8Lines(const QByteArray &data)
{
    QByteArrayView v(data);
    if (v.startsWith("\xEF\xBB\xBF")) v = v.sliced(3);
    return splitTextLines(QString::fromUtf8(v));
}

QStringList textLines(const QByteArray &data)
{
    // The UTF-8 mark is tested first; a UTF-16 mark picks little or big endian, and its two bytes
    // are skipped before decoding.
    if (data.startsWith("\xEF\xBB\xBF")) return utf8Lines(data);
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        QStringDecoder dec(data.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return splitTextLines(dec(QByteArrayView(data).sliced(2)));
    }
    return splitTextLines(decodeData(data));
}

bool readWholeFile(const QString &path, QByteArray *data, QString *error)
{
    // Cleared at the start and on every failure, so a caller never keeps the bytes of a failed
    // read.
    data->clear();
    auto fail = [&](const QString &why) {
        if (error) *error = QStringLiteral("Cannot read %1: %2").arg(path, why);
        data->clear();
        return false;
    };
    // Only a regular file: a FIFO or a device (a link to /dev/zero, say) would block or never end.
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
    const QByteArray name = QFile::encodeName(path);
    // O_CLOEXEC keeps the descriptor out of processes started meanwhile, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal before the regular-file check rejects
    // it.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(QString::fromLocal8Bit(strerror(errno)));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(QString::fromLocal8Bit(strerror(e)));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("it is not a regular file."));
    }
    if (st.st_size > kMaxImportFileSize) {
        ::close(fd);
        return fail(QStringLiteral("the file has %1 bytes; card lists larger than %2 MB are not read.")
                        .arg(qint64(st.st_size))
                        .arg(kMaxImportFileSize / (1024 * 1024)));
    }
    // Reads at most one byte past the limit, so a file that grows meanwhile is still caught.
    data->resize(qsizetype(st.st_size) + 1);
    qsizetype got = 0;
    for (;;) {
        // When the buffer is full, the loop stops if it is past the limit; otherwise the buffer
        // grows to twice the bytes read plus 4096, capped one past the limit. For example, a
        // 1000-byte file that has grown fills its 1001-byte buffer, which then grows to 6098.
        if (got == data->size()) {
            if (got > kMaxImportFileSize) break;
            data->resize(std::min<qsizetype>(got * 2 + 4096, kMaxImportFileSize + 1));
        }
        const ssize_t n = ::read(fd, data->data() + got, size_t(data->size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return fail(QString::fromLocal8Bit(strerror(e)));
        }
        if (n == 0) break;
        got += n;
    }
    ::close(fd);
    if (got > kMaxImportFileSize)
        return fail(QStringLiteral("the file is larger than %1 MB; card lists that large are not read.").arg(kMaxImportFileSize / (1024 * 1024)));
    // Shrinks to the bytes read, which may be fewer than fstat reported if the file shrank
    // meanwhile.
    data->resize(got);
    return true;
}

bool parseDecimal(const QString &s, qint64 *value)
{
    qsizetype i = 0;
    if (!s.isEmpty() && (s[0] == QLatin1Char('-') || s[0] == QLatin1Char('+'))) i = 1;
    // Empty text or a lone sign fails; at most 18 digits keeps the value below 10^18, well inside
    // qint64.
    if (i >= s.size() || s.size() - i > 18) return false;
    for (qsizetype k = i; k < s.size(); ++k)
        if (s[k] < QLatin1Char('0') || s[k] > QLatin1Char('9')) return false;
    bool ok = false;
    *value = s.toLongLong(&ok, 10);
    return ok;
}

bool parseHex(const QString &s, quint32 *value)
{
    // At most 8 digits, so FFFFFFFF is the largest value and the sum never overflows quint32.
    if (s.isEmpty() || s.size() > 8) return false;
    quint32 v = 0;
    for (QChar c : s) {
        const int d = c.isDigit() ? c.unicode() - '0'
                      : (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ? c.unicode() - 'a' + 10
                      : (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ? c.unicode() - 'A' + 10
                                                                         : -1;
        // isDigit is also true for non-ASCII decimal digits, so the test for codes above 127
        // rejects them after the digit value is taken.
        if (d < 0 || c.unicode() > 127) return false;
        v = v * 16 + quint32(d);
    }
    *value = v;
    return true;
}

FuncField checkFuncField(const QString &field)
{
    quint32 v = 0;
    if (field.size() != 2 || !parseHex(field, &v)) return FuncField::NotGiven;
    // "0A" and "4f" are Valid, "12" is WrongValue, and "0", "G1" or "123" are NotGiven.
    return field[0] == QLatin1Char('0') || field[0] == QLatin1Char('4') ? FuncField::Valid : FuncField::WrongValue;
}

bool IsFileInUse(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0) return false; // missing: not in use
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    // A file that exists but cannot be opened for reading and writing, for lack of permission
    // among other reasons, counts as in use.
    if (fd < 0) return true;
    bool inUse = false;
    // Another process's flock() lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) inUse = errno == EWOULDBLOCK;
    else ::flock(fd, LOCK_UN);
    // A POSIX or open-file-description lock held through another open of the file.
    if (!inUse) {
        // l_start and l_len stay zero from the initializer, so the question covers the whole file
        // from its start.
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) inUse = true;
    }
    ::close(fd);
    return inUse;
}

bool OpenInEditor(const QString &path, const QString &editorCommand)
{
    const QString full = QFileInfo(path).absoluteFilePath();
    // The command is split like a shell command line, with the absolute path added as the last
    // argument. An empty command, one that splits to nothing, or a failed start falls back to the
    // desktop's default application.
    if (!editorCommand.isEmpty()) {
        QStringList args = QProcess::splitCommand(editorCommand);
        if (!args.isEmpty()) {
            const QString program = args.takeFirst();
            args.append(full);
            if (QProcess::startDetached(program, args)) return true;
        }
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(full));
}

QString incompleteFileQuestion(const QString &fileName, const QString &lastIdPart, int lineCount, int recordCount, const QString &end)
{
    return QStringLiteral("Last ID found in file ") + fileName + QStringLiteral(" is") + lastIdPart + QStringLiteral(" and file length is ") +
           QString::number(lineCount) + QStringLiteral(" < ") + QString::number(recordCount) + QStringLiteral(" records") + end +
           QStringLiteral("\r\nDo you want to import file anyway?\r\nNOTE: this may lead to errors unless you are sure what you are doing!");
}

QString invalidIntegerText(const QString &text) { return QStringLiteral("'%1' is not a valid integer value").arg(text); }

} // namespace kdr
