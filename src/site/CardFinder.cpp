#include "site/CardFinder.h"

#include "store/Cp1252.h"
#include "store/Records.h"
#include "store/VtdFile.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <string.h> // memmem

namespace kdr::CardFinder {

namespace {
// A stored integer value is its length (4, as 32 bits or 16 bits in old files) and 4 bytes
// little-endian: the four value bytes are in the file wherever the card is.
QByteArray cardBytes(qint32 card)
{
    char b[4];
    qToLittleEndian(card, b);
    return QByteArray(b, 4);
}

// ASCII case folding over the raw bytes: a name in another case still passes. A needle with other
// characters passes every file on to the parser.
bool mayHoldText(const uchar *data, qint64 size, const QByteArray &lowerNeedle)
{
    for (char c : lowerNeedle)
        if (uchar(c) >= 0x80) return true;
    const qint64 n = lowerNeedle.size();
    if (n == 0) return true;
    const uchar first = uchar(lowerNeedle.at(0));
    for (qint64 i = 0; i + n <= size; ++i) {
        uchar c = data[i];
        if (c >= 'A' && c <= 'Z') c += 32;
        if (c != first) continue;
        qint64 k = 1;
        for (; k < n; ++k) {
            uchar d = data[i + k];
            if (d >= 'A' && d <= 'Z') d += 32;
            if (d != uchar(lowerNeedle.at(k))) break;
        }
        if (k == n) return true;
    }
    return false;
}
} // namespace

QStringList dataFiles(const QString &folder)
{
    QDir d(folder);
    d.setNameFilters({QStringLiteral("*.vtd")});
    d.setFilter(QDir::Files);
    d.setSorting(QDir::Name | QDir::IgnoreCase);
    return d.entryList(); // name filters match case-insensitively
}

QList<CardHit> find(const QString &folder, const CardQuery &q, QStringList *unreadable)
{
    QList<CardHit> hits;
    const QDir d(folder);
    const QString person = q.person.trimmed();
    if (!q.card && person.isEmpty()) return hits;
    const QByteArray needle = q.card ? cardBytes(*q.card) : QByteArray();
    const QByteArray lowerPerson = encodeCp1252(person.toLower());
    QByteArray buffer;
    for (const QString &name : dataFiles(folder)) {
        const QString path = d.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            if (unreadable) *unreadable << name;
            continue;
        }
        // One buffer for every file: plain reads, no page faults of a fresh mapping per file.
        const qint64 size = f.size();
        if (buffer.size() < size) buffer.resize(size);
        const qint64 got = size > 0 ? f.read(buffer.data(), size) : 0;
        f.close();
        if (got < 0) {
            if (unreadable) *unreadable << name;
            continue;
        }
        const uchar *data = reinterpret_cast<const uchar *>(buffer.constData());
        bool candidate;
        if (q.card) candidate = got > 0 && ::memmem(data, size_t(got), needle.constData(), size_t(needle.size())) != nullptr;
        else candidate = mayHoldText(data, got, lowerPerson);
        if (!candidate) continue;

        CardTable t;
        if (!readVtdFile(path, t).ok) {
            if (unreadable) *unreadable << name;
            continue;
        }
        const qint32 serial = t.recordCount() > 0 ? t.storedValue(0, CardField::KDRSerial).toInt() : 0;
        for (int rec = 0; rec < t.recordCount(); ++rec) {
            const Value card = t.storedValue(rec, CardField::CardNoSaved);
            const QString holder = t.storedValue(rec, CardField::CardHolder).toText();
            const bool match = q.card ? (!card.isNull() && card.toInt() == *q.card) : holder.contains(person, Qt::CaseInsensitive);
            if (!match) continue;
            CardHit h;
            h.file = name;
            h.serial = serial;
            h.slot = t.storedValue(rec, CardField::ID).toInt();
            h.card = card.isNull() ? 0 : card.toInt();
            h.person = holder;
            h.function = t.storedValue(rec, CardField::FuncKDR).toText();
            h.marked = t.storedValue(rec, CardField::IsCardChanged).toBool();
            hits << h;
        }
    }
    return hits;
}

} // namespace kdr::CardFinder
