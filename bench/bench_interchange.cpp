// CSV and EEP export and import of a 4000-slot card table through the commands the window runs,
// files and saves of the data file included (target: at most 20 ms each).
#include "interchange/Interchange.h"
#include "store/Records.h"
#include "store/ScriptedPrompter.h"
#include "store/Workspace.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kdr;

namespace {
// Rig: a workspace in its own temporary folder whose 4000 card rows each hold card number 100000 +
// r, holder "Person r" and function "40"; row 0 also carries serial 123456, and the data file is
// saved under that base name before any benchmark runs.
struct Rig {
    QTemporaryDir dir;
    Workspace ws{dir.filePath(QStringLiteral("KDR02.x64"))};
    ScriptedPrompter prompter;
    Interchange ic{ws};
    Rig()
    {
        ws.setPrompter(&prompter);
        ws.cards.resetToSlots(kSlots4000);
        for (int r = 0; r < kSlots4000; ++r) {
            ws.cards.setValue(r, CardField::CardNoSaved, Value(qint32(100000 + r)));
            ws.cards.setValue(r, CardField::CardHolder, Value(QStringLiteral("Person %1").arg(r)));
            ws.cards.setValue(r, CardField::FuncKDR, Value(QStringLiteral("40")));
        }
        ws.cards.setValue(0, CardField::KDRSerial, Value(qint32(123456)));
        ws.setReaderBaseName(QStringLiteral("123456"));
        ws.saveCards();
        // The editor hook does nothing, so an export that calls it opens no window during the
        // timing.
        ic.openInEditor = [](const QString &) {};
    }
};

// Rig and path are set up once outside the timed loop; each iteration rewrites the same out file,
// and a failed export marks the run but the loop goes on.
void BM_Export(benchmark::State &state, const char *ext)
{
    Rig rig;
    const QString path = rig.dir.filePath(QStringLiteral("out") + QLatin1String(ext));
    for (auto _ : state)
        if (!rig.ic.exportTo(path, false)) state.SkipWithError("export failed");
}

void BM_Import(benchmark::State &state, const char *ext)
{
    Rig rig;
    const QString path = rig.dir.filePath(QStringLiteral("in") + QLatin1String(ext));
    // The file to import is the rig's own export, written once before timing.
    rig.ic.exportTo(path, false);
    for (auto _ : state)
        if (!rig.ic.importFrom(path)) state.SkipWithError("import failed");
}
} // namespace

BENCHMARK_CAPTURE(BM_Export, csv, ".csv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Import, csv, ".csv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, eep, ".eep")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Import, eep, ".eep")->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
