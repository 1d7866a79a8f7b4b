// Fast bus mode against the default pacing, on the simulated interfaces at line speed with the
// default intervals (300 ms): "Read All Cards" and "Update cards" on both buses. The floor is what
// the device imposes: every byte sent and received at the line speed plus the simulator's answer
// latency per request. Target for fast mode: within 1.25x of that floor.
//
//   bench_fast_bus --benchmark_filter=Fast     the fast runs only (about 4 minutes)
//   bench_fast_bus                             also the default pacing on 200 slots (about 7 minutes)
#include "SimBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

using namespace kdr;
using benchsim::Rig;
using benchsim::waitFor;

namespace {

constexpr int kLatencyMs = 2;
constexpr int kSlotCount = 4000;

// args: bus (0 HLX:BUS, 1 M:BUS), command (0 read, 1 update), slots or cards, fast (0/1)
void BM_Bus(benchmark::State &state)
{
    const bool mbus = state.range(0) == 1;
    const bool update = state.range(1) == 1;
    const int n = int(state.range(2));
    const bool fast = state.range(3) == 1;
    for (auto _ : state) {
        Rig rig(mbus ? sim::Model::KIM3121 : sim::Model::KIM3110, kSlotCount, kLatencyMs);
        Workspace &ws = rig.ws;
        sim::Bus &bus = rig.bus;
        BusEngine &engine = *rig.engine;
        ws.settings.fastBus = fast; // intervals stay at their defaults (300 ms)
        if (update) {
            // Marked cards spread over the table, as after an import: runs of consecutive slots.
            for (int i = 0; i < n; ++i) {
                const int slot = 1 + (i / 10) * 40 + i % 10;
                ws.cards.setValue(slot - 1, CardField::CardNoSaved, Value(qint32(500000 + slot)));
                ws.cards.setValue(slot - 1, CardField::IsCardChanged, Value(true));
            }
        } else {
            for (int s = 1; s <= n; ++s) rig.reader.setCard(s, quint32(1000 + s));
        }
        rig.bringOnline();
        bus.setPacing(true);

        QElapsedTimer t;
        t.start();
        const bool completed = rig.run([&] {
            if (update)
                rig.memory->btnUpdateCardsClick();
            else
                rig.memory->btnReadKDRClick();
        }, 3600000);
        double elapsedMs = t.nsecsElapsed() / 1e6;
        if (!completed) {
            state.SkipWithError("the command did not complete");
            return;
        }
        // Over M:BUS the batch ends when the reset goes out; its answer is part of the command.
        if (mbus && update) {
            waitFor([&] { return engine.op.OperationState == kIdle; }, 5000);
            elapsedMs = t.nsecsElapsed() / 1e6;
        }

        // The device's floor: every byte at the line speed, plus the latency of every answered request.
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
        const double floorMs = floorUs / 1000.0;
        state.SetIterationTime(elapsedMs / 1000.0);
        state.counters["elapsed_s"] = elapsedMs / 1000.0;
        state.counters["floor_s"] = floorMs / 1000.0;
        state.counters["x_floor"] = elapsedMs / floorMs;
        state.counters["requests"] = requests;
    }
}

void Fast(benchmark::internal::Benchmark *b)
{
    for (int bus : {0, 1}) {
        b->Args({bus, 0, 4000, 1});
        b->Args({bus, 1, 500, 1});
        b->Args({bus, 0, 200, 1});
        b->Args({bus, 1, 200, 1});
    }
    b->ArgNames({"mbus", "update", "n", "fast"});
}

void Default(benchmark::internal::Benchmark *b)
{
    for (int bus : {0, 1}) {
        b->Args({bus, 0, 200, 0});
        b->Args({bus, 1, 200, 0});
    }
    b->ArgNames({"mbus", "update", "n", "fast"});
}

BENCHMARK(BM_Bus)->Name("Fast")->Apply(Fast)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Bus)->Name("Default")->Apply(Default)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
