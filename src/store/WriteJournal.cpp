/*
 * Writes and reads the semicolon-separated write journal. formatLine turns an entry into quoted
 * fields. append opens the file for appending, writes the header first when the file is empty,
 * then writes the line through writeAll. read walks the file line by line through splitLine and
 * parseLine, skipping the header and counting lines it cannot parse. quoted and splitLine are the
 * two halves of the field quoting, so a field written by one comes back whole from the other,
 * except that a newline inside a field is written as a space.
 */
#include "store/WriteJournal.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kdr::WriteJournal {

namespace {
// Written as the first line of a new file; read skips a first line equal to it, so its text must
// stay in step with the column order of formatLine.
const QString kHeader = QStringLiteral("Time;Serial;Slot;OldCard;NewCard;Function;Result");

QString quoted(const QString &s)
{
    // Fields without a separator, quote or newline go out bare; otherwise quotes are doubled and
    // the field is wrapped, so a;"b becomes "a;""b" and each record stays on one line.
    if (!s.contains(QLatin1Char(';')) && !s.contains(QLatin1Char('"')) && !s.contains(QLatin1Char('\n'))) return s;
    QString q = s;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    q.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QStringList splitLine(const QString &line)
{
    QStringList out;
    QString cur;
    bool inQuotes = false;
    // A quote outside quotes opens a quoted run, a doubled quote inside one yields a single quote,
    // and ';' splits only outside quotes; the last field is added after the loop, so an empty line
    // gives one empty field and a trailing ';' gives a trailing empty field.
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                    cur += c;
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                cur += c;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
        } else if (c == QLatin1Char(';')) {
            out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    out << cur;
    return out;
}

// One write() of the whole buffer (retried only for what a signal cut short), then fsync.
QString writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A short write leaves done below the size, so the loop writes the rest from that offset;
        // any error other than EINTR ends the loop with its text.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return QString::fromLocal8Bit(std::strerror(errno));
        }
        done += n;
    }
    // fsync makes the line reach the disk before append reports success.
    if (::fsync(fd) != 0) return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}
} // namespace

QString pathIn(const QString &folder) { return QDir(folder).filePath(kFileName); }

QString formatLine(const JournalEntry &e)
{
    // Local time with its offset written out, also where the offset is zero.
    const int off = e.time.offsetFromUtc();
    // Seconds from UTC become ±hh:mm: 19800 gives +05:30, -3600 gives -01:00, and 0 gives +00:00.
    const QString offset = QStringLiteral("%1%2:%3").arg(off < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                               .arg(qAbs(off) / 3600, 2, 10, QLatin1Char('0')).arg(qAbs(off) % 3600 / 60, 2, 10, QLatin1Char('0'));
    // A slot of 0 or below writes an empty column, which parseLine reads back as slot 0.
    const QStringList f{e.time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + offset,
                        QString::number(e.serial),
                        e.slot > 0 ? QString::number(e.slot) : QString(),
                        e.oldCard,
                        e.newCard,
                        e.function,
                        e.resultText()};
    QStringList q;
    for (const QString &s : f) q << quoted(s);
    return q.join(QLatin1Char(';'));
}

QString append(const QString &folder, const JournalEntry &e)
{
    const QByteArray path = QFile::encodeName(pathIn(folder));
    // O_APPEND places every write at the current end of the file; a missing file is created with
    // mode 0644.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    QString err;
    struct stat st {};
    // A size of zero means a new or empty file, so the header goes in first; if that write fails,
    // the entry is not written and the header's error is returned.
    if (::fstat(fd, &st) == 0 && st.st_size == 0) err = writeAll(fd, (kHeader + QStringLiteral("\r\n")).toUtf8());
    if (err.isEmpty()) err = writeAll(fd, (formatLine(e) + QStringLiteral("\r\n")).toUtf8());
    ::close(fd);
    return err;
}

std::optional<JournalEntry> parseLine(const QString &line)
{
    const QStringList f = splitLine(line);
    // Exactly seven fields are needed, so a line with any other field count is rejected.
    if (f.size() != 7) return std::nullopt;
    JournalEntry e;
    e.time = QDateTime::fromString(f[0], Qt::ISODate);
    bool ok = false;
    e.serial = f[1].toInt(&ok);
    if (!e.time.isValid() || !ok) return std::nullopt;
    if (!f[2].isEmpty()) {
        e.slot = f[2].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    e.oldCard = f[3];
    e.newCard = f[4];
    e.function = f[5];
    // The result column must be exactly "written" or start with "failed: ", whose 8 characters are
    // cut off to leave the reason.
    if (f[6] == QLatin1String("written")) {
        e.ok = true;
    } else if (f[6].startsWith(QLatin1String("failed: "))) {
        e.why = f[6].mid(8);
    } else {
        return std::nullopt;
    }
    return e;
}

QList<JournalEntry> read(const QString &folder, const JournalFilter &filter, int *skipped, QString *error)
{
    QList<JournalEntry> out;
    if (skipped) *skipped = 0;
    QFile file(pathIn(folder));
    if (!file.exists()) return out;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return out;
    }
    // The card filter is compared as text against the old and new card columns, so card 1234
    // matches only a column reading exactly 1234.
    const QString card = filter.card ? QString::number(*filter.card) : QString();
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    bool first = true;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // Only the very first line is compared with the header; blank lines are then skipped
        // without being counted.
        if (first && line == kHeader) {
            first = false;
            continue;
        }
        first = false;
        if (line.trimmed().isEmpty()) continue;
        const std::optional<JournalEntry> e = parseLine(line);
        if (!e) {
            if (skipped) ++*skipped;
            continue;
        }
        if (filter.serial && e->serial != *filter.serial) continue;
        if (filter.card && e->oldCard != card && e->newCard != card) continue;
        out << *e;
    }
    return out;
}

} // namespace kdr::WriteJournal
