// VantixTool as a whole process (offscreen, real start-up sequence, a stand-in printer on the simulated
// bus): time from launch to the main window's first shown frame, and resident memory after 10 s idle.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

// One program run, watched through the test agent preloaded into it (the program has no hooks).
class Run {
public:
    Run() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* dir : {"config", "data", "cache", "runtime"})
            QDir().mkpath(m_home.filePath(dir));
        // The XDG rules require the runtime directory to be accessible only by its owner.
        QFile::setPermissions(m_home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("HOME", m_home.path());
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_DATA_HOME", m_home.filePath("data"));
        env.insert("XDG_CACHE_HOME", m_home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", m_home.filePath("runtime"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LD_PRELOAD", QStringLiteral(BENCH_SIM_LIBRARY ":" BENCH_AGENT_LIBRARY));
        env.insert("VANTIX_E2E_AGENT_SOCKET", m_home.filePath("agent.sock"));
        env.insert("KORVO_SIM_PRINTERS", "1");
        env.insert("KORVO_SIM_SPEED", "20");
        // Nothing answers at the development endpoints: the store is not part of what is measured.
        m_process.setProcessEnvironment(env);
        // The program's errors still show on the bench's stderr, while its stdout is discarded so
        // nothing piles up unread.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
    }
    // The socket goes first, then the process gets a polite stop and a kill after 5 s, and is
    // waited for again so it has exited before m_home, destroyed last, is removed.
    ~Run() {
        m_socket.abort();
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Seconds from the start of the process to a shown main window; negative on failure.
    double startUntilShown() {
        // The clock starts before start(), so the figure includes launching the process.
        QElapsedTimer clock;
        clock.start();
        m_process.start(QStringLiteral(BENCH_PROGRAM), {"--devws"});
        if (!m_process.waitForStarted(10000))
            return -1;
        // The agent socket exists only once the program is running, so connecting is retried for
        // up to 60 s; abort() resets the socket after a failed attempt.
        while (clock.elapsed() < 60000) {
            if (m_socket.state() != QLocalSocket::ConnectedState) {
                m_socket.connectToServer(m_home.filePath("agent.sock"));
                if (!m_socket.waitForConnected(50)) {
                    m_socket.abort();
                    QThread::msleep(2);
                    continue;
                }
            }
            if (shown())
                return clock.nsecsElapsed() / 1e9;
            QThread::msleep(2);
        }
        return -1;
    }

    qint64 pid() const { return m_process.processId(); }

private:
    // One query, one newline-terminated JSON line back; a missing or non-boolean "visible" counts
    // as not shown, and so does no full line within 5 s of silence.
    bool shown() {
        m_socket.write(R"({"cmd":"find","name":"statusLabel"})" "\n");
        m_socket.flush();
        while (!m_socket.canReadLine()) {
            if (!m_socket.waitForReadyRead(5000))
                return false;
        }
        const QJsonObject answer = QJsonDocument::fromJson(m_socket.readLine()).object();
        return answer.value("visible").toBool();
    }

    QTemporaryDir m_home;
    QProcess m_process;
    QLocalSocket m_socket;
};

// For example, "VmRSS:     81234 kB" gives "81234 kB" after mid(6) and trimming, then 81234; an
// unreadable file or no VmRSS line gives -1.
qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void BM_StartupToFirstFrame(benchmark::State& state) {
    // A fresh Run per iteration, so no run reuses another's settings; shutting the process down
    // happens after the measured time.
    for (auto _ : state) {
        Run run;
        const double seconds = run.startUntilShown();
        if (seconds < 0) {
            state.SkipWithError("the main window never showed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetLabel("goal: within 1 s");
}
// UseManualTime reports the times given to SetIterationTime, not the loop's own.
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IdleResidentMemory(benchmark::State& state) {
    for (auto _ : state) {
        Run run;
        if (run.startUntilShown() < 0) {
            state.SkipWithError("the main window never showed");
            return;
        }
        QThread::sleep(10);
        state.counters["rss_MiB"] = double(residentKiB(run.pid())) / 1024.0;
    }
    // 100 MB is 100,000,000 bytes, about 95.37 MiB, hence the 95.3 threshold.
    state.SetLabel("goal: under 100 MB (rss_MiB < 95.3)");
}
BENCHMARK(BM_IdleResidentMemory)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
