// "Auto-fill person": generated person names (prefix and running number) or cleared persons for a
// run of slots from the current one.
#include "interchange/Interchange.h"
#include "interchange/TextFiles.h"
#include "store/CodePage.h"
#include "store/Records.h"
#include "store/TableRoutines.h"
#include "store/Workspace.h"

namespace kdr {

// Returns false whenever it stops before changing anything; it may rewrite in.count when the user
// accepts the lower count.
bool Interchange::autoFillPerson(AutoFillInput &in)
{
    CardTable &t = m_ws.cards;
    Prompter *p = m_ws.prompter();
    if (!p || t.recordCount() == 0) return false;
    // A prefix that cannot be stored is an error only when names are being written, not when they
    // are being cleared.
    if (const QString why = unstorableMessage(in.prefix); !why.isEmpty() && !in.start.isEmpty()) {
        p->message(DlgType::Error, why);
        return false;
    }
    qint64 n = 0, s = 0;
    if (in.count.isEmpty() || !parseDecimal(in.count, &n)) {
        p->message(DlgType::Error, QStringLiteral("Please, add total number of records to change!"));
        return false;
    }
    // A missing or unparsable start number means clearing the names, which the user must confirm
    // first.
    const bool clearing = in.start.isEmpty() || !parseDecimal(in.start, &s);
    if (clearing &&
        p->message(DlgType::Warning, QStringLiteral("Start number is missing. This will delete person names?!"), {Btn::Ok, Btn::Cancel}) != Btn::Ok)
        return false;
    const int cur = std::max(0, t.current());
    const std::optional<Value> lastId = LastValueWhereFilled(t, CardField::CardNoSaved, CardField::ID);
    // The slots from the current one up to the last one with a saved card; last ID 100 and current
    // ID 91 give 10.
    const qint64 remaining = (lastId ? lastId->toInt() : 0) + 1 - t.storedValue(cur, CardField::ID).toInt();
    if (n > remaining &&
        p->message(DlgType::Warning,
                   QStringLiteral("Number of records to fill person is higher than total number of remained cards! [%1]/[%2]\r\nDo you want to correct this?")
                       .arg(n)
                       .arg(remaining),
                   {Btn::Ok, Btn::Cancel}) == Btn::Ok) {
        n = remaining;
        in.count = QString::number(n);
    }
    TableWalk walk(t);
    int k = 0;
    for (int rec = cur; rec < t.recordCount() && rec - cur < n; ++rec) {
        t.setValue(rec, CardField::CardHolder, clearing ? Value() : Value(in.prefix + QString::number(s)));
        // Each number is used repeat+1 times: with repeat 1 and start 5, the names run prefix5,
        // prefix5, prefix6, prefix6.
        if (k < in.repeat) {
            ++k;
        } else {
            ++s;
            k = 0;
        }
    }
    return true;
}

void Interchange::autoFillClosed() { m_ws.saveCards(); }

} // namespace kdr
