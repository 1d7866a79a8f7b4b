// The card list of a 4000-slot reader (about 100 pages) as PDF, and its layout alone. The PDF of
// a full reader must take at most 1 s.
#include "reports/ReportEngine.h"
#include "store/Records.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kdr;

namespace {
// FullReader: each of the 4000 slots holds card 1000000 + s, a holder name and function "40";
// every tenth slot (10, 20, ...) is marked changed, and the reader list gets one row made from
// this table, selected as current.
struct FullReader {
    CardTable cards;
    ReaderList readers;
    FullReader()
    {
        cards.resetToSlots(kSlots4000);
        for (int s = 1; s <= kSlots4000; ++s) {
            cards.setValue(s - 1, CardField::CardNoSaved, Value(qint32(1000000 + s)));
            cards.setValue(s - 1, CardField::CardHolder, Value(QStringLiteral("Card holder %1").arg(s)));
            cards.setValue(s - 1, CardField::FuncKDR, Value(QStringLiteral("40")));
            cards.setValue(s - 1, CardField::IsCardChanged, Value(s % 10 == 0));
        }
        readers.setCurrent(readers.appendFromCardTable(QStringLiteral("R4000.vtd"), cards));
    }
    // The ReportData points into this object, so it must not outlive it.
    ReportData data() const { return ReportData{&cards, kSlots4000, &readers, readers.current()}; }
};

void BM_Pdf4000(benchmark::State &state)
{
    FullReader r;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.pdf"));
    int pages = 0;
    for (auto _ : state) {
        const ReportEngine engine(builtInReport(), r.data());
        QString error;
        if (!exportReportPdf(engine, path, &error)) state.SkipWithError(qPrintable(error));
        // The page count of the last iteration becomes the counter.
        pages = engine.pageCount();
    }
    state.counters["pages"] = pages;
}

void BM_Layout4000(benchmark::State &state)
{
    FullReader r;
    // The definition is built once; each iteration lays out a fresh engine only, and DoNotOptimize
    // keeps its page count from being discarded.
    const ReportDefinition def = builtInReport();
    for (auto _ : state) {
        const ReportEngine engine(def, r.data());
        benchmark::DoNotOptimize(engine.pageCount());
    }
}
} // namespace

BENCHMARK(BM_Pdf4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout4000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Without a platform set in the environment the offscreen one is used, so the run needs no
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts for the PDF
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
