// The print queue with 1000 jobs: opening it as the Queue page does (database, queue, model, every row's
// texts), and moving a job from the end to the front, one transaction that renumbers all of them.
//
//   queuebench [--benchmark_filter=...]
#include "queue/OrraDatabase.h"
#include "queue/OrraPrintQueue.h"
#include "queue/OrraPrintQueueModel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

constexpr int kJobs = 1000;

// One database of kJobs jobs for every run: half for one printer, half for any printer of the model.
const QString& databaseOf1000() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("vantix.sqlite"));
        OrraDatabase database(file);
        OrraPrintQueue queue(&database);
        for (int i = 0; i < kJobs / 2; ++i) {
            queue.add(QStringLiteral("/prints/part%1.gcode").arg(i), QStringLiteral("0E4F3A21E56148AE00010001"),
                      QStringLiteral("M1"));
            queue.add(QStringLiteral("/prints/hook%1.gcode").arg(i), QString(), QStringLiteral("M1"));
        }
        return file;
    }();
    return path;
}

void BM_OpenQueuePage(benchmark::State& state) {
    const QString path = databaseOf1000();
    for (auto _ : state) {
        OrraDatabase database(path);
        OrraPrintQueue queue(&database);
        OrraPrintQueueModel model(&queue);
        int characters = 0;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            characters += index.data().toString().size() +
                          index.data(OrraPrintQueueModel::TargetTextRole).toString().size() +
                          index.data(OrraPrintQueueModel::StateTextRole).toString().size();
        }
        if (model.rowCount() != kJobs)
            state.SkipWithError("the queue did not hold every job");
        benchmark::DoNotOptimize(characters);
    }
}
BENCHMARK(BM_OpenQueuePage)->Unit(benchmark::kMillisecond);

void BM_MoveLastToFront(benchmark::State& state) {
    OrraDatabase database(databaseOf1000());
    OrraPrintQueue queue(&database);
    for (auto _ : state)
        queue.move(queue.jobs().last().id, 0);
}
BENCHMARK(BM_MoveLastToFront)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The SQL driver is a plugin, found through the application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
