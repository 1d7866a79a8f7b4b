// Received bytes as the bus port delivers them, cut into lines and dispatched by the bus engine in
// any operation state, on an HLX:BUS and on an M:BUS interface with a 4000-slot reader selected.
// The first byte chooses the interface and the state; the rest is the received byte stream.
#include "bus/BusEngine.h"
#include "bus/LineBuffer.h"
#include "kdrsim/SimBus.h"
#include "kdrsim/SimSerialLink.h"
#include "store/Records.h"
#include "store/ScriptedPrompter.h"
#include "store/Workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <memory>

using namespace kdr;

namespace {
struct Rig {
    QTemporaryDir dir;
    Workspace ws;
    ScriptedPrompter prompter;
    sim::Bus bus;
    std::unique_ptr<BusEngine> engine;

    explicit Rig(sim::Model model) : ws(dir.path() + QStringLiteral("/KDR02.x64")), bus(model)
    {
        ws.setPrompter(&prompter);
        ws.settings.timeOutProtokol = ws.settings.timeOutRead = ws.settings.timeOutWrite = 20;
        ws.settings.lastPort = QStringLiteral("ttyS0");
        bus.setLatency(0);
        bus.addReader(123456);
        engine = std::make_unique<BusEngine>(ws, [this](QObject *parent) { return new sim::SimSerialLink(&bus, parent); });
        engine->setPortLister([] { return QStringList{QStringLiteral("ttyS0")}; });
        ws.cards.resetToSlots(kSlots4000);
        ws.cards.setValue(0, CardField::KDRSerial, Value(qint32(123456)));
        ws.setReaderBaseName(QStringLiteral("123456"));
        ws.saveCards();
        ws.readers.setCurrent(ws.readers.appendFromCardTable(QStringLiteral("123456.vtd"), ws.cards));
        // Scan and search once, so that the bus port is open at the interface's speed.
        engine->cbPortDropDown();
        engine->btnScanPortClick();
        waitFor([this] { return engine->scanPortEnabled() && !engine->scanning(); });
        engine->btnFindKDRClick();
        waitFor([this] { return engine->op.OperationState == 1 && !engine->op.AwaitAck; });
    }
    template <typename F> static void waitFor(F done)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 8000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

Rig *g_rigs[2];
const sim::Model kModels[2] = {sim::Model::KIM3110, sim::Model::KIM3121};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QCoreApplication(*argc, *argv);
    for (int i = 0; i < 2; ++i) g_rigs[i] = new Rig(kModels[i]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    // The log keeps every line: a fresh rig now and then keeps the memory bounded.
    static int runs = 0;
    if (++runs % 20000 == 0)
        for (int i = 0; i < 2; ++i) {
            delete g_rigs[i];
            g_rigs[i] = new Rig(kModels[i]);
        }
    Rig &rig = *g_rigs[data[0] >> 7];
    BusEngine &e = *rig.engine;
    e.op = OperationVars{};
    e.op.OperationState = data[0] & 0x1F;
    e.op.AwaitAck = data[0] & 0x20;
    e.op.SubPageSelect = data[0] & 0x40;
    LineBuffer lines;
    lines.append(QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)));
    while (auto item = lines.take())
        if (!item->line.isEmpty()) e.PortDataAvailable(item->line);
    for (int s = 0; s < int(Step::Count); ++s) e.stopStep(Step(s));
    return 0;
}
