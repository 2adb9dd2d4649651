// One end-to-end run: an X server of its own, the stand-in store, and the real program driven through the preloaded
// agent.
#include "E2eSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace {

// Only the program's and the Qt platform's variables differ between sessions; the rest is inherited so
// that the program finds its libraries and locale like any other.
const char kApplicationDirName[] = "Vantix printer tool";

} // namespace

// The program path defaults to the build's copy until setProgram() replaces it; merged channels
// make programOutput() return standard output and standard error interleaved in one stream.
E2eSession::E2eSession() : m_programPath(QStringLiteral(VANTIX_E2E_PROGRAM)) {
    m_program.setProcessChannelMode(QProcess::MergedChannels);
}

// Teardown runs in reverse order of start: the agent connection first, then the program (five
// seconds to end on SIGTERM before SIGKILL), any adopted instance, the store, and Xvfb last
// because the program draws on its display.
E2eSession::~E2eSession() {
    m_socket.abort();
    if (m_program.state() != QProcess::NotRunning) {
        m_program.terminate();
        if (!m_program.waitForFinished(5000)) {
            m_program.kill();
            m_program.waitForFinished(2000);
        }
    }
    // A relaunched instance is not our child; the agent told its pid, and it is ended by that alone.
    if (m_adopted > 0 && ::kill(pid_t(m_adopted), SIGTERM) == 0) {
        // Signal 0 only tests whether the pid still exists, so this polls for up to five seconds
        // until it is gone; SIGKILL follows in either case.
        waitFor([&] { return ::kill(pid_t(m_adopted), 0) != 0; }, 5000);
        ::kill(pid_t(m_adopted), SIGKILL);
    }
    // Only a store that startStore() brought up is stopped.
    if (m_storeStarted)
        m_store.stop();
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }
}

bool E2eSession::fail(const QString& text) {
    m_error = text;
    return false;
}

bool E2eSession::startDisplay() {
    // -displayfd 1: the server picks a free display and prints its number once it accepts clients.
    m_xvfb.start(QStringLiteral(VANTIX_E2E_XVFB),
                 {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    // Xvfb reports the display number on standard output, one line, once it accepts clients.
    if (!m_xvfb.waitForStarted(10000))
        return fail("cannot start Xvfb: " + m_xvfb.errorString());
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // Reads until a newline or twenty seconds have passed; a 500 ms wait with no data ends early
    // only when the server has already exited, and its standard error then explains why.
    while (!out.contains('\n') && timer.elapsed() < 20000) {
        if (!m_xvfb.waitForReadyRead(500) && m_xvfb.state() == QProcess::NotRunning)
            return fail("Xvfb ended: " + m_xvfb.readAllStandardError());
        out += m_xvfb.readAllStandardOutput();
    }
    // The line must be a bare number: "7\n" becomes ":7"; anything else fails with what was read.
    bool number = false;
    out.trimmed().toInt(&number);
    if (!number)
        return fail("Xvfb did not tell its display: " + out + m_xvfb.readAllStandardError());
    m_display = ":" + out.trimmed();
    return true;
}

bool E2eSession::startStore() {
    if (!m_store.start())
        return fail("stand-in store: " + m_store.errorText());
    // launch() adds the store's variables and the destructor stops the store only when this flag
    // is set.
    m_storeStarted = true;
    return true;
}

bool E2eSession::startNetworkManager() {
    // It points this process's system bus at its own; the program inherits that address.
    if (!m_networkManager.start())
        return fail("stand-in NetworkManager: " + m_networkManager.errorText());
    return true;
}

QString E2eSession::dataDir() const {
    // Follows XDG_DATA_HOME as launch() sets it, plus the program's directory name.
    return m_home.path() + "/data/" + kApplicationDirName;
}

QString E2eSession::configDir() const {
    return m_home.path() + "/config";
}

QString E2eSession::dumpsDir() const {
    return dataDir() + "/dumps";
}

QString E2eSession::simDfuDir() const {
    return m_home.path() + "/dfu";
}

bool E2eSession::launch(const QStringList& arguments, const QProcessEnvironment& extra) {
    // startDisplay() must have succeeded first, because DISPLAY comes from it.
    if (m_display.isEmpty())
        return fail("no display");
    const QString home = m_home.path();
    for (const char* dir : {"config", "data", "cache", "runtime", "dfu"})
        QDir().mkpath(home + "/" + dir);
    // Owner-only access, as the XDG rules ask of a runtime directory.
    QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_socketPath = home + "/agent.sock";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Drops variables that would reach the host's desktop session, bus or Wayland, or script the
    // message boxes; a test scripts boxes only through extra.
    for (const char* name : {"QT_QPA_PLATFORM", "VANTIX_TEST_MESSAGEBOX_ANSWERS", "SESSION_MANAGER",
                             "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"})
        env.remove(name);
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    env.insert("DISPLAY", m_display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    // The simulated bus library is preloaded before the agent; the agent calls into its SimBus and
    // StandInPrinter.
    env.insert("LD_PRELOAD", QStringLiteral(VANTIX_E2E_SIM_LIBRARY) + ":" + QStringLiteral(VANTIX_E2E_AGENT_LIBRARY));
    env.insert("VANTIX_E2E_AGENT_SOCKET", m_socketPath);
    env.insert("KORVO_SIM_PRINTERS", "1");
    env.insert("KORVO_SIM_SPEED", "20");
    env.insert("KORVO_SIM_DFU_DIR", simDfuDir());
    env.insert("KORVO_DFU_UTIL", QStringLiteral(VANTIX_E2E_DFU_UTIL));
    env.insert("VANTIX_SETUP_BRIDGE_SLEEP_MS", "500");
    if (m_storeStarted) {
        env.insert("VANTIX_STORE_URL", m_store.webUrl().toString());
        env.insert("VANTIX_SUPPORT_URL", m_store.supportUrl().toString());
        env.insert("VANTIX_BRIDGE_HOST", "127.0.0.1");
        env.insert("VANTIX_BRIDGE_PORT", QString::number(m_store.bridgePort()));
        env.insert("VANTIX_CA_FILE", m_store.caFile());
    }
    // Applied last, so a key in extra overrides anything set above.
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));

    // Kept so that runAnother() starts its instance with exactly this environment.
    m_environment = env;
    m_program.setProcessEnvironment(env);
    m_program.setProgram(m_programPath);
    m_program.setArguments(QStringList{"--devws"} + arguments);
    m_program.start();
    if (!m_program.waitForStarted(10000))
        return fail("cannot start the program: " + m_program.errorString());
    // Success means the agent is listening, not just that the process started; that wait can take
    // up to thirty seconds.
    return reconnect(30000);
}

bool E2eSession::runAnother(const QStringList& arguments, int timeoutMs, int* code, QString* output) {
    // Without a launch() there is no environment to share.
    if (m_environment.isEmpty())
        return fail("launch() first: the second instance shares the first one's environment");
    QProcessEnvironment env = m_environment;
    // The first instance's agent keeps its socket.
    env.insert("VANTIX_E2E_AGENT_SOCKET", m_home.path() + "/agent-other.sock");
    QProcess other;
    other.setProcessEnvironment(env);
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(m_programPath, QStringList{"--devws"} + arguments);
    if (!other.waitForStarted(10000))
        return fail("cannot start another instance: " + other.errorString());
    QElapsedTimer timer;
    timer.start();
    // qWait keeps this process's events flowing while the other instance runs.
    while (other.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs)
        QTest::qWait(100);
    // Read before the timeout check, so output is returned even when the instance has to be
    // killed.
    if (output)
        *output = QString::fromLocal8Bit(other.readAll());
    // On a timeout code is left untouched.
    if (other.state() != QProcess::NotRunning) {
        other.kill();
        other.waitForFinished(5000);
        return fail("the other instance did not end in time");
    }
    if (code)
        *code = other.exitCode();
    return true;
}

bool E2eSession::reconnect(int timeoutMs) {
    // Drops any earlier connection, such as one to an instance that has ended, before polling
    // anew.
    m_socket.abort();
    QElapsedTimer timer;
    timer.start();
    // Each try waits 500 ms to connect and then pauses 200 ms, so about seven tries fit in five
    // seconds.
    while (timer.elapsed() < timeoutMs) {
        m_socket.connectToServer(m_socketPath);
        if (m_socket.waitForConnected(500))
            return true;
        m_socket.abort();
        QTest::qWait(200);
    }
    return fail("the agent never answered on " + m_socketPath + "; program output:\n" + programOutput());
}

bool E2eSession::programRunning() const {
    return m_program.state() != QProcess::NotRunning;
}

bool E2eSession::waitForExit(int timeoutMs, int* code) {
    // A program that has already ended passes at once with its exit code.
    if (m_program.state() != QProcess::NotRunning && !m_program.waitForFinished(timeoutMs))
        return fail("the program is still running");
    if (code)
        *code = m_program.exitCode();
    return true;
}

QString E2eSession::programOutput() {
    // readAll() consumes what it reads, so each call returns only the output produced since the
    // previous call.
    return QString::fromLocal8Bit(m_program.readAll());
}

// One compact JSON line goes out and one line comes back; local failures use the agent's own shape
// ("ok" false plus "error"), so callers treat both kinds alike.
QJsonObject E2eSession::call(const QJsonObject& request) {
    if (m_socket.state() != QLocalSocket::ConnectedState)
        return QJsonObject{{"ok", false}, {"error", "not connected to the agent"}};
    m_socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    m_socket.flush();
    QElapsedTimer timer;
    timer.start();
    // Gives up after twenty seconds or as soon as the connection drops, for example when the
    // program exits.
    while (!m_socket.canReadLine()) {
        if (timer.elapsed() > 20000 || m_socket.state() != QLocalSocket::ConnectedState)
            return QJsonObject{{"ok", false}, {"error", "no answer from the agent"}};
        m_socket.waitForReadyRead(100);
    }
    // An unparsable line yields an empty object, which ok() reads as a failure.
    return QJsonDocument::fromJson(m_socket.readLine()).object();
}

bool E2eSession::ok(const QJsonObject& request) {
    const QJsonObject answer = call(request);
    if (answer["ok"].toBool())
        return true;
    // Builds messages such as "click startButton: startButton is not enabled and visible".
    return fail(request["cmd"].toString() + " " + request["name"].toString() + ": " + answer["error"].toString());
}

bool E2eSession::waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before any wait, so one already true returns at once; the last poll
    // can run up to 100 ms past timeoutMs.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

QJsonObject E2eSession::find(const QString& name) {
    return call(QJsonObject{{"cmd", "find"}, {"name", name}});
}

QString E2eSession::text(const QString& name) {
    // Empty when no widget has that name, because a failed find carries no "text".
    return find(name)["text"].toString();
}

QString E2eSession::currentPage(const QString& stack) {
    return find(stack)["current"].toString();
}

bool E2eSession::click(const QString& name) {
    return ok(QJsonObject{{"cmd", "click"}, {"name", name}});
}

bool E2eSession::type(const QString& name, const QString& text) {
    return ok(QJsonObject{{"cmd", "type"}, {"name", name}, {"text", text}});
}

bool E2eSession::waitForPage(const QString& stack, const QString& page, int timeoutMs) {
    if (waitFor([&] { return currentPage(stack) == page; }, timeoutMs))
        return true;
    return fail(QString("%1 shows %2, not %3").arg(stack, currentPage(stack), page));
}

bool E2eSession::waitForText(const QString& name, const QString& contains, int timeoutMs) {
    if (waitFor([&] { return text(name).contains(contains); }, timeoutMs))
        return true;
    return fail(QString("%1 reads \"%2\", expected \"%3\"").arg(name, text(name), contains));
}

bool E2eSession::waitForEnabled(const QString& name, int timeoutMs) {
    // Asks twice per poll; a widget counts as usable only while both enabled and visible.
    if (waitFor([&] { return find(name)["enabled"].toBool() && find(name)["visible"].toBool(); }, timeoutMs))
        return true;
    return fail(name + " never became usable");
}

bool E2eSession::boxShowing(const QString& contains) {
    const QJsonArray windows = call(QJsonObject{{"cmd", "windows"}})["windows"].toArray();
    for (const QJsonValue& window : windows) {
        // Only message boxes carry "text" in the windows answer.
        if (window.toObject()["text"].toString().contains(contains))
            return true;
    }
    return false;
}

QString E2eSession::printerCpuId(int port) {
    return call(QJsonObject{{"cmd", "printer"}, {"port", port}})["cpuId"].toString();
}

bool E2eSession::answerBox(const QString& contains, const QString& button, int timeoutMs) {
    QString seen;
    // seen keeps the last non-empty box text, so the failure message shows what was on screen
    // instead.
    const bool shown = waitFor(
        [&] {
            const QJsonArray windows = call(QJsonObject{{"cmd", "windows"}})["windows"].toArray();
            for (const QJsonValue& window : windows) {
                const QString boxText = window.toObject()["text"].toString();
                if (!boxText.isEmpty())
                    seen = boxText;
                if (boxText.contains(contains))
                    return true;
            }
            return false;
        },
        timeoutMs);
    if (!shown)
        return fail(QString("no box with \"%1\" (last box seen: \"%2\")").arg(contains, seen));
    // The agent presses the button on the first visible message box it finds, not necessarily the
    // one matched here.
    return ok(QJsonObject{{"cmd", "answerBox"}, {"button", button}});
}

QStringList E2eSession::openedUrls() const {
    // The agent appends to this file, and a relaunched instance inherits the same socket path, so
    // the list covers every instance; it is empty until the file exists.
    QFile file(m_socketPath + ".urls");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

bool E2eSession::acceptDialog(const QString& nameOrClass, int timeoutMs) {
    // Retried because the dialog may still be on its way up when the wait begins.
    if (waitFor(
            [&] {
                return call(QJsonObject{{"cmd", "acceptDialog"}, {"name", nameOrClass}})["ok"].toBool();
            },
            timeoutMs))
        return true;
    return fail("no dialog " + nameOrClass + " to accept");
}

bool E2eSession::showPage(const QString& stack, const QString& page) {
    return ok(QJsonObject{{"cmd", "showPage"}, {"name", stack}, {"page", page}});
}

qint64 E2eSession::agentPid() {
    // JSON numbers arrive as doubles; a failed call gives 0, which adoptProcess() treats as
    // nothing to end.
    return call(QJsonObject{{"cmd", "pid"}})["pid"].toDouble();
}

bool E2eSession::screenshot(const QString& name) {
    const QString dir = QStringLiteral(VANTIX_E2E_SCREENSHOTS);
    QDir().mkpath(dir);
    // The agent inside the program writes the file, so the path must be reachable from that
    // process.
    return ok(QJsonObject{{"cmd", "screenshot"}, {"path", dir + "/" + name + ".png"}});
}
