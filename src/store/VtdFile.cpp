/*
 * Reads and writes the binary .vtd table form, all numbers little-endian. A header holds a
 * version, field definitions (name, type code, size, and from version 3 a precision), a list that
 * is only skipped for non-zero versions, and a record count. Each record follows as one value per
 * definition, every value being a length (16-bit before version 2, 32-bit from version 2) followed
 * by that many bytes. parseHeader checks the header through Reader. readImpl matches the
 * definitions to the table's fields by name and fills the records, while writeVtd emits version 3
 * with an empty list. readVtdFile can read in growing chunks when only the first records are
 * wanted.
 */
#include "store/VtdFile.h"

#include "store/AtomicFile.h"
#include "store/CodePage.h"
#include "store/FileNames.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace kdr {

namespace {

constexpr quint16 kTypeText = 1, kTypeInteger = 3, kTypeBoolean = 5;

// Forward cursor over a byte buffer; each read first checks that enough bytes remain and returns
// false, without moving, when they do not.
class Reader {
public:
    explicit Reader(const QByteArray &d) : m_p(d.constData()), m_end(d.constData() + d.size()) {}
    bool u16(quint16 &v)
    {
        if (m_end - m_p < 2) return false;
        v = qFromLittleEndian<quint16>(m_p);
        m_p += 2;
        return true;
    }
    bool i32(qint32 &v)
    {
        if (m_end - m_p < 4) return false;
        v = qFromLittleEndian<qint32>(m_p);
        m_p += 4;
        return true;
    }
    // A negative count is refused as well as one that runs past the end; on success out points
    // into the buffer, not a copy.
    bool bytes(qsizetype n, const char *&out)
    {
        if (n < 0 || m_end - m_p < n) return false;
        out = m_p;
        m_p += n;
        return true;
    }
    // Length-prefixed name: a 16-bit byte count, then bytes taken as Latin-1.
    bool str(QString &s)
    {
        quint16 n;
        const char *p;
        if (!u16(n) || !bytes(n, p)) return false;
        s = QString::fromLatin1(p, n);
        return true;
    }
    // Byte position reported in the error texts.
    qsizetype offset(const QByteArray &d) const { return m_p - d.constData(); }

private:
    const char *m_p;
    const char *m_end;
};

// Looks only at the first 64 bytes, skips a UTF-8 byte-order mark and compares case-insensitively.
bool isXmlForm(const QByteArray &d)
{
    QByteArray s = d.left(64);
    if (s.startsWith("\xEF\xBB\xBF")) s = s.mid(3);
    s = s.toLower();
    return s.startsWith("<xml") || s.startsWith("<?xml");
}

VtdReadResult parseHeader(const QByteArray &data, Reader &rd)
{
    VtdReadResult r;
    if (data.size() < 5) {
        r.error = QStringLiteral("The file is too short to be a data file (%1 bytes).").arg(data.size());
        return r;
    }
    if (isXmlForm(data)) {
        r.error = QStringLiteral("The file is in the XML table form, which this program does not read.");
        return r;
    }
    const QString truncated = QStringLiteral("The file ends inside its header (at byte %1).");
    quint16 count = 0;
    if (!rd.u16(r.version) || !rd.u16(count)) {
        r.error = truncated.arg(rd.offset(data));
        return r;
    }
    for (int i = 0; i < count; ++i) {
        VtdFieldDef d;
        // The precision field exists only from version 3 on; older files have three fields per
        // definition.
        if (!rd.str(d.name) || !rd.u16(d.dataType) || !rd.u16(d.size) || (r.version >= 3 && !rd.i32(d.precision))) {
            r.error = truncated.arg(rd.offset(data));
            return r;
        }
        r.definitions.append(d);
    }
    // Version 0 files have no list; in later ones each entry is read only to step past it.
    if (r.version != 0) {
        quint16 listCount = 0;
        if (!rd.u16(listCount)) {
            r.error = truncated.arg(rd.offset(data));
            return r;
        }
        for (int i = 0; i < listCount; ++i) {
            QString name;
            quint16 kind, type, size;
            if (!rd.str(name) || !rd.u16(kind) || !rd.u16(type) || !rd.u16(size)) {
                r.error = truncated.arg(rd.offset(data));
                return r;
            }
        }
    }
    if (!rd.i32(r.recordCount)) {
        r.error = truncated.arg(rd.offset(data));
        return r;
    }
    if (r.recordCount < 0) {
        r.error = QStringLiteral("The file claims a negative record count (%1).").arg(r.recordCount);
        return r;
    }
    // A record of a file without definitions takes no bytes: such a count would append records for
    // ever. Only a damaged file has one.
    if (r.recordCount > 0 && r.definitions.isEmpty()) {
        r.error = QStringLiteral("The file is damaged: it claims %1 records but defines no fields.").arg(r.recordCount);
        return r;
    }
    // headerRead lets readVtdFile tell a header that was cut by a short read from a damaged one.
    r.headerRead = true;
    r.ok = true;
    return r;
}

// Clears the table even when the header fails, so a failed read leaves it empty; maxRecords below
// zero means every record, and fileSize bounds the count when data is only the start of the file.
VtdReadResult readImpl(const QByteArray &data, Table &table, int maxRecords, qint64 fileSize)
{
    table.disableControls();
    table.clear();
    Reader rd(data);
    VtdReadResult r = parseHeader(data, rd);
    if (!r.ok) {
        table.enableControls();
        return r;
    }

    struct Slot { int field; quint16 fileType; FieldType type; int size; };
    QList<Slot> map;
    map.reserve(r.definitions.size());
    for (const VtdFieldDef &d : r.definitions) {
        int f = table.fieldIndex(d.name);
        // Calculated fields and unknown file types get -1: their bytes are still consumed, but
        // nothing is stored.
        if (f >= 0 && table.fields()[f].calculated) f = -1;
        const bool known = d.dataType == kTypeText || d.dataType == kTypeInteger || d.dataType == kTypeBoolean;
        if (!known) f = -1;
        // Decoding follows the table field's type, not the type code in the file.
        map.append({f, d.dataType, f >= 0 ? table.fields()[f].type : FieldType::Text, f >= 0 ? table.fields()[f].size : 0});
    }

    const bool wideLengths = r.version >= 2;
    int want = maxRecords >= 0 ? std::min<qint32>(maxRecords, r.recordCount) : r.recordCount;
    // Every value takes at least its length: the rest of the file bounds the records it can hold. A
    // larger count is a damaged (cut) file; the records up to the cut are kept and the read fails there.
    const qint64 perRecord = qint64(r.definitions.size()) * (wideLengths ? 4 : 2);
    // Example: 3 definitions in version 3 give 12 bytes per record at least; with 1000 bytes in
    // the file and the header ending at byte 100, fits is 75, so a claimed million records becomes
    // 76. The extra record lets the read reach the cut and report it, while only 75 are reserved.
    const qint64 fits = perRecord > 0 ? (std::max<qint64>(fileSize, data.size()) - rd.offset(data)) / perRecord : 0;
    want = int(std::min<qint64>(want, fits + 1));
    table.reserve(int(std::min<qint64>(want, fits)));
    for (int rec = 0; rec < want; ++rec) {
        // The record is filled in place and dropped again when the file ends inside it.
        const int row = table.appendRecord();
        bool complete = true;
        for (const Slot &s : map) {
            qint32 len = 0;
            const char *p = nullptr;
            if (wideLengths) {
                complete = rd.i32(len);
            } else {
                quint16 l16 = 0;
                complete = rd.u16(l16);
                len = l16;
            }
            // A negative length fails the record; a zero length consumes no bytes.
            if (complete && len != 0) complete = len > 0 && rd.bytes(len, p);
            if (!complete) break;
            // A zero-length value leaves the field unset, which is how writeVtd stores null and
            // calculated values.
            if (len == 0 || s.field < 0) continue;
            switch (s.type) {
            case FieldType::Text: {
                qsizetype n = len;
                // A text ends at its first NUL (the empty text is stored as a single NUL), also
                // when another writer declared the field with another type.
                n = qsizetype(strnlen(p, size_t(n)));
                // Cut to the table field's declared size, counted in bytes before decoding.
                if (s.size > 0 && n > s.size) n = s.size;
                table.setValue(row, s.field, Value(decodeData(p, n)));
                break;
            }
            case FieldType::Integer: {
                // Shorter values are zero-padded: the bytes 05 00 give 5; only the first four
                // bytes of a longer value are used.
                char buf[4] = {0, 0, 0, 0};
                std::memcpy(buf, p, size_t(std::min<qint32>(len, 4)));
                table.setValue(row, s.field, Value(qFromLittleEndian<qint32>(buf)));
                break;
            }
            case FieldType::Boolean: {
                bool v = false;
                // True when either of the first two bytes is non-zero.
                for (qint32 k = 0; k < std::min<qint32>(len, 2); ++k) v = v || p[k] != 0;
                table.setValue(row, s.field, Value(v));
                break;
            }
            }
        }
        if (!complete) {
            // The incomplete record is removed, so recordsRead equals the records left in the
            // table.
            table.removeRecord(row);
            r.ok = false;
            r.error = QStringLiteral("The file ends inside record %1 of %2 (at byte %3); %4 records were read.")
                          .arg(rec + 1).arg(r.recordCount).arg(rd.offset(data)).arg(r.recordsRead);
            break;
        }
        ++r.recordsRead;
    }
    table.setCurrent(table.recordCount() > 0 ? 0 : -1);
    table.enableControls();
    return r;
}

void putU16(QByteArray &b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

void putI32(QByteArray &b, qint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

// Unknown types are written with code 0.
quint16 typeCode(FieldType t)
{
    switch (t) {
    case FieldType::Text: return kTypeText;
    case FieldType::Integer: return kTypeInteger;
    case FieldType::Boolean: return kTypeBoolean;
    }
    return 0;
}

} // namespace

// The whole buffer is the whole file, so its size is the file size.
VtdReadResult readVtd(const QByteArray &data, Table &table) { return readImpl(data, table, -1, data.size()); }

VtdReadResult readVtdFile(const QString &path, Table &table) { return readVtdFile(path, table, -1); }

VtdReadResult readVtdFile(const QString &path, Table &table, int maxRecords)
{
    // The file's own name bytes: names from older systems need not be UTF-8.
    QFile f;
    // openForReading returns the reason for failure as text, empty when the file is open.
    if (const QString why = openForReading(f, path); !why.isEmpty()) {
        // An unopenable file also leaves the table empty, the same as a failed header.
        table.disableControls();
        table.clear();
        table.enableControls();
        VtdReadResult r;
        r.error = QStringLiteral("Cannot open \"%1\": %2").arg(path, why);
        return r;
    }
    QByteArray data;
    if (maxRecords >= 0) {
        // Our own header is 462 bytes and a record a few hundred: a small read usually does, and a
        // folder of a thousand readers is listed without reading their card lists.
        qint64 want = 4096;
        // Reads 4096 bytes, then 16384, 65536 and so on, parsing from the start each time; it
        // stops on success, at the file end, or when a failed header came from a read shorter than
        // asked, which means the file had no more bytes.
        for (;;) {
            data += f.read(want - data.size());
            VtdReadResult r = readImpl(data, table, maxRecords, f.size());
            if (r.ok || f.atEnd() || (!r.headerRead && data.size() < want)) return r;
            want *= 4;
        }
    }
    data = f.readAll();
    return readImpl(data, table, -1, data.size());
}

VtdReadResult readVtdHeader(const QByteArray &data)
{
    Reader rd(data);
    return parseHeader(data, rd);
}

// Unknown type codes become text fields of size 0, and only text keeps its declared size.
QList<FieldDef> fieldsForDefinitions(const QList<VtdFieldDef> &defs)
{
    QList<FieldDef> out;
    for (const VtdFieldDef &d : defs) {
        FieldType t = FieldType::Text;
        if (d.dataType == kTypeInteger) t = FieldType::Integer;
        else if (d.dataType == kTypeBoolean) t = FieldType::Boolean;
        out.append({d.name, t, d.dataType == kTypeText ? int(d.size) : 0, false});
    }
    return out;
}

// Writes version 3 with every precision 0 and an empty list.
QByteArray writeVtd(const Table &table)
{
    const auto &fields = table.fields();
    QByteArray header;
    putU16(header, 3);
    putU16(header, quint16(fields.size()));
    qsizetype perRecord = 0; // upper bound of one record's bytes
    for (const FieldDef &f : fields) {
        const QByteArray name = f.name.toLatin1();
        putU16(header, quint16(name.size()));
        header.append(name);
        putU16(header, typeCode(f.type));
        putU16(header, f.type == FieldType::Text ? quint16(f.size) : 0);
        putI32(header, 0);
        // Upper bound per value: a 4-byte length plus the text size (at least 1 for the NUL of an
        // empty text) or 4 bytes. A 20-byte text and an integer give 24 + 8 = 32.
        perRecord += 4 + (f.type == FieldType::Text ? std::max(f.size, 1) : 4);
    }
    putU16(header, 0);
    putI32(header, table.recordCount());

    // One buffer sized for the worst case, filled through a pointer: this runs on every edit.
    QByteArray b(header.size() + qsizetype(table.recordCount()) * perRecord, Qt::Uninitialized);
    char *p = b.data();
    std::memcpy(p, header.constData(), size_t(header.size()));
    p += header.size();
    auto i32 = [&p](qint32 v) {
        qToLittleEndian(v, p);
        p += 4;
    };
    for (int rec = 0; rec < table.recordCount(); ++rec) {
        for (int fi = 0; fi < fields.size(); ++fi) {
            const FieldDef &f = fields[fi];
            const Value &v = table.storedValue(rec, fi);
            // Calculated fields and null values are written with length 0 and no bytes, which the
            // reader leaves unset.
            if (f.calculated || v.isNull()) {
                i32(0);
                continue;
            }
            switch (f.type) {
            case FieldType::Text: {
                QByteArray t = encodeData(v.toText());
                // Cut by encoded bytes, so a multi-byte character can be split.
                if (f.size > 0 && t.size() > f.size) t.truncate(f.size);
                if (t.isEmpty()) t = QByteArray(1, '\0'); // empty, not NULL
                // Grows the buffer by exactly what this value needs; the pointer is rebuilt
                // because resize may move the data.
                if (f.size <= 0) { // unbounded text: the estimate does not cover it
                    const qsizetype used = p - b.constData();
                    b.resize(b.size() + t.size() + 4);
                    p = b.data() + used;
                }
                i32(qint32(t.size()));
                std::memcpy(p, t.constData(), size_t(t.size()));
                p += t.size();
                break;
            }
            case FieldType::Integer:
                i32(4);
                i32(v.toInt());
                break;
            case FieldType::Boolean:
                i32(2);
                qToLittleEndian<quint16>(v.toBool() ? 1 : 0, p);
                p += 2;
                break;
            }
        }
    }
    // Drops the unused tail of the estimate.
    b.truncate(p - b.constData());
    return b;
}

QString SaveTableToFile(Table &table, const QString &path)
{
    // The current record stays where it is: nothing here moves the cursor.
    return writeFileAtomically(path, writeVtd(table));
}

} // namespace kdr
