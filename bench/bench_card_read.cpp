// "Read All Cards" of a 2000-slot reader at 9600 baud against the simulated interface with line-speed
// pacing, measured from the click to the read column. The floor is what the step timers and the
// device impose: every read interval of the stream, every step interval, and the wire and answer
// time of each exchange the next step waits for (init, version, count, page and subpage selects,
// the last read). Target: within 2 % of that floor.
#include "SimBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

using namespace kdr;
using benchsim::Rig;

namespace {

constexpr int kSlots = 2000;
constexpr int kReadMs = 20;
constexpr int kStepMs = 20;
constexpr int kLatencyMs = 2;

void BM_ReadAllCards9600(benchmark::State &state)
{
    for (auto _ : state) {
        Rig rig(sim::Model::KIM3110, kSlots, kLatencyMs);
        Workspace &ws = rig.ws;
        sim::Bus &bus = rig.bus;
        ws.settings.timeOutProtokol = kStepMs;
        ws.settings.timeOutRead = kReadMs;
        ws.settings.timeOutWrite = kStepMs;
        bus.setPacing(true);
        for (int s = 1; s <= kSlots; ++s) rig.reader.setCard(s, quint32(1000 + s));
        rig.bringOnline();

        QElapsedTimer t;
        t.start();
        const bool completed = rig.run([&] { rig.memory->btnReadKDRClick(); }, 200000);
        const double elapsedMs = t.nsecsElapsed() / 1e6;
        if (!completed) {
            for (const QString &l : ws.log.lines().mid(ws.log.lines().size() - 12)) fprintf(stderr, "%s\n", qPrintable(l));
            state.SkipWithError("the read did not complete");
            return;
        }

        // The floor: step intervals, then the exchanges whose answer starts the next step: every
        // request but the stream's reads, and the last read of each page (the next page select
        // waits for its answer).
        const QList<sim::TraceEntry> &trace = bus.trace();
        int selects = 0, reads = 0;
        double gatingUs = 0;
        auto isRead = [](const sim::TraceEntry &e) { return e.text.startsWith(QLatin1String("84")); };
        for (qsizetype i = 0; i < trace.size(); ++i) {
            const sim::TraceEntry &e = trace.at(i);
            if (e.dir != sim::TraceEntry::In) continue;
            if (e.text.startsWith(QLatin1String("81"))) ++selects;
            qsizetype next = i + 1;
            while (next < trace.size() && trace.at(next).dir != sim::TraceEntry::In) ++next;
            if (isRead(e)) {
                ++reads;
                if (next < trace.size() && isRead(trace.at(next))) continue; // the stream goes on
            }
            qsizetype answer = i + 1;
            while (answer < trace.size() && trace.at(answer).dir != sim::TraceEntry::Out) ++answer;
            const int answerBytes = isRead(e) ? 11 : answer < trace.size() ? int(trace.at(answer).data.size()) : 0;
            gatingUs += bus.wireMicros(int(e.data.size())) + kLatencyMs * 1000.0 + bus.wireMicros(answerBytes);
        }
        const double floorMs = reads * double(kReadMs) + (selects + 2) * double(kStepMs) + gatingUs / 1000.0;
        state.SetIterationTime(elapsedMs / 1000.0);
        state.counters["elapsed_ms"] = elapsedMs;
        state.counters["floor_ms"] = floorMs;
        state.counters["over_floor_pct"] = (elapsedMs - floorMs) / floorMs * 100.0;
        state.counters["reads"] = reads;
        state.counters["selects"] = selects;
    }
}
BENCHMARK(BM_ReadAllCards9600)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
