// The desktop's accessibility bus for one end-to-end run, and a screen reader's view of the program through it.
#include "AccessibilityBus.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

AccessibilityBus::AccessibilityBus(const QString& display) : m_display(display) {}

// The processes stop in order: the listener, then the launcher, then the bus. Each gets 5 s after
// terminate before it is killed.
AccessibilityBus::~AccessibilityBus() {
    // The launcher takes the accessibility bus and its registry with it.
    for (QProcess* process : {&m_listener, &m_launcher, &m_bus}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
}

// Records the text and returns false, so each step can end with "return fail(...)".
bool AccessibilityBus::fail(const QString& text) {
    m_error = text;
    return false;
}

bool AccessibilityBus::start() {
    if (!m_runtime.isValid())
        return fail("no runtime directory");
    // --print-address=1 makes dbus-daemon write its address to stdout. The loop reads until a
    // newline arrives or 10 s pass.
    m_bus.start(QStringLiteral(VANTIX_E2E_DBUS_DAEMON), {"--session", "--nofork", "--print-address=1"});
    if (!m_bus.waitForStarted(10000))
        return fail("cannot start dbus-daemon: " + m_bus.errorString());
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    while (!out.contains('\n') && timer.elapsed() < 10000) {
        // A read timeout fails only once the daemon has ended; otherwise polling continues.
        if (!m_bus.waitForReadyRead(500) && m_bus.state() == QProcess::NotRunning)
            return fail("dbus-daemon ended: " + m_bus.readAllStandardError());
        out += m_bus.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(out).trimmed();
    if (m_address.isEmpty())
        return fail("dbus-daemon told no address");
    return true;
}

// Only these two variables, unlike readerEnvironment, which starts from the system environment.
QProcessEnvironment AccessibilityBus::environment() const {
    QProcessEnvironment env;
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return env;
}

bool AccessibilityBus::startLauncher() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
    env.insert("DISPLAY", m_display);
    env.insert("XDG_RUNTIME_DIR", m_runtime.path());
    m_launcher.setProcessEnvironment(env);
    // The launcher's error output goes straight to the test's own output.
    m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_launcher.start(QStringLiteral(VANTIX_E2E_ATSPI_LAUNCHER), {"--launch-immediately"});
    if (!m_launcher.waitForStarted(10000))
        return fail("cannot start at-spi-bus-launcher: " + m_launcher.errorString());
    return true;
}

QProcessEnvironment AccessibilityBus::readerEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
    env.insert("DISPLAY", m_display);
    env.insert("XDG_RUNTIME_DIR", m_runtime.path());
    return env;
}

bool AccessibilityBus::listenForName(const QString& application, const QString& path) {
    m_listener.setProcessEnvironment(readerEnvironment());
    // The script's "names" mode gets the application, the path and a 30 s limit. This call blocks
    // until the script prints "ready" or 30 s pass.
    m_listener.start(QStringLiteral(VANTIX_E2E_PYTHON),
                     {QStringLiteral(VANTIX_E2E_ATSPI_READER), "names", application, path, "30"});
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains("ready\n") && timer.elapsed() < 30000) {
        if (!m_listener.waitForReadyRead(500) && m_listener.state() == QProcess::NotRunning)
            return fail("the AT-SPI listener ended: " + m_listener.readAllStandardError());
        out += m_listener.readAllStandardOutput();
    }
    // True once "ready" was seen; otherwise fail records the reason and returns false.
    return out.contains("ready\n") || fail("the AT-SPI listener never started listening");
}

bool AccessibilityBus::heardName(int timeoutMs, QString* name) {
    if (!m_listener.waitForFinished(timeoutMs))
        return fail("the AT-SPI listener is still waiting");
    if (m_listener.exitCode() != 0)
        return fail(QString::fromUtf8(m_listener.readAllStandardError()));
    // Wrapping the output in brackets lets a single JSON value, such as a string, parse as an
    // array whose first element is the name.
    const QJsonDocument document = QJsonDocument::fromJson("[" + m_listener.readAllStandardOutput().trimmed() + "]");
    *name = document.array().at(0).toString();
    return true;
}

bool AccessibilityBus::run(const QStringList& arguments, QJsonArray* lines) {
    QProcess reader;
    reader.setProcessEnvironment(readerEnvironment());
    // Waits up to two minutes for the reader to finish, then kills it.
    reader.start(QStringLiteral(VANTIX_E2E_PYTHON), QStringList{QStringLiteral(VANTIX_E2E_ATSPI_READER)} + arguments);
    // The program answers the reader from its event loop, which runs in its own process.
    if (!reader.waitForFinished(120000)) {
        reader.kill();
        reader.waitForFinished(2000);
        return fail("the AT-SPI reader did not finish");
    }
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        return fail("the AT-SPI reader failed: " + reader.readAllStandardError());
    *lines = QJsonArray();
    // Each non-empty line must be one JSON value. The first line that does not parse fails the
    // whole run, and lines already appended remain in the output.
    for (const QByteArray& line : reader.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson("[" + line + "]", &error);
        if (error.error != QJsonParseError::NoError)
            return fail("the AT-SPI reader wrote " + line);
        lines->append(document.array().at(0));
    }
    return true;
}

bool AccessibilityBus::readTree(const QString& application, QJsonArray* nodes) {
    // "tree" mode: the whole accessible tree of the application, one node per line.
    return run({"tree", application}, nodes);
}

bool AccessibilityBus::walkTab(const QString& application, const QString& title, int count, QJsonArray* focused) {
    // "tab" mode: the focused element after each of count Tab presses in the window with this
    // title.
    return run({"tab", application, title, QString::number(count)}, focused);
}
