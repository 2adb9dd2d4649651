// Runs the program's real start-up with stand-in windows, for tests that drive it as a separate process.
//
//   startup_harness [program arguments...]
//
// Every argument goes to the start-up unchanged. The registry runs on the simulated USB bus. With
// STARTUP_HARNESS_KEEP_RUNNING=1 the window turns off quitting on the last window's close, as the
// main window does while it bridges to the store. Its message boxes are answered from
// VANTIX_TEST_MESSAGEBOX_ANSWERS, as in every test program (tests/app/TestBuildHooks.cpp).
//
// Standard output, one line each:
//   window-created install=<0|1> bridge=<url>   the window factory was called
//   ready                                       the start-up reached its event loop
//   window x=<x> y=<y> visible=<0|1> minimized=<0|1> icon=<0|1> title=<title>   (answer to "report")
//   ssl-initialized                             the window's setSslInitialized() slot ran
//   bug-report parent=<title>                   the bug-report runner was called
//   printer <port> active                       a plugged stand-in printer is listed by the registry
//   printer <port> state <State>                that printer's state changed
//   flushed                                     (answer to "flushlog")
//   exit <code>                                 the start-up returned
// Standard input, once ready, one command a line:
//   report | flushlog | quit <code> | crash | cout <text> | plug <port> | status <port> <STATE> <progress>
// The end of standard input quits with 0.
#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"
#include "shell/OrraLogging.h"
#include "cloud/OrraDeployment.h"
#include "shell/OrraStartup.h"

#include "korvosim/SimBus.h"
#include "korvosim/StandInPrinter.h"

#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

int* volatile g_nowhere = nullptr;

// The null write is the crash under test: an undefined-behaviour check would end the run before it.
__attribute__((noinline, no_sanitize("undefined"))) void crashHere() {
    *g_nowhere = 1;
}

QByteArray statusReport(const QString& state, int progress) {
    const QJsonObject report{
        {"metadata", QJsonObject{{"version", 1}, {"type", "status"}}},
        {"printer", QJsonObject{{"model_name", "VX1"},
                                {"cpu_id", "0042A1"},
                                {"firmware", QJsonObject{{"name", "vantix-fw"}, {"version", "1.2.0"}}},
                                {"accept_version", 2}}},
        {"status", QJsonObject{{"state", state}, {"extruder_temperature", 24.5}}},
        {"job", QJsonObject{{"progress", progress}}},
        {"error", 0},
    };
    return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

void pushStatus(korvosim::StandInPrinter& printer, const QByteArray& report) {
    printer.pushRaw(0x83, korvosim::Bytes(report.begin(), report.end()));
}

bool statusRequested(uint8_t port) {
    static const std::string request = R"({"metadata":{"version":1,"type":"status"}})";
    for (const korvosim::Bytes& write : korvosim::SimBus::instance().writes(port, 0x04)) {
        if (std::string(write.begin(), write.end()) == request)
            return true;
    }
    return false;
}

std::map<uint8_t, std::shared_ptr<korvosim::StandInPrinter>> g_printers;

// Plugs a stand-in printer and answers the registry's first status request, as a printer would.
void plug(uint8_t port, QObject* context) {
    g_printers[port] = korvosim::StandInPrinter::plugInto(port);
    // The tests play the printer's reports themselves.
    g_printers[port]->setReportsMuted(true);
    auto* timer = new QTimer(context);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, context, [timer, port, answered] {
        if (!*answered && statusRequested(port)) {
            pushStatus(*g_printers[port], statusReport(QStringLiteral("PRNST_IDLE"), 0));
            *answered = true;
        }
        const QSharedPointer<OrraDevice> device = OrraDeviceRegistry::instance()->device(port);
        if (device->port() != port)
            return;
        timer->deleteLater();
        QObject::connect(device.data(), &OrraDevice::stateChanged, timer->parent(), [port](OrraDevice::State state) {
            say(QStringLiteral("printer %1 state %2")
                    .arg(port)
                    .arg(QLatin1String(QMetaEnum::fromType<OrraDevice::State>().valueToKey(state))));
        });
        say(QStringLiteral("printer %1 active").arg(port));
    });
    timer->start(20);
}

class HarnessWindow : public QWidget {
    Q_OBJECT
public:
    explicit HarnessWindow(bool install) {
        setWindowTitle(install ? QStringLiteral("Harness setup window") : QStringLiteral("Harness main window"));
        resize(320, 200);
        // A known place, so that a position argument that is ignored can be told from one that is not.
        move(40, 30);
        if (qEnvironmentVariableIntValue("STARTUP_HARNESS_KEEP_RUNNING") == 1)
            QApplication::setQuitOnLastWindowClosed(false);
        QTimer::singleShot(0, this, &HarnessWindow::waitForEventLoop);
    }

public slots:
    void setSslInitialized() { say(QStringLiteral("ssl-initialized")); }

private:
    // Commands are taken only in the start-up's own event loop, not in a dialog's nested one.
    void waitForEventLoop() {
        if (QThread::currentThread()->loopLevel() != 1) {
            QTimer::singleShot(10, this, &HarnessWindow::waitForEventLoop);
            return;
        }
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input, &QSocketNotifier::activated, this, [this, input] {
            char buffer[1024];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                input->setEnabled(false);
                QCoreApplication::exit(0);
                return;
            }
            m_input.append(buffer, int(got));
            int end;
            while ((end = m_input.indexOf('\n')) >= 0) {
                const QString line = QString::fromLocal8Bit(m_input.left(end)).trimmed();
                m_input.remove(0, end + 1);
                command(line);
            }
        });
        say(QStringLiteral("ready"));
    }

    void command(const QString& line) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            return;
        const QString& verb = words.first();
        if (verb == QLatin1String("report")) {
            say(QStringLiteral("window x=%1 y=%2 visible=%3 minimized=%4 icon=%5 title=%6")
                    .arg(pos().x())
                    .arg(pos().y())
                    .arg(int(isVisible()))
                    .arg(int(isMinimized()))
                    .arg(int(!windowIcon().isNull()))
                    .arg(windowTitle()));
        } else if (verb == QLatin1String("flushlog")) {
            OrraLogging::flushLogFile();
            say(QStringLiteral("flushed"));
        } else if (verb == QLatin1String("quit")) {
            QCoreApplication::exit(words.value(1).toInt());
        } else if (verb == QLatin1String("crash")) {
            crashHere();
        } else if (verb == QLatin1String("cout")) {
            std::cout << line.mid(5).toStdString() << std::endl;
        } else if (verb == QLatin1String("plug")) {
            plug(uint8_t(words.value(1).toUInt()), this);
        } else if (verb == QLatin1String("status")) {
            const auto printer = g_printers.find(uint8_t(words.value(1).toUInt()));
            if (printer != g_printers.end())
                pushStatus(*printer->second,
                           statusReport(QStringLiteral("PRNST_") + words.value(2), words.value(3).toInt()));
        }
    }

    QByteArray m_input;
};

} // namespace

int main(int argc, char** argv) {
    int exitCode;
    {
        OrraStartup startup(
            [](OrraWebClient*, const OrraDeployment& deployment, bool install, QThread* tlsWarmUp) -> QWidget* {
                say(QStringLiteral("window-created install=%1 bridge=%2")
                        .arg(int(install))
                        .arg(deployment.bridgeUrl().toString()));
                auto* window = new HarnessWindow(install);
                // Like the program: only the main window waits for the warm-up.
                if (!install)
                    QObject::connect(tlsWarmUp, &QThread::finished, window, &HarnessWindow::setSslInitialized);
                return window;
            },
            [](QWidget* parent, const OrraDeployment&) {
                say(QStringLiteral("bug-report parent=%1").arg(parent ? parent->windowTitle() : QString()));
                QDialog dialog(parent);
                QTimer::singleShot(0, &dialog, &QDialog::accept);
                dialog.exec();
            });
        exitCode = startup.run(argc, argv);
    }
    g_printers.clear();
    say(QStringLiteral("exit %1").arg(exitCode));
    return exitCode;
}

#include "startup_harness.moc"
