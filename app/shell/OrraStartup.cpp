// The program's start-up: log capture, single instance, crash dumps, printers, web client, window, event loop.
#include "shell/OrraStartup.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "queue/OrraDataFolder.h"
#include "shell/IPCApp.h"
#include "shell/OrraArguments.h"
#include "shell/OrraBuildInfo.h"
#include "shell/OrraCrashHandler.h"
#include "shell/OrraLogging.h"
#include "shell/OrraMessageBox.h"
#include "shell/OrraPrivateFolder.h"
#include "shell/OrraResources.h"
#include "shell/OrraSentry.h"
#include "shell/OrraSettings.h"
#include "shell/OrraStreamSink.h"
#include "shell/SslThread.h"
#include "shell/TeeStreamBuf.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <iostream>

using StreamTee = TeeStreamBuf<OrraStreamSink>;

const char* const OrraStartup::ApplicationName = OrraDataFolder::ApplicationName;
const char* const OrraStartup::DisplayName = "Vantix Printer Tool";
const char* const OrraStartup::ApplicationVersion = "1.5.0";

namespace {

const char kSetupBridgeOption[] = "--setup-bridge";
const char kSetupBridgeSleepVariable[] = "VANTIX_SETUP_BRIDGE_SLEEP_MS";
const char kLogo[] = ":/images/logo.png";

// A warm-up still waiting for the network when the program ends is told to stop and given this long.
constexpr unsigned long kWarmUpStopWaitMs = 5000;

// Raw bytes, element 0 included: this runs before Qt has looked at the arguments.
bool rawArgumentsHold(int argc, char** argv, const char* option) {
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], option) == 0)
            return true;
    }
    return false;
}

// Said from a terminal or a script, where there may be no display and the owner wants no window and
// no update check: answered from the raw arguments, before anything of the program is started.
const char kUsage[] =
    "Usage: %s [options] [file...]\n"
    "Sets up Vantix 3D printers attached by USB, prints on them and keeps them up to date.\n"
    "\n"
    "Options:\n"
    "  --install          open the setup wizard instead of the main window\n"
    "  --silent           start out of the way: minimised, or hidden while USB Mode bridges to the store\n"
    "  --pos=<x>x<y>      place the window at x, y\n"
    "  --setup-bridge     switch USB Mode on and start the program at sign-in\n"
    "  --updated          confirm that the software has just been updated\n"
    "  --devws            use the development web service\n"
    "  --help, -h         show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "A G-code file (.gcode, .gco, .g) is printed on the printer shown, as with Print File; when the program\n"
    "is already running, it prints the file and this start ends.\n";

const char* programName(char** argv) {
    const char* slash = argv[0] ? std::strrchr(argv[0], '/') : nullptr;
    return slash ? slash + 1 : (argv[0] && *argv[0] ? argv[0] : "VantixTool");
}

// True when an argument asks for the usage or the version; then it has been printed. The first such
// argument decides.
bool printedInformation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(kUsage, programName(argv));
            std::fflush(stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s (commit %s)\n", OrraStartup::DisplayName, OrraStartup::ApplicationVersion,
                        OrraBuildInfo::commitId().toLatin1().constData());
            std::fflush(stdout);
            return true;
        }
    }
    return false;
}

int setupBridgeSleepMs() {
    if (!qEnvironmentVariableIsSet(kSetupBridgeSleepVariable))
        return OrraStartup::SetupBridgeSleepMs;
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(kSetupBridgeSleepVariable, &ok);
    return ok && ms >= 0 ? ms : OrraStartup::SetupBridgeSleepMs;
}

void logBanner() {
    qDebug() << "Application:" << QCoreApplication::applicationName() << QCoreApplication::applicationVersion();
    qDebug() << "Commit version:" << OrraBuildInfo::commitId();
    qDebug() << "Executable:" << QCoreApplication::applicationFilePath();
    qDebug() << "Arguments:" << QCoreApplication::arguments();
    qDebug() << "Pid:" << QCoreApplication::applicationPid();
    qDebug() << "Operating system:"
             << QSysInfo::prettyProductName() + QLatin1Char('(') + QSysInfo::productType() + QLatin1Char(' ') +
                    QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion() + QLatin1Char(')');
    qDebug() << "CPU:" << QSysInfo::currentCpuArchitecture();
}

void moveToRequestedPosition(QWidget* window, const QStringList& arguments) {
    static const QRegularExpression position(QStringLiteral("--pos=(-?[0-9]+)x(-?[0-9]+)"));
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1String("--pos=")))
            continue;
        const QRegularExpressionMatch match = position.match(argument);
        if (!match.hasMatch())
            continue;
        bool xOk = false;
        bool yOk = false;
        const int x = match.captured(1).toInt(&xOk);
        const int y = match.captured(2).toInt(&yOk);
        // A coordinate beyond int is no place on any screen.
        if (xOk && yOk)
            window->move(x, y);
    }
}

void showWindow(QWidget* window, const QStringList& arguments) {
    if (arguments.contains(QStringLiteral("--silent"))) {
        // Started at sign-in: out of the way. A window that may be closed without ending the program
        // (the main window while it bridges to the store, with its notification-area icon) stays hidden.
        if (QApplication::quitOnLastWindowClosed())
            window->showMinimized();
    } else {
        window->show();
    }
    window->setWindowIcon(QIcon(QString::fromLatin1(kLogo)));
}

// Files only: a subdirectory or a link is nothing a crash left behind.
QFileInfoList leftDumps(const QString& dumpDir) {
    return QDir(dumpDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
}

} // namespace

struct OrraStartupPrivate {
    OrraStartupPrivate(OrraStartup::WindowFactory windowFactory, OrraStartup::BugReportRunner bugReportRunner)
        : createWindow(std::move(windowFactory)), runBugReport(std::move(bugReportRunner)) {}

    OrraStartup::WindowFactory createWindow;
    OrraStartup::BugReportRunner runBugReport;
    OrraStartup::FileHandler openFiles;
    // Named on the command line: for this window, or for the running instance's.
    QStringList files;

    std::unique_ptr<StreamTee> coutTee;
    std::unique_ptr<StreamTee> cerrTee;
    std::unique_ptr<IPCApp> app;
    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<OrraSentry> sentry;
    std::unique_ptr<QNetworkAccessManager> networkAccessManager;
    std::unique_ptr<OrraWebClient> webClient;
    std::unique_ptr<OrraDeployment> deployment;
    QPointer<SslThread> warmUp;
    std::unique_ptr<QWidget> window;

    QString dumpDirectory() const;
    void installCrashHandler();
    void applyOneShotOptions(const QStringList& arguments);
    // True to go on as the master; false with the exit code of a process that ends here.
    bool decideInstance(int* exitCode);
    void checkForCrash();
    void tearDown();
};

QString OrraStartupPrivate::dumpDirectory() const {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/dumps");
}

void OrraStartupPrivate::installCrashHandler() {
    // Dumps hold what the program had in memory, the owner's e-mail address and printer ids among it.
    const QString dumps = dumpDirectory();
    OrraPrivateFolder::make(QFileInfo(dumps).path());
    OrraPrivateFolder::make(dumps);
    OrraCrashHandler::install(dumps);
}

// Texts of the start-up are looked up under "QObject", where the catalogue keeps texts that no class owns.
void OrraStartupPrivate::applyOneShotOptions(const QStringList& arguments) {
    if (arguments.contains(QStringLiteral("--updated")))
        OrraMessageBox::information(
            nullptr, QGuiApplication::applicationDisplayName(),
            QCoreApplication::translate("QObject", "The Vantix software has been updated correctly."));

    if (arguments.contains(QString::fromLatin1(kSetupBridgeOption))) {
        qDebug() << "Setting up bridge mode as requested by command line.";
        {
            OrraSettings settings;
            settings.setUsbBridge(true);
        }
        setRunAtSignIn(true);
    }
}

bool OrraStartupPrivate::decideInstance(int* exitCode) {
    if (app->isMaster())
        return true;

    qDebug() << "Second instance; raising master.";
    // Written now, so the master's log shows this process even if the master never answers.
    OrraLogging::flushPreLog();
    if (app->raiseMaster(IPCApp::RaiseTimeoutMs, files)) {
        qDebug() << "Master raised; exiting";
        qDebug() << "Exiting";
        OrraLogging::flushPreLog();
        *exitCode = 0;
        return false;
    }

    qDebug() << "Master not responsive; trying to become master";
    app->becomeMaster();
    if (app->isMaster())
        return true;
    qDebug() << "Cannot become master. Exiting";
    // Appended although no master owns the file: otherwise nothing would tell why the program did not start.
    OrraLogging::flushPreLog();
    *exitCode = -1;
    return false;
}

void OrraStartupPrivate::checkForCrash() {
    const QFileInfoList dumps = leftDumps(dumpDirectory());
    if (dumps.isEmpty())
        return;
    const QMessageBox::StandardButton answer = OrraMessageBox::question(
        window.get(), window->windowTitle(),
        QCoreApplication::translate("QObject", "It seems the application has crashed last time you used it.\n"
                                               "Do you want to submit a bug report?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        // The dialog decides what happens to the dumps: it attaches them or leaves them.
        if (runBugReport)
            runBugReport(window.get(), *deployment);
        return;
    }
    for (const QFileInfo& dump : dumps)
        QFile::remove(dump.filePath());
}

void OrraStartupPrivate::tearDown() {
    window.reset();
    webClient.reset();
    networkAccessManager.reset();
    sentry.reset();
    translator.reset();
    if (warmUp) {
        // Its request may still wait for a slow name server; it must not outlive the application. Once
        // the event loop is gone, its own deletion would never come.
        if (warmUp->isRunning()) {
            warmUp->quit();
            warmUp->wait(kWarmUpStopWaitMs);
        }
        if (!warmUp->isRunning())
            delete warmUp.data();
    }
    app.reset();
    cerrTee.reset();
    coutTee.reset();
}

OrraStartup::OrraStartup(WindowFactory createWindow, BugReportRunner runBugReport)
    : d(new OrraStartupPrivate(std::move(createWindow), std::move(runBugReport))) {}

OrraStartup::~OrraStartup() {
    d->tearDown();
}

void OrraStartup::setFileHandler(FileHandler openFiles) {
    d->openFiles = std::move(openFiles);
}

int OrraStartup::run(int& argc, char** argv) {
    if (printedInformation(argc, argv))
        return 0;
    const OrraArguments given = OrraArguments::read(argc, argv);
    if (!given.unknownOption().isEmpty()) {
        std::fprintf(stderr, "%s: unknown option \"%s\"\n", programName(argv),
                     given.unknownOption().toLocal8Bit().constData());
        std::fprintf(stderr, kUsage, programName(argv));
        return UsageExitCode;
    }
    d->files = given.files();
    OrraLogging::captureEarly();
    d->coutTee = std::make_unique<StreamTee>(std::cout, OrraStreamSink::standardOutput());
    d->cerrTee = std::make_unique<StreamTee>(std::cerr, OrraStreamSink::standardError());
    qDebug() << "Started";

    if (rawArgumentsHold(argc, argv, kSetupBridgeOption))
        QThread::msleep(static_cast<unsigned long>(setupBridgeSleepMs()));

    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // Named first: the log's place follows the name, and Qt may end the process while it makes the
    // application object (no display), writing the early log on its way out.
    QCoreApplication::setApplicationName(QString::fromLatin1(ApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(ApplicationVersion));
    // Ties the windows to the installed desktop entry, so that the desktop shows its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("vantixtool"));
    d->app = std::make_unique<IPCApp>(argc, argv, QString::fromLatin1(ApplicationName));
    // The application name stays the instance id and names the data folder; owners read this one.
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(DisplayName));

    d->installCrashHandler();
    OrraLogging::applyLogFilter();
    logBanner();

    const QStringList arguments = QCoreApplication::arguments();
    d->applyOneShotOptions(arguments);

    int endedCode = 0;
    if (!d->decideInstance(&endedCode)) {
        d->tearDown();
        return endedCode;
    }

    qDebug() << "Master instance; rotating logs.";
    OrraLogging::rotateLogs();
    OrraLogging::switchToLogFile();

    d->translator = OrraResources::install();
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(kLogo)));
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    d->sentry = std::make_unique<OrraSentry>();

    d->deployment = std::make_unique<OrraDeployment>(OrraDeployment::fromArguments(arguments));
    const OrraDeployment& deployment = *d->deployment;
    deployment.trustDevelopmentAuthority();
    d->networkAccessManager = std::make_unique<QNetworkAccessManager>();
    d->webClient =
        std::make_unique<OrraWebClient>(deployment.webServiceUrl(), deployment.clientId(), deployment.clientSecret(),
                                        deployment.identifierKey(), d->networkAccessManager.get());

    SslThread* warmUp = loadSslAsync(deployment.companyUrl());
    d->warmUp = warmUp;

    const bool install = arguments.contains(QStringLiteral("--install"));
    d->window.reset(d->createWindow ? d->createWindow(d->webClient.get(), deployment, install, warmUp) : nullptr);
    if (!d->window) {
        qCritical() << "No window to show. Exiting";
        d->tearDown();
        return -1;
    }

    warmUp->start(QThread::InheritPriority);
    moveToRequestedPosition(d->window.get(), arguments);
    showWindow(d->window.get(), arguments);

    QWidget* window = d->window.get();
    QObject::connect(d->app.get(), &IPCApp::raise, window, [window] {
        window->showNormal();
        window->raise();
        window->activateWindow();
    });
    if (d->openFiles) {
        const FileHandler openFiles = d->openFiles;
        // Queued: the handler may open a box, whose event loop must not run inside the channel's read of the
        // message, where the client that sent it can go away.
        QObject::connect(
            d->app.get(), &IPCApp::filesHanded, window,
            [window, openFiles](const QStringList& paths) { openFiles(window, paths); }, Qt::QueuedConnection);
        // Once the event loop runs: the print's questions are the window's, after any start-up box.
        if (!d->files.isEmpty())
            QTimer::singleShot(0, window, [window, openFiles, files = d->files] { openFiles(window, files); });
    }

    d->checkForCrash();

    const int exitCode = QCoreApplication::exec();
    qDebug() << "Exiting";
    d->tearDown();
    return exitCode;
}
