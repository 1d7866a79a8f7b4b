// "Add data...": card lists from plain text files into the free slots after the last used one.
#include "interchange/CsvFormat.h"
#include "store/CodePage.h"
#include "interchange/Interchange.h"
#include "interchange/TextFiles.h"
#include "store/Records.h"
#include "store/TableRoutines.h"
#include "store/TextFields.h"
#include "store/Workspace.h"

#include <QFileInfo>
#include <QSet>

namespace kdr {

void Interchange::btnSmplAppendClick()
{
    const FileDialogResult res = askForFile(false, QStringLiteral("Add new data from..."), initialFolder(),
                                            {QStringLiteral("TXT File (*.txt)"), QStringLiteral("CSV File (*.csv)")});
    const QString name = QFileInfo(res.path).fileName();
    // The file must exist and its name must end in ".txt" or ".csv" exactly, case included;
    // savedCardsChanged follows any attempt, successful or not.
    if (res.path.isEmpty() || !(name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1String(".csv"))) || !QFileInfo::exists(res.path))
        return;
    aAppendFromTXTorCSV(res.path);
    emit savedCardsChanged();
}

bool Interchange::aAppendFromTXTorCSV(const QString &path)
{
    CardTable &t = m_ws.cards;
    Prompter *p = m_ws.prompter();
    // A table without slots has nowhere to add, so the file is not even read.
    if (t.recordCount() == 0) return false;
    const QString sep = QStringLiteral(";");
    const QString fileName = QFileInfo(path).fileName();
    QStringList existingList;
    CollectFieldValues(t, CardField::CardNoSaved, existingList);
    // Duplicates are found by comparing the first field's text with these values as text, so two
    // spellings of one number, such as "0123" and "123", cannot both match.
    const QSet<QString> existing(existingList.cbegin(), existingList.cend());

    QByteArray data;
    if (!readImportFile(path, &data)) return false;
    const QStringList lines = utf8Lines(data);

    bool exportFormat = false;
    int dupLine = 0;
    QString dupCard;
    // This first pass runs before the table changes: it notes the export header and stops at the
    // first duplicate, so a header after that line goes unnoticed.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] == kCsvHeader) exportFormat = true;
        const QString f1 = GetDelimitedField(lines[i], sep, 1);
        if (existing.contains(f1)) {
            dupLine = int(i + 1);
            dupCard = f1;
            break;
        }
    }
    const QString anyway = QStringLiteral("\r\nDo you want to import file anyway?\r\n");
    // Either question can end the command with the table untouched; No also opens the file for the
    // user.
    if (exportFormat &&
        !askImportAnyway(DlgType::Warning,
                         QStringLiteral("Format found in file ") + fileName + QStringLiteral(" is as it was exported with KDR02?") + anyway +
                             QStringLiteral("NOTE: possible wrong format, use \"Import As\"!"),
                         path))
        return false;
    if (dupLine > 0 &&
        !askImportAnyway(DlgType::Error,
                         QStringLiteral("Duplicate card ") + dupCard + QStringLiteral(" found in file ") + fileName + QStringLiteral(" on row: ") +
                             QString::number(dupLine) + anyway + QStringLiteral("NOTE: duplicate card(s) will not be imported!"),
                         path))
        return false;

    int dupCount = 0, noRoom = 0;
    {
        TableWalk walk(t);
        int rec = LastNonZeroRecNo(t, CardField::CardNoSaved); // the slot after the last used one
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString f1 = GetDelimitedField(lines[i], sep, 1);
            const QString f2 = GetDelimitedField(lines[i], sep, 2);
            const QString f3 = GetDelimitedField(lines[i], sep, 3);
            qint64 card = 0;
            // Lines whose first field is not a plain decimal, such as the header or an empty line,
            // are skipped without a log entry and take no slot.
            if (!parseDecimal(f1, &card)) continue; // header, empty lines
            if (existing.contains(f1)) {
                ++dupCount;
                continue;
            }
            // A holder that cannot be stored rejects the whole line; it is checked before the card
            // range, so a line with both faults logs only this one.
            if (const QString why = unstorableMessage(f2); !why.isEmpty()) {
                m_ws.log.append(QStringLiteral("> ERROR: ") + why + QStringLiteral(" on line: ") + QString::number(i));
                continue;
            }
            if (card < 0 || card > kMaxCardNo) {
                m_ws.log.append(QStringLiteral("> ERROR: wrong value for card number on line: ") + QString::number(i));
                continue;
            }
            // Never over an occupied slot: past the table's end a line has no place.
            if (rec >= t.recordCount()) {
                ++noRoom;
                continue;
            }
            t.setCurrent(rec);
            t.setValue(rec, CardField::CardNoSaved, Value(qint32(card)));
            // An empty holder leaves the slot's holder as it was.
            if (!f2.isEmpty()) t.setValue(rec, CardField::CardHolder, Value(f2));
            switch (checkFuncField(f3)) {
            case FuncField::Valid: t.setValue(rec, CardField::FuncKDR, Value(f3)); break;
            // A wrong function still stores the card and the holder, only without a function.
            case FuncField::WrongValue:
                m_ws.log.append(QStringLiteral("> ERROR: wrong value for card function on line: ") + QString::number(i));
                break;
            case FuncField::NotGiven: break;
            }
            t.setValue(rec, CardField::IsCardChanged, Value(true));
            // Only a stored line moves to the next slot; duplicates and rejected lines leave rec
            // where it was.
            ++rec;
        }
    }
    // The question about the first duplicate was the message; the total goes to the log.
    if (dupCount > 0)
        m_ws.log.append(QStringLiteral("> Total ") + QString::number(dupCount) + QStringLiteral(" duplicate cards found and not imported!"));
    if (noRoom > 0 && p)
        p->message(DlgType::Error, QStringLiteral("No free slot after the last card for %1 card(s): they were not added.").arg(noRoom));
    // The table is saved even when no line was added, and the save's result is the command's
    // result.
    return m_ws.saveCards();
}

} // namespace kdr
