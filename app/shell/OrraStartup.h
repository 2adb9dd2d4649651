// The program's start-up: brings the process up in a fixed order, runs the event loop and takes it down again.
#pragma once

#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class OrraDeployment;
class OrraWebClient;
class QThread;
class QWidget;
struct OrraStartupPrivate;

// The windows are supplied by the caller, so that start-up does not depend on the user interface:
//
//     int main(int argc, char** argv) {
//         OrraStartup startup(
//             [](OrraWebClient* webClient, const OrraDeployment& deployment, bool install, QThread* tlsWarmUp)
//                 -> QWidget* {
//                 if (install)
//                     return new WinInstallWindow(webClient);
//                 auto* window = new MainWindow(webClient, deployment);
//                 QObject::connect(tlsWarmUp, &QThread::finished, window, &MainWindow::setSslInitialized);
//                 return window;
//             },
//             [](QWidget* parent, const OrraDeployment& deployment) { ... });
//         return startup.run(argc, argv);
//     }
//
// Command line: "--updated", "--setup-bridge", "--devws", "--install", "--pos=<x>x<y>", "--silent"; and
// "--help" (or "-h") and "--version", which print to standard output and end with 0 before anything starts.
// Other arguments are files for the file handler, in this process or in the running instance; an option
// neither the program nor Qt takes prints the usage to standard error and ends with UsageExitCode before
// anything starts.
//
// Environment, for tests of whole processes only:
//   VANTIX_SETUP_BRIDGE_SLEEP_MS     milliseconds to sleep for "--setup-bridge" instead of 5000
class OrraStartup {
public:
    static const char* const ApplicationName;
    // The name the owner reads: in titles, the desktop's lists and the version line.
    static const char* const DisplayName;
    static const char* const ApplicationVersion;
    // How long a process started with "--setup-bridge" waits before it looks for a running instance:
    // the process that relaunched it for the bridge set-up needs the time to get out of the way.
    static constexpr int SetupBridgeSleepMs = 5000;
    static constexpr int UsageExitCode = 2;

    // Creates the top-level window, without a parent: the setup wizard when install is true, else the
    // main window. Called once, in the master instance only. The deployment is the one selected by the
    // command line; tlsWarmUp announces with QThread::finished that TLS is ready (it is started after the
    // factory returns, so a connection made here cannot miss it).
    using WindowFactory = std::function<QWidget*(OrraWebClient* webClient, const OrraDeployment& deployment,
                                                 bool install, QThread* tlsWarmUp)>;
    // Creates the bug-report dialog on parent, runs it modally and destroys it; offered after a crash.
    using BugReportRunner = std::function<void(QWidget* parent, const OrraDeployment& deployment)>;

    // Receives files named on the command line (once the event loop runs) and those a second start hands
    // over, with the window the factory made.
    using FileHandler = std::function<void(QWidget* window, const QStringList& paths)>;

    OrraStartup(WindowFactory createWindow, BugReportRunner runBugReport);
    void setFileHandler(FileHandler openFiles);
    ~OrraStartup();
    OrraStartup(const OrraStartup&) = delete;
    OrraStartup& operator=(const OrraStartup&) = delete;

    // Once per process, with main's own argc and argv (Qt keeps referring to them). Returns the exit
    // code: 0 when another instance was raised or the usage or version was asked for, -1 when this one
    // could neither reach nor become the running instance (or no window was supplied), otherwise the
    // event loop's.
    int run(int& argc, char** argv);

private:
    std::unique_ptr<OrraStartupPrivate> d;
};
