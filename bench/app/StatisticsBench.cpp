// The Statistics page over a few years of prints (2000, each with its picture): reading every print from the
// database and working out the figures, as the page does each time it is shown; and opening the history, which
// reads only the newest with their pictures.
//
//   statisticsbench [--benchmark_filter=...]
#include "printers/OrraPrintHistory.h"
#include "printers/OrraPrintStatistics.h"
#include "queue/OrraDatabase.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

namespace {

constexpr int kPrints = 2000;

const QString& databaseOf2000() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("vantix.sqlite"));
        QImage picture(96, 54, QImage::Format_ARGB32);
        picture.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        OrraDatabase database(file);
        OrraPrintHistory history(&database);
        for (int i = 0; i < kPrints; ++i) {
            OrraPrintRecord print;
            print.file = QStringLiteral("/prints/part%1.gcode").arg(i);
            print.printer = QStringLiteral("M1");
            print.cpuId = QStringLiteral("CPU%1").arg(i % 4);
            print.started = QDateTime(QDate(2021, 1, 1), QTime(12, 0), Qt::UTC).addSecs(qint64(i) * 8 * 3600);
            print.seconds = 3600 + i % 7200;
            print.result = i % 10 == 0 ? OrraPrintRecord::Cancelled : OrraPrintRecord::Finished;
            print.picture = png;
            print.filamentG = 12.5;
            print.filamentMm = 4200;
            print.plannedSeconds = 3900;
            history.add(print);
        }
        return file;
    }();
    return path;
}

void BM_StatisticsOfEveryPrint(benchmark::State& state) {
    OrraDatabase database(databaseOf2000());
    OrraPrintHistory history(&database);
    for (auto _ : state) {
        const OrraPrintStatistics figures = OrraPrintStatistics::of(history.everyPrint());
        if (figures.prints != kPrints)
            state.SkipWithError("the statistics did not count every print");
        benchmark::DoNotOptimize(figures.grams);
    }
}
BENCHMARK(BM_StatisticsOfEveryPrint)->Unit(benchmark::kMillisecond);

void BM_OpenHistory(benchmark::State& state) {
    const QString path = databaseOf2000();
    for (auto _ : state) {
        OrraDatabase database(path);
        OrraPrintHistory history(&database);
        if (history.records().size() != OrraPrintHistory::kLimit)
            state.SkipWithError("the history did not read its newest prints");
        benchmark::DoNotOptimize(history.records().first().picture.size());
    }
}
BENCHMARK(BM_OpenHistory)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The SQL driver is a plugin, found through the application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
