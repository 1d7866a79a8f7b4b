// Site operations on the simulator: "Update all readers" on 30 readers with 20 marked cards each,
// at line speed in fast bus mode, against its floor (every byte of each reader's writes at the line
// speed plus the answer latency of each request, summed over the readers) plus one scan and one
// search, timed as they run. Target: within 1.25x. And "find" of a card across 1000 data files of
// 4000 slots; target 0.5 s.
//
//   bench_site --benchmark_filter=UpdateAll    both buses (a few minutes)
//   bench_site --benchmark_filter=Find         the folder search (builds 1000 files first)
#include "SimBench.h"
#include "site/CardFinder.h"
#include "site/SiteOperation.h"
#include "store/VtdFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

using namespace kdr;
using benchsim::waitFor;

namespace {

constexpr int kLatencyMs = 2;
constexpr int kReaders = 30;
constexpr int kMarked = 20;

void BM_UpdateAll(benchmark::State &state)
{
    const bool mbus = state.range(0) == 1;
    for (auto _ : state) {
        QTemporaryDir dir;
        Workspace ws(dir.path() + QStringLiteral("/KDR02.x64"));
        ScriptedPrompter prompter;
        ws.setPrompter(&prompter);
        ws.settings.lastPort = QStringLiteral("ttyS0");
        ws.settings.fastBus = true;
        sim::Bus bus(mbus ? sim::Model::KIM3121 : sim::Model::KIM3110);
        bus.setLatency(kLatencyMs);
        BusEngine engine(ws, [&bus](QObject *p) { return new sim::SimSerialLink(&bus, p); });
        engine.setPortLister([] { return QStringList{QStringLiteral("ttyS0")}; });
        CardMemory memory(ws, engine);
        SiteOperation op(ws, engine, memory);
        // Marked cards as after an office-side edit: a few runs of consecutive slots.
        for (int r = 0; r < kReaders; ++r) {
            const qint32 serial = 200001 + r;
            bus.addReader(quint32(serial), kSlots2000);
            ws.cards.resetToSlots(kSlots2000);
            ws.cards.setValue(0, CardField::KDRSerial, Value(serial));
            for (int i = 0; i < kMarked; ++i) {
                const int slot = 1 + (i / 5) * 100 + i % 5;
                ws.cards.setValue(slot - 1, CardField::CardNoSaved, Value(qint32(700000 + r * 100 + i)));
                ws.cards.setValue(slot - 1, CardField::IsCardChanged, Value(true));
            }
            ws.setReaderBaseName(QString::number(serial));
            ws.saveCards();
            ws.readers.appendFromCardTable(QString::number(serial) + QStringLiteral(".vtd"), ws.cards);
        }
        ws.readers.setCurrent(0);
        bus.setPacing(true);
        bool finished = false, allDone = false;
        qint64 searchEndNs = 0;
        QElapsedTimer t;
        QObject::connect(&op, &SiteOperation::finished, [&](bool ok) { finished = true; allDone = ok; });
        QObject::connect(&op, &SiteOperation::readerProgress, [&](int i, int, const QString &) {
            if (i != 1) return;
            searchEndNs = t.nsecsElapsed();
            bus.clearTrace(); // the readers' traffic from here on
        });
        t.start();
        engine.cbPortDropDown();
        engine.btnScanPortClick();
        waitFor([&] { return engine.scanPortEnabled() && !engine.scanning(); }, 20000);
        const qint64 scanNs = t.nsecsElapsed();
        op.startUpdateAll();
        waitFor([&] { return finished; }, 3600000);
        const double elapsedMs = t.nsecsElapsed() / 1e6;
        if (!finished || !allDone) {
            for (const SiteResult &r : op.results())
                if (r.outcome != SiteResult::Updated) qWarning("%s: %s", qPrintable(r.file), qPrintable(r.text()));
            if (!finished) qWarning("not finished");
            state.SkipWithError("the update did not complete on every reader");
            return;
        }
        // Per-reader floors: the traffic after the search, at the line speed, plus each answer's latency.
        const double searchMs = (searchEndNs - scanNs) / 1e6;
        double floorUs = 0;
        int requests = 0;
        for (const sim::TraceEntry &e : bus.trace()) {
            if (e.dir == sim::TraceEntry::Note) continue;
            floorUs += bus.wireMicros(int(e.data.size()));
            if (e.dir == sim::TraceEntry::In) {
                ++requests;
                if (e.text != QLatin1String("5100")) floorUs += kLatencyMs * 1000.0; // the 9600 reset has no answer
            }
        }
        const double budgetMs = floorUs / 1000.0 + scanNs / 1e6 + searchMs;
        state.SetIterationTime(elapsedMs / 1000.0);
        state.counters["elapsed_s"] = elapsedMs / 1000.0;
        state.counters["scan_s"] = scanNs / 1e9;
        state.counters["search_s"] = searchMs / 1000.0;
        state.counters["floors_s"] = floorUs / 1e6;
        state.counters["x_budget"] = elapsedMs / budgetMs;
        state.counters["requests"] = requests;
    }
}
BENCHMARK(BM_UpdateAll)->Name("UpdateAll")->Arg(0)->Arg(1)->ArgName("mbus")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

struct Folder {
    QTemporaryDir dir;
    int withCard = 0;
    Folder()
    {
        QRandomGenerator rng(21);
        CardTable t;
        t.resetToSlots(kSlots4000);
        for (int f = 0; f < 1000; ++f) {
            t.setValue(0, CardField::KDRSerial, Value(qint32(300000 + f)));
            for (int rec = 0; rec < kSlots4000; ++rec) {
                const bool used = rng.bounded(4) != 0;
                t.setValue(rec, CardField::CardNoSaved, used ? Value(qint32(rng.bounded(1, 4700000))) : Value());
                t.setValue(rec, CardField::CardHolder, used ? Value(QStringLiteral("Person %1").arg(rec)) : Value());
            }
            if (f % 97 == 0) {
                t.setValue(1234, CardField::CardNoSaved, Value(qint32(4711000)));
                ++withCard;
            }
            SaveTableToFile(t, dir.filePath(QStringLiteral("%1.vtd").arg(300000 + f)));
        }
    }
};

void BM_Find(benchmark::State &state)
{
    static Folder folder; // built once: about a minute
    CardQuery q;
    q.card = 4711000;
    int hits = 0;
    for (auto _ : state) hits = int(CardFinder::find(folder.dir.path(), q).size());
    if (hits < folder.withCard) state.SkipWithError("the card was not found in every file that holds it");
    state.counters["hits"] = hits;
    state.counters["files"] = 1000;
}
BENCHMARK(BM_Find)->Name("Find")->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
