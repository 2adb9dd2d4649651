// The program's cost with many printers: the real main window offscreen over the simulated bus, 64 stand-in
// printers attached and half of them printing, measured while their statuses stream in and the window asks
// every one of them for its status in turn.
//
//   severalprintersbench [seconds=60] [printers=64] [printing=32]
//
// Reports the process's CPU over the window (the stand-in printers run in the same process, so this is an
// upper bound of the program's own), the GUI thread's CPU (where the program handles every status and
// redraws; the stand-ins never run there), and the longest gap between two ticks of a 10 ms timer on the
// GUI thread. It also counts the status requests each printer received over the window, to show that every
// printer was asked.
#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraJobSend.h"
#include "shell/OrraResources.h"
#include "ui/MainWindow.h"

#include "korvosim/SimBus.h"
#include "korvosim/StandInPrinter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

double seconds(const timespec& t) {
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double processCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return seconds(t);
}

template <typename Condition> bool waitUntil(Condition condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        usleep(10000);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QApplication app(argc, argv);
    const int windowSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int printerCount = argc > 2 ? std::atoi(argv[2]) : 64;
    const int printingCount = argc > 3 ? std::atoi(argv[3]) : printerCount / 2;
    QCoreApplication::setApplicationName(QStringLiteral("Vantix printer tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.5.0"));
    auto catalogue = OrraResources::install();

    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    std::vector<std::shared_ptr<korvosim::StandInPrinter>> printers;
    for (int port = 1; port <= printerCount; ++port) {
        printers.push_back(korvosim::StandInPrinter::plugInto(uint8_t(port)));
        printers.back()->setSpeed(20);
        printers.back()->setAutoStart(true);
    }

    QNetworkAccessManager manager;
    const OrraDeployment development(OrraDeployment::Development);
    OrraWebClient client(development.webServiceUrl(), development.clientId(), development.clientSecret(),
                         development.identifierKey(), &manager);
    MainWindow window(&client, development);
    window.show();

    if (!waitUntil([&] { return registry->activePorts().size() == printerCount; }, 60000)) {
        std::fprintf(stderr, "only %d of %d printers became active\n", int(registry->activePorts().size()),
                     printerCount);
        return 1;
    }
    const QString job = QStringLiteral(BENCH_SAMPLE_JOB);
    for (int port = 1; port <= printingCount; ++port) {
        OrraJobSend* send = registry->device(uint8_t(port))->sendJob(job);
        if (!send) {
            std::fprintf(stderr, "printer %d took no job\n", port);
            return 1;
        }
        QObject::connect(send, &OrraJobSend::done, send, &QObject::deleteLater);
    }
    auto allBuilding = [&] {
        for (int i = 0; i < printingCount; ++i) {
            if (printers[size_t(i)]->state() != "BUILDING")
                return false;
        }
        return true;
    };
    if (!waitUntil(allBuilding, 180000)) {
        std::fprintf(stderr, "not every printer started its print\n");
        return 1;
    }
    // At the owner's pace from here on, so that no print ends within the window.
    for (auto& printer : printers) {
        printer->setSpeed(1);
        printer->setPrintSpeed(0.1);
    }

    // A 10 ms timer on the GUI thread: how late it fires is how long the loop was busy elsewhere.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGap = 0;
    qint64 longestGapAt = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (now - last > longestGap) {
            longestGap = now - last;
            longestGapAt = now;
        }
        last = now;
    });
    // Status requests on the job channel so far, per printer.
    auto statusRequests = [](int port) {
        static const std::string request = R"({"metadata":{"version":1,"type":"status"}})";
        int count = 0;
        for (const korvosim::Bytes& write : korvosim::SimBus::instance().writes(uint8_t(port), 0x04))
            count += std::string(write.begin(), write.end()) == request;
        return count;
    };
    std::vector<int> askedBefore;
    for (int port = 1; port <= printerCount; ++port)
        askedBefore.push_back(statusRequests(port));
    const double cpuBefore = processCpu();
    const double guiBefore = threadCpu();
    clock.start();
    tick.start(10);
    QTimer::singleShot(windowSeconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double wall = double(clock.elapsed()) / 1000.0;
    const double cpu = processCpu() - cpuBefore;
    const double gui = threadCpu() - guiBefore;

    int fewestAsks = -1;
    int mostAsks = 0;
    for (int port = 1; port <= printerCount; ++port) {
        const int asked = statusRequests(port) - askedBefore[size_t(port - 1)];
        fewestAsks = fewestAsks < 0 ? asked : std::min(fewestAsks, asked);
        mostAsks = std::max(mostAsks, asked);
    }
    int stillPrinting = 0;
    for (int i = 0; i < printingCount; ++i)
        stillPrinting += printers[size_t(i)]->state() == "BUILDING";
    std::printf("printers attached %d, printing %d (still printing at the end: %d), window %.1f s\n", printerCount,
                printingCount, stillPrinting, wall);
    std::printf("process CPU            %6.2f %% of a core\n", 100.0 * cpu / wall);
    std::printf("GUI thread CPU         %6.2f %% of a core\n", 100.0 * gui / wall);
    std::printf("longest event-loop gap %6lld ms between ticks of a 10 ms timer, ending %.1f s into the window\n",
                longestGap, double(longestGapAt) / 1000.0);
    std::printf("status requests        %d to %d per printer over the window\n", fewestAsks, mostAsks);
    korvosim::SimBus::instance().reset();
    OrraDeviceRegistry::destroyInstance();
    return 0;
}
