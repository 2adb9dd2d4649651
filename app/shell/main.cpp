// VantixTool's entry point: hands the program's windows to the start-up sequence and returns its exit code.
#include "cloud/OrraBugReporter.h"
#include "cloud/OrraDeployment.h"
#include "shell/OrraMessageBox.h"
#include "shell/OrraStartup.h"
#include "ui/BugReportDialog.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

namespace {

QWidget* createWindow(OrraWebClient* webClient, const OrraDeployment& deployment, bool install, QThread* tlsWarmUp) {
    if (install) {
        // The setup wizard is not part of this build; saying so beats opening the wrong window.
        qWarning() << "Setup wizard requested, but it is not available in this build";
        OrraMessageBox::information(nullptr, QCoreApplication::applicationName(),
                                    QCoreApplication::translate("QObject", "The setup wizard is not available in this build."));
        return nullptr;
    }
    auto* window = new MainWindow(webClient, deployment);
    QObject::connect(tlsWarmUp, &QThread::finished, window, &MainWindow::setSslInitialized);
    return window;
}

void runBugReport(QWidget* parent, const OrraDeployment& deployment) {
    OrraBugReporter reporter(deployment);
    BugReportDialog dialog(&reporter, parent);
    dialog.exec();
}

} // namespace

int main(int argc, char** argv) {
    OrraStartup startup(createWindow, runBugReport);
    return startup.run(argc, argv);
}
