#pragma once
// A reader's program folder in a temporary directory with the interchange commands on it, for the
// targets that feed a whole file through an import as the window and kdrctl run it. Questions get
// their first button ("Import" for the import questions), the editor is never started.
#include "interchange/Interchange.h"
#include "store/Records.h"
#include "store/ScriptedPrompter.h"
#include "store/VtdFile.h"
#include "store/Workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace fuzzimport {

using namespace kdr;

// Each save is flushed to disk: in memory (/dev/shm) that costs nothing, on a disk it would set
// the pace.
inline QString scratchTemplate()
{
    return QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm/kdr-fuzz-XXXXXX")
                                                              : QDir::tempPath() + QStringLiteral("/kdr-fuzz-XXXXXX");
}

struct Rig {
    QTemporaryDir dir{scratchTemplate()};
    std::unique_ptr<Workspace> ws;
    ScriptedPrompter prompter;
    std::unique_ptr<Interchange> ic;

    Rig()
    {
        ws = std::make_unique<Workspace>(dir.path() + QStringLiteral("/KDR02.x64"));
        ws->setPrompter(&prompter);
        ws->setReaderBaseName(QStringLiteral("123456"));
        ic = std::make_unique<Interchange>(*ws);
        ic->openInEditor = [](const QString &) {};
    }

    // A fresh table of `slotCount` slots with a few cards, saved; the input as file `name`.
    QString prepare(int slotCount, const uint8_t *data, size_t size, const QString &name)
    {
        prompter.asked.clear();
        ws->cards.resetToSlots(slotCount);
        ws->cards.setValue(0, CardField::KDRSerial, Value(qint32(123456)));
        for (int id = 1; id <= 5; ++id) ws->cards.setValue(id - 1, CardField::CardNoSaved, Value(qint32(1000 + id)));
        // Not saved here: only a completed import writes the data file, and only then is it checked.
        if (ws->readers.recordCount() == 0) ws->readers.setCurrent(ws->readers.appendFromCardTable(QStringLiteral("123456.vtd"), ws->cards));
        const QString path = ws->activeFolderPath() + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            std::abort();
        return path;
    }

    // What every import leaves: a table of whole slots, card numbers of 24 bits, functions of one
    // byte, and after a completed import the data file holding exactly the table in memory.
    void check(int slotCount, bool completed) const
    {
        const CardTable &t = ws->cards;
        if (t.recordCount() != slotCount) std::abort();
        for (int rec = 0; rec < t.recordCount(); ++rec) {
            const Value card = t.storedValue(rec, CardField::CardNoSaved);
            if (!card.isNull() && (card.toInt() < 0 || card.toInt() > kMaxCardNo)) std::abort();
            const Value func = t.storedValue(rec, CardField::FuncKDR);
            if (!func.isNull() && func.toText().size() != 2) std::abort();
        }
        if (!completed) return;
        QFile f(ws->readerFilePath());
        if (!f.open(QIODevice::ReadOnly) || f.readAll() != writeVtd(t)) std::abort();
    }
};

inline Rig *g_rig = nullptr;

inline void init(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    g_rig = new Rig;
}

// One input through an import: the first byte picks a 2000- or a 4000-slot table, the rest is the
// file `fileName`.
template <typename Import>
int runOne(const uint8_t *data, size_t size, const QString &fileName, Import import)
{
    if (size < 1) return 0;
    Rig &rig = *g_rig;
    const int slotCount = data[0] & 1 ? kdr::kSlots4000 : kdr::kSlots2000;
    const QString path = rig.prepare(slotCount, data + 1, size - 1, fileName);
    const bool completed = import(*rig.ic, path);
    rig.check(slotCount, completed);
    return 0;
}

} // namespace fuzzimport
