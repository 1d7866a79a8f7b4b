/*
 * Writes and reads the CSV card file. buildCsv emits the serial line, the header and one row per
 * record in table order. csvCompleteness judges a file by its last non-empty line. applyCsvLines
 * finds each row's record by its ID: it first tries the usual place, ID = record + 1, and falls
 * back to a hash of all IDs when the table is not in that order. It then stores the card, person
 * and function and marks the record changed.
 */
#include "interchange/CsvFormat.h"

#include "store/CodePage.h"
#include "interchange/TextFiles.h"
#include "store/Log.h"
#include "store/Records.h"
#include "store/TextFields.h"

#include <QHash>

namespace kdr {

namespace {
const QString kSep = QStringLiteral(";");
constexpr int kProgressStep = 250; // records between progress reports

// Record of each slot ID; the table is normally numbered 1..n in order, which is tried first.
int recordOfId(const CardTable &t, qint64 id, const QHash<qint64, int> &fallback)
{
    // Fast path: in a table numbered in order, ID 7 sits at record 6.
    if (id >= 1 && id <= t.recordCount() && t.storedValue(int(id - 1), CardField::ID).toInt() == id) return int(id - 1);
    // Gives -1 when the ID is neither at its usual place nor in the fallback, which is empty for a
    // table numbered in order.
    return fallback.value(id, -1);
}

QHash<qint64, int> idIndex(const CardTable &t)
{
    QHash<qint64, int> h;
    // The hash is built only when some record breaks the ID = record + 1 order; otherwise it stays
    // empty, and every ID from 1 to recordCount is found by the fast path.
    for (int rec = 0; rec < t.recordCount(); ++rec)
        if (t.storedValue(rec, CardField::ID).toInt() != rec + 1) {
            for (int r = 0; r < t.recordCount(); ++r) h.insert(t.storedValue(r, CardField::ID).toInt(), r);
            break;
        }
    return h;
}
} // namespace

QByteArray buildCsv(const CardTable &t, const std::function<void(int)> &progress)
{
    QString s;
    s.reserve(t.recordCount() * 24 + 64);
    // The serial is read from the first record; an empty table writes the text of a default Value.
    const Value serial = t.recordCount() ? t.storedValue(0, CardField::KDRSerial) : Value();
    s += QStringLiteral("KDRSerial;") + serial.toText() + QStringLiteral("\r\n\r\n") + kCsvHeader + QStringLiteral("\r\n");
    for (int rec = 0; rec < t.recordCount(); ++rec) {
        const Value card = t.storedValue(rec, CardField::CardNoSaved);
        QString func = t.storedValue(rec, CardField::FuncKDR).toText();
        // A slot that has a card but no function is written with function 40.
        if (func.isEmpty() && !card.isNull()) func = QStringLiteral("40");
        s += t.storedValue(rec, CardField::ID).toText();
        s += QLatin1Char(';');
        s += card.toText();
        s += QLatin1Char(';');
        s += t.storedValue(rec, CardField::CardHolder).toText();
        s += QLatin1Char(';');
        s += func;
        s += QLatin1String("\r\n");
        // Progress is reported after records 250, 500 and so on; a final partial step is not
        // reported.
        if (progress && (rec + 1) % kProgressStep == 0) progress(rec + 1);
    }
    // The UTF-8 byte-order mark is prepended to the encoded text.
    return QByteArray("\xEF\xBB\xBF") + s.toUtf8();
}

CsvCompleteness csvCompleteness(const QStringList &lines, int recordCount)
{
    CsvCompleteness c;
    // Scans from the end, so trailing empty lines are passed over.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].isEmpty()) continue;
        c.lastId = GetDelimitedField(lines[i], kSep, 1);
        qint64 id = 0;
        if (!parseDecimal(c.lastId, &id)) {
            c.lastIdInvalid = true;
            return c;
        }
        // Both must hold: with 4000 records, a file of 4000 lines whose last ID is 3999 is still
        // incomplete.
        c.complete = lines.size() >= recordCount && id >= recordCount;
        return c;
    }
    return c; // no line with text: incomplete, empty last ID
}

QString csvIncompleteQuestion(const QString &fileName, const CsvCompleteness &c, int lineCount, int recordCount)
{
    return incompleteFileQuestion(fileName, QStringLiteral(" ") + c.lastId, lineCount, recordCount, QString());
}

void applyCsvLines(CardTable &t, const QStringList &lines, Log &log)
{
    const QHash<qint64, int> fallback = idIndex(t);
    for (const QString &line : lines) {
        const QString f1 = GetDelimitedField(line, kSep, 1);
        qint64 id = 0;
        // Any line whose first field is not a decimal number changes nothing.
        if (!parseDecimal(f1, &id)) continue; // serial line, empty line, header
        const int rec = recordOfId(t, id, fallback);
        if (rec < 0) continue;
        const QString f2 = GetDelimitedField(line, kSep, 2);
        const QString f3 = GetDelimitedField(line, kSep, 3);
        const QString f4 = GetDelimitedField(line, kSep, 4);
        // A person that cannot be stored rejects the whole line before any field is set.
        if (const QString why = unstorableMessage(f3); !why.isEmpty()) {
            log.append(QStringLiteral("> ERROR: ") + why + QStringLiteral(" on line: ") + f1);
            continue; // the line changes nothing
        }
        qint64 card = 0;
        // An empty card field clears the card; a value outside 0..kMaxCardNo is logged and leaves
        // the card as it was, while the rest of the line still applies.
        if (f2.isEmpty())
            t.setValue(rec, CardField::CardNoSaved, Value());
        else if (parseDecimal(f2, &card) && card >= 0 && card <= kMaxCardNo) // a card number is 24 bits
            t.setValue(rec, CardField::CardNoSaved, Value(qint32(card)));
        else
            log.append(QStringLiteral("> ERROR: wrong value for card number on line: ") + f1);
        // An empty or absent person is an empty text, not NULL: the file then compares equal with
        // one the same import wrote elsewhere.
        t.setValue(rec, CardField::CardHolder, Value(f3.isNull() ? QString(QLatin1String("")) : f3));
        // A function that is not given leaves the stored one as it was; a wrong one is logged and
        // also left as it was.
        switch (checkFuncField(f4)) {
        case FuncField::Valid: t.setValue(rec, CardField::FuncKDR, Value(f4)); break;
        case FuncField::WrongValue: log.append(QStringLiteral("> ERROR: wrong value for card function on line: ") + f1); break;
        case FuncField::NotGiven: break;
        }
        // The record is marked changed even when one of its fields was rejected.
        t.setValue(rec, CardField::IsCardChanged, Value(true));
    }
}

} // namespace kdr
