#pragma once
// The bus rig with the card memory operations plugged in, a reader that is online, and helpers to
// run a command to its end.
#include "bus/BusRig.h"
#include "memory/CardMemory.h"

#include <QSignalSpy>

namespace kdrtest {

struct MemoryRig : BusRig {
    // The test executables run every test in both bus modes (global data rows); init() sets this.
    static inline bool fastMode = false;
    std::unique_ptr<CardMemory> memory;
    QList<QPair<BusCommand, bool>> ended; // commandEnded, in order

    explicit MemoryRig(sim::Model model) : BusRig(model)
    {
        ws.settings.timeOutRead = 5;
        ws.settings.fastBus = fastMode;
        // The M:BUS scan first waits for a 9600 answer that never comes; the in-process bus
        // answers at once, so short scan and search waits lose nothing here.
        engine->setScanTimings(500, 100);
        memory = std::make_unique<CardMemory>(ws, *engine);
        memory->setReadCompletionTimeout(400);
        QObject::connect(engine.get(), &BusEngine::commandEnded, engine.get(),
                         [this](BusCommand c, bool ok) { ended.append({c, ok}); });
    }
    ~MemoryRig() { memory.reset(); }

    bool mbus() const { return sim::isMBus(bus.model()); }

    // A reader on the bus and in the folder, found by the search and listed ONLINE; the search
    // has settled, so a command can start.
    sim::Reader &online(quint32 serial, int slotCount = kSlots2000, int version = 0x20C)
    {
        sim::Reader &r = bus.addReader(serial, slotCount, version);
        addReaderFile(qint32(serial), slotCount);
        if (!scanAndSearch()) qWarning("search did not run");
        if (!QTest::qWaitFor([this] { return !engine->operationRunning(); }, 60000)) qWarning("search did not settle");
        if (status(ws.selectedReaderRow()) != kStatusOnline) qWarning("reader not online");
        bus.clearTrace();
        return r;
    }

    // Waits until the running command ends; returns whether it completed.
    bool waitEnd(int ms = 60000)
    {
        const qsizetype before = ended.size();
        if (engine->runningCommand() == BusCommand::None && before > 0) return ended.last().second;
        if (!QTest::qWaitFor([&] { return ended.size() > before; }, ms)) return false;
        return ended.last().second;
    }

    // Telegrams of one kind, by their leading characters.
    QStringList telegramsStartingWith(const QString &head) const
    {
        QStringList out;
        for (const QString &t : telegrams())
            if (t.startsWith(head)) out << t;
        return out;
    }

    void setSaved(int slot, qint32 card, const QString &func = QString(), bool marked = false)
    {
        ws.cards.setValue(slot - 1, CardField::CardNoSaved, card ? Value(card) : Value::null());
        ws.cards.setValue(slot - 1, CardField::FuncKDR, func.isEmpty() ? Value::null() : Value(func));
        ws.cards.setValue(slot - 1, CardField::IsCardChanged, Value(marked));
    }
    bool marked(int slot) const { return ws.cards.storedValue(slot - 1, CardField::IsCardChanged).toBool(); }

    // The data file as it is on disk.
    std::unique_ptr<CardTable> onDisk() const
    {
        auto t = std::make_unique<CardTable>();
        readVtdFile(ws.readerFilePath(), *t);
        return t;
    }
};

} // namespace kdrtest
