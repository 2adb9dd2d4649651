// VantixTool's entry point: hands the program's windows to the start-up sequence and returns its exit code.
#include "cloud/OrraBugReporter.h"
#include "cloud/OrraDeployment.h"
#include "shell/OrraStartup.h"
#include "ui/BugReportDialog.h"
#include "ui/MainWindow.h"
#include "ui/WinInstallWindow.h"

#include <QThread>

namespace {

// Runs the bug-report dialog modally; the reporter lives on this stack frame, so it exists exactly
// as long as the dialog that uses it.
void runBugReport(QWidget* parent, const OrraDeployment& deployment) {
    OrraBugReporter reporter(deployment);
    BugReportDialog dialog(&reporter, deployment, parent);
    dialog.exec();
}

// Makes either the setup wizard or the main window; only the main window is told when the TLS
// warm-up thread finishes, so the wizard never waits on it.
QWidget* createWindow(OrraWebClient* webClient, const OrraDeployment& deployment, bool install, QThread* tlsWarmUp) {
    if (install)
        return new WinInstallWindow(webClient, deployment,
                                    [deployment](QWidget* parent) { runBugReport(parent, deployment); });
    auto* window = new MainWindow(webClient, deployment);
    QObject::connect(tlsWarmUp, &QThread::finished, window, &MainWindow::setSslInitialized);
    return window;
}

} // namespace

// OrraStartup decides which of the two windows to build and when the bug report runs; main only
// supplies the callbacks and returns its exit code.
int main(int argc, char** argv) {
    OrraStartup startup(createWindow, runBugReport);
    // For any window that is not a MainWindow the cast gives null and the paths are dropped.
    startup.setFileHandler([](QWidget* window, const QStringList& paths) {
        // The setup wizard prints nothing.
        if (auto* mainWindow = qobject_cast<MainWindow*>(window))
            mainWindow->openFiles(paths);
    });
    return startup.run(argc, argv);
}
