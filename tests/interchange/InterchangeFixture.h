/*
 * Tests build a Fixture, arrange slots with set() and input files with write(), run a command
 * through ic, and then inspect the result through card(), person(), func(), marked(), onDisk() and
 * backups(). Slot ids count from 1, and record index is id - 1 throughout. sameTable compares two
 * tables field by field, so a test can check a table in memory against the file on disk.
 */
#pragma once
// A program folder in a temporary directory with one reader data file selected, a scripted
// prompter and the interchange commands on it; opening an editor is recorded, not done.
#include "interchange/Interchange.h"
#include "store/Records.h"
#include "store/ScriptedPrompter.h"
#include "store/VtdFile.h"
#include "store/Workspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace ictest {

using namespace kdr;

// One slot as a test states it: set() writes all three fields, and an invalid card or an empty
// text clears that field.
struct Slot {
    int id;
    QVariant card;   // int, or invalid for none
    QString person;  // empty: none
    QString func;    // empty: none
};

// The number passes through toLongLong and is then cut to qint32, so a test can give any integer.
inline Value cardValue(const QVariant &v) { return v.isValid() ? Value(qint32(v.toLongLong())) : Value(); }

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<Workspace> ws;
    ScriptedPrompter prompter;
    std::unique_ptr<Interchange> ic;
    QStringList opened; // files handed to the editor

    // The table is saved last, after the reader record is appended and made current, so the
    // reader's data file already exists on disk before a test runs a command.
    explicit Fixture(int slotCount = kSlots2000, const QString &base = QStringLiteral("123456"))
    {
        ws = std::make_unique<Workspace>(dir.filePath(QStringLiteral("KDR02.x64")));
        ws->setPrompter(&prompter);
        ws->cards.resetToSlots(slotCount);
        ws->cards.setValue(0, CardField::KDRSerial, Value(qint32(123456)));
        ws->setReaderBaseName(base);
        ws->readers.appendFromCardTable(base + QStringLiteral(".vtd"), ws->cards);
        ws->readers.setCurrent(0);
        ws->saveCards();
        ic = std::make_unique<Interchange>(*ws);
        // Each file handed to the editor is appended to opened, in call order.
        ic->openInEditor = [this](const QString &p) { opened << p; };
    }
    QString path(const QString &name) const { return ws->activeFolderPath() + name; }
    bool write(const QString &name, const QByteArray &data) const
    {
        QFile f(path(name));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
    }
    QByteArray read(const QString &name) const
    {
        // A path starting with '/' is read as given; any other is taken from the active folder. A
        // file that cannot be opened reads as empty.
        QFile f(name.startsWith(QLatin1Char('/')) ? name : path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void set(const Slot &s)
    {
        const int rec = s.id - 1;
        ws->cards.setValue(rec, CardField::CardNoSaved, cardValue(s.card));
        ws->cards.setValue(rec, CardField::CardHolder, s.person.isEmpty() ? Value() : Value(s.person));
        ws->cards.setValue(rec, CardField::FuncKDR, s.func.isEmpty() ? Value() : Value(s.func));
    }
    Value card(int id) const { return ws->cards.storedValue(id - 1, CardField::CardNoSaved); }
    QString person(int id) const { return ws->cards.storedValue(id - 1, CardField::CardHolder).toText(); }
    QString func(int id) const { return ws->cards.storedValue(id - 1, CardField::FuncKDR).toText(); }
    bool marked(int id) const { return ws->cards.storedValue(id - 1, CardField::IsCardChanged).toBool(); }
    // The reader's data file as it is on disk.
    std::unique_ptr<CardTable> onDisk() const
    {
        // The table is read fresh from the file, so it shows what was saved and not ws->cards.
        auto t = std::make_unique<CardTable>();
        readVtdFile(ws->readerFilePath(), *t);
        return t;
    }
    QStringList backups() const
    {
        // Only .vtd files in the inactive folder count, sorted by name.
        return QDir(ws->inactiveFolder()).entryList({QStringLiteral("*.vtd")}, QDir::Files, QDir::Name);
    }
};

// Every stored value of two tables, record by record.
inline bool sameTable(const Table &a, const Table &b, QString *diff = nullptr)
{
    if (a.recordCount() != b.recordCount()) {
        if (diff) *diff = QStringLiteral("records %1 vs %2").arg(a.recordCount()).arg(b.recordCount());
        return false;
    }
    for (int r = 0; r < a.recordCount(); ++r)
        for (int f = 0; f < a.fieldCount(); ++f) {
            // Calculated fields are skipped. The fields are taken from a, and only the first
            // difference goes to diff.
            if (a.fields()[f].calculated) continue;
            if (!(a.storedValue(r, f) == b.storedValue(r, f))) {
                if (diff) *diff = QStringLiteral("record %1 field %2: '%3' vs '%4'").arg(r).arg(a.fields()[f].name, a.storedValue(r, f).toText(), b.storedValue(r, f).toText());
                return false;
            }
        }
    return true;
}

} // namespace ictest
