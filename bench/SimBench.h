#pragma once
// What the bus benchmarks share: a workspace in a temporary program folder, the engine and the card
// memory operations on the in-process simulator with reader 123456, the scan and search that bring
// the reader online, and a command run to its end.
#include "bus/BusEngine.h"
#include "kdrsim/SimBus.h"
#include "kdrsim/SimSerialLink.h"
#include "memory/CardMemory.h"
#include "store/Records.h"
#include "store/ScriptedPrompter.h"
#include "store/Workspace.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace benchsim {

using namespace kdr;

inline void waitFor(const std::function<bool()> &done, int ms)
{
    QEventLoop loop;
    QTimer poll, limit;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(1);
    limit.start(ms);
    loop.exec();
}

struct Rig {
    QTemporaryDir dir;
    Workspace ws;
    ScriptedPrompter prompter;
    sim::Bus bus;
    sim::Reader &reader;
    std::unique_ptr<BusEngine> engine;
    std::unique_ptr<CardMemory> memory;
    bool ended = false, completed = false;

    Rig(sim::Model model, int slotCount, int latencyMs)
        : ws(dir.path() + QStringLiteral("/KDR02.x64")), bus(model), reader(bus.addReader(123456, slotCount))
    {
        ws.setPrompter(&prompter);
        ws.settings.lastPort = QStringLiteral("ttyS0");
        bus.setLatency(latencyMs);
        engine = std::make_unique<BusEngine>(ws, [this](QObject *p) { return new sim::SimSerialLink(&bus, p); });
        engine->setPortLister([] { return QStringList{QStringLiteral("ttyS0")}; });
        memory = std::make_unique<CardMemory>(ws, *engine);
        QObject::connect(engine.get(), &BusEngine::commandEnded, [this](BusCommand, bool ok) {
            ended = true;
            completed = ok;
        });
        ws.cards.resetToSlots(slotCount);
        ws.cards.setValue(0, CardField::KDRSerial, Value(qint32(123456)));
    }
    ~Rig()
    {
        memory.reset();
        engine.reset();
    }

    // Saves the card table as the reader's data file, lists it, scans and searches until the search
    // has settled; the trace then starts empty.
    void bringOnline()
    {
        ws.setReaderBaseName(QStringLiteral("123456"));
        ws.saveCards();
        ws.readers.setCurrent(ws.readers.appendFromCardTable(QStringLiteral("123456.vtd"), ws.cards));
        engine->cbPortDropDown();
        engine->btnScanPortClick();
        waitFor([this] { return engine->scanPortEnabled() && !engine->scanning(); }, 10000);
        engine->btnFindKDRClick();
        waitFor([this] { return !engine->operationRunning(); }, 10000);
        bus.clearTrace();
    }

    // Starts a command and waits for its end; whether it completed.
    bool run(const std::function<void()> &start, int ms)
    {
        ended = completed = false;
        start();
        waitFor([this] { return ended; }, ms);
        return completed;
    }
};

} // namespace benchsim
