// The program's start-up run as real processes through the harness, with a home of its own per test.
// Covered: log banner, second instance, window placement and showing, TLS warm-up, the crash check,
// crash dumps and printer logging.
#include "cloud/OrraDeployment.h"
#include "shell/OrraBuildInfo.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// This one limit, 20 s, serves every wait on a harness: start, writes, output lines and exit.
constexpr int kWaitMs = 20000;

// The "\\n" is a backslash and an n, not a line break, because the log line shows the quoted text
// with its line break escaped.
const QString kQuestionText =
    QStringLiteral("It seems the application has crashed last time you used it.\\nDo you want to submit a bug report?");

// One start-up harness process and what it printed.
class Harness {
public:
    Harness(const QStringList& arguments, const QProcessEnvironment& environment) {
        m_process.setProcessEnvironment(environment);
        // Standard error is kept apart, so lines() sees only the harness's own replies.
        // logPathThatIsNoRegularFile reads standard error separately.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(STARTUP_HARNESS), arguments);
        // Kept: once the process has ended, QProcess no longer knows it.
        if (m_process.waitForStarted(kWaitMs))
            m_pid = m_process.processId();
    }

    // Killing a process that is still running keeps a failed test from leaving it behind. Waiting
    // for it keeps QProcess from being destroyed while its child is still running.
    ~Harness() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    QStringList lines() {
        // readAllStandardOutput drains what it returns, so output piles up in m_output and each
        // call splits all of it again. Counts therefore start from the first line ever printed.
        m_output += m_process.readAllStandardOutput();
        return QString::fromLocal8Bit(m_output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The count-th line (1 = the first) that starts with prefix; empty when none came in time.
    QString waitForLine(const QString& prefix, int count = 1, int timeoutMs = kWaitMs) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            int seen = 0;
            // Each round rescans every line from the start, so count means the count-th matching
            // line over the whole run.
            for (const QString& line : lines()) {
                if (line.startsWith(prefix) && ++seen == count)
                    return line;
            }
            if (clock.elapsed() >= timeoutMs || m_process.state() == QProcess::NotRunning)
                return QString();
            // The 100 ms cap means the timeout and the process's end are checked at least that
            // often, even when no output arrives.
            m_process.waitForReadyRead(100);
        }
    }

    // This matches a whole line exactly, not a prefix.
    bool has(const QString& line) { return lines().contains(line); }

    void send(const QString& command) {
        m_process.write(command.toLocal8Bit() + '\n');
        // Blocks until the command has gone to the process, so that a following wait is for its
        // reply.
        m_process.waitForBytesWritten(kWaitMs);
    }

    // The window's state as the harness sees it now.
    QString report() {
        // Earlier reports are counted first so that the wait picks the reply to this request. With
        // two earlier "window " lines, before is 2 and the third such line is taken.
        const int before = lines().filter(QRegularExpression(QStringLiteral("^window "))).size();
        send(QStringLiteral("report"));
        return waitForLine(QStringLiteral("window "), before + 1);
    }

    bool quit(int code) {
        // The harness echoes the code as "exit <code>" and uses it as its exit code; quit(3) leads
        // to exitCode 3. The return value is false if the process did not end in time.
        send(QStringLiteral("quit %1").arg(code));
        return m_process.waitForFinished(kWaitMs);
    }

    QProcess& process() { return m_process; }
    qint64 pid() const { return m_pid; }

private:
    QProcess m_process;
    QByteArray m_output;
    qint64 m_pid = 0;
};

struct WindowReport {
    // valid stays false when the line does not have the report format, including the empty string
    // that waitForLine returns on a timeout.
    bool valid = false;
    int x = 0;
    int y = 0;
    bool visible = false;
    bool minimized = false;
    bool icon = false;
    QString title;
};

WindowReport parseReport(const QString& line) {
    // x and y may be negative, each flag is one digit, and the title is the rest of the line. For
    // example, "window x=40 y=30 visible=1 minimized=0 icon=1 title=Harness main window" gives
    // (40, 30), visible, not minimised, with an icon.
    static const QRegularExpression format(
        QStringLiteral("^window x=(-?\\d+) y=(-?\\d+) visible=(\\d) minimized=(\\d) icon=(\\d) title=(.*)$"));
    const QRegularExpressionMatch match = format.match(line);
    WindowReport report;
    if (!match.hasMatch())
        return report;
    report.valid = true;
    report.x = match.captured(1).toInt();
    report.y = match.captured(2).toInt();
    report.visible = match.captured(3) == QLatin1String("1");
    report.minimized = match.captured(4) == QLatin1String("1");
    report.icon = match.captured(5) == QLatin1String("1");
    report.title = match.captured(6);
    return report;
}

// Permission bits, owner and kind of path itself (a link is not followed); -1 as mode when it is missing.
struct Node {
    int mode = -1;
    uid_t owner = 0;
    bool link = false;
    bool dir = false;
};

Node nodeAt(const QString& path) {
    Node node;
    struct stat st;
    // lstat reports a symbolic link itself rather than its target. On failure, mode stays -1.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return node;
    // The mask 07777 keeps the permission bits together with setuid, setgid and sticky, and drops
    // the file type.
    node.mode = int(st.st_mode & 07777);
    node.owner = st.st_uid;
    node.link = S_ISLNK(st.st_mode);
    node.dir = S_ISDIR(st.st_mode);
    return node;
}

// Entries under dir, relative, directories with a trailing slash, links as "name -> target".
QStringList listTree(const QString& dir) {
    QStringList entries;
    // Hidden and System bring in dot files, sockets and FIFOs, so any leftover entry shows up in
    // the listing.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QString name = QDir(dir).relativeFilePath(info.filePath());
        // The link test comes before the directory test, so a link to a directory is listed as a
        // link. The " -> target" form is what crashCheck's expand builds.
        if (info.isSymLink())
            name += QStringLiteral(" -> ") + info.symLinkTarget();
        else if (info.isDir())
            name += QLatin1Char('/');
        entries << name;
    }
    // Sorting makes the list independent of the order in which entries are walked.
    entries.sort();
    return entries;
}

QDateTime stampOf(const QString& line) {
    // The first 23 characters are the stamp in this format. A line without one gives an invalid
    // QDateTime.
    return QDateTime::fromString(line.left(23), QStringLiteral("yyyy.MM.dd hh:mm:ss:zzz"));
}

} // namespace

class tst_OrraStartup : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void masterLogsBannerAndReturnsEventLoopCode();
    void secondInstanceSetsUpBridgeRaisesMasterAndLeavesItsLines();
    void positionArguments_data();
    void positionArguments();
    void showing_data();
    void showing();
    void warmUpReachesOnlyTheMainWindow_data();
    void warmUpReachesOnlyTheMainWindow();
    void crashCheck_data();
    void crashCheck();
    void crashAfterStartUpIsOfferedAtNextStart();
    void sentryLogsPrinterOnSimulatedBus();
    void sharedRuntimeFolderTakenByAnotherUser_data();
    void sharedRuntimeFolderTakenByAnotherUser();
    void masterThatDoesNotAnswer_data();
    void masterThatDoesNotAnswer();
    void startUpThatQtEndsLeavesItsLog();
    void logPathThatIsNoRegularFile_data();
    void logPathThatIsNoRegularFile();
    void privateFilesAreOwnerOnly_data();
    void privateFilesAreOwnerOnly();

private:
    // This must agree with XDG_DATA_HOME in environment(), which points the program at
    // <home>/data.
    QString appData() const { return m_home->filePath(QStringLiteral("data/Vantix printer tool")); }
    QString logFile() const { return appData() + QStringLiteral("/log/OrraConfig.log"); }
    QString dumpDir() const { return appData() + QStringLiteral("/dumps"); }
    QStringList logLines() const;
    // The log lines without their time stamps: "<category> <Level>: <text>".
    QStringList logMessages() const;
    QProcessEnvironment environment(const QString& answers = QString()) const;

    // A fresh home is made for each test in init and deleted in cleanup, together with all that
    // the processes wrote into it.
    std::unique_ptr<QTemporaryDir> m_home;
};

void tst_OrraStartup::init() {
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    for (const char* dir : {"data", "config", "cache", "tmp"})
        QVERIFY(QDir().mkpath(m_home->filePath(QLatin1String(dir))));
    const QString runtime = m_home->filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    // QStandardPaths checks the runtime directory's permissions, so it is made owner-only.
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void tst_OrraStartup::cleanup() {
    m_home.reset();
}

QProcessEnvironment tst_OrraStartup::environment(const QString& answers) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These variables change how the harness behaves. They are removed so that neither the outer
    // shell nor an earlier setting reaches a test; the tests that need one add it back.
    for (const char* name : {"VANTIX_SETUP_BRIDGE_SLEEP_MS", "STARTUP_HARNESS_KEEP_RUNNING", "KORVO_SIM_PRINTERS",
                             "VANTIX_BRIDGE_HOST", "VANTIX_BRIDGE_PORT", "VANTIX_CA_FILE"})
        environment.remove(QLatin1String(name));
    // The offscreen platform lets windows be created, shown and reported without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), m_home->path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home->filePath(QStringLiteral("cache")));
    // The single-instance channel lives in the runtime directory: each test gets its own, so that no
    // other run of the program on this machine can answer.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home->filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("TMPDIR"), m_home->filePath(QStringLiteral("tmp")));
    // Every box is answered: an unexpected one must not wait for a click that never comes.
    environment.insert(QStringLiteral("VANTIX_TEST_MESSAGEBOX_ANSWERS"), answers);
    // "--devws" warms TLS up against the store: a closed local port, so no test needs the network.
    environment.insert(QStringLiteral("VANTIX_STORE_URL"), QStringLiteral("https://127.0.0.1:1"));
    return environment;
}

QStringList tst_OrraStartup::logLines() const {
    QFile file(logFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A missing log gives an empty list rather than a failure, and callers check for that.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList tst_OrraStartup::logMessages() const {
    QStringList messages;
    for (const QString& line : logLines())
        messages << line.mid(26);
    return messages;
}

void tst_OrraStartup::masterLogsBannerAndReturnsEventLoopCode() {
    // --updated brings up the update notice, and "--pos=abc" must be logged among the arguments
    // without harming start-up.
    const QStringList arguments{QStringLiteral("--devws"), QStringLiteral("--updated"), QStringLiteral("--pos=abc")};
    // One answer, "ok", is scripted for the one box expected here, the update notice.
    Harness harness(arguments, environment(QStringLiteral("ok")));
    QVERIFY(!harness.waitForLine(QStringLiteral("ready")).isEmpty());
    // --devws selects the development deployment, whose bridge URL the harness echoes back.
    QCOMPARE(harness.waitForLine(QStringLiteral("window-created")),
             QStringLiteral("window-created install=0 bridge=") +
                 OrraDeployment(OrraDeployment::Development).bridgeUrl().toString());
    QVERIFY(!harness.waitForLine(QStringLiteral("ssl-initialized")).isEmpty());
    // The harness writes this text to std::cout, and it must turn up in the log under the "cout"
    // category.
    harness.send(QStringLiteral("cout hello from cout"));
    // The pid is read before quitting, for comparison with the banner's Pid line.
    const qint64 pid = harness.pid();
    QVERIFY(harness.quit(3));
    QCOMPARE(harness.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(harness.process().exitCode(), 3);
    QVERIFY(harness.has(QStringLiteral("exit 3")));

    const QString commit = OrraBuildInfo::commitId();
    // The commit id is either seven hex digits or "unknown".
    QVERIFY2(QRegularExpression(QStringLiteral("^([0-9a-f]{7}|unknown)$")).match(commit).hasMatch(),
             qPrintable(commit));
    // The banner lists the program path and then each argument, each in double quotes, joined by
    // ", " inside parentheses.
    QStringList quotedArguments{QLatin1Char('"') + QStringLiteral(STARTUP_HARNESS) + QLatin1Char('"')};
    for (const QString& argument : arguments)
        quotedArguments << QLatin1Char('"') + argument + QLatin1Char('"');
    const QString system = QSysInfo::prettyProductName() + QLatin1Char('(') + QSysInfo::productType() +
                           QLatin1Char(' ') + QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion() +
                           QLatin1Char(')');

    const QStringList messages = logMessages();
    QVERIFY2(!messages.isEmpty(), qPrintable(logFile()));
    QCOMPARE(messages.first(), QStringLiteral("default Debug: Started"));
    const QStringList banner{
        QStringLiteral("default Debug: Application: \"Vantix printer tool\" \"1.5.0\""),
        QStringLiteral("default Debug: Commit version: \"%1\"").arg(commit),
        QStringLiteral("default Debug: Executable: \"%1\"")
            .arg(QFileInfo(QStringLiteral(STARTUP_HARNESS)).canonicalFilePath()),
        QStringLiteral("default Debug: Arguments: (%1)").arg(quotedArguments.join(QStringLiteral(", "))),
        QStringLiteral("default Debug: Pid: %1").arg(pid),
        QStringLiteral("default Debug: Operating system: \"%1\"").arg(system),
        QStringLiteral("default Debug: CPU: \"%1\"").arg(QSysInfo::currentCpuArchitecture()),
    };
    const int bannerStart = messages.indexOf(banner.first());
    // The banner must come strictly after "Started", which is checked to be the first message.
    QVERIFY2(bannerStart > 0, qPrintable(messages.join(QLatin1Char('\n'))));
    // The banner's lines must be consecutive.
    QCOMPARE(messages.mid(bannerStart, banner.size()), banner);

    // After the banner, in this order: the update box, the instance decision, the warm-up.
    const QStringList later{
        QStringLiteral("default Debug: Scripted message box: \"Vantix Printer Tool\" "
                       "\"The Vantix software has been updated correctly.\" -> ok"),
        QStringLiteral("default Debug: Master instance; rotating logs."),
        QStringLiteral("default Debug: Initializing SSL"),
        QStringLiteral("default Debug: SSL initialized"),
        QStringLiteral("cout Debug: \"hello from cout\""),
        QStringLiteral("default Debug: Exiting"),
    };
    int at = bannerStart + banner.size();
    // Each message is searched for from just after the previous one. The order must hold, but
    // other lines may lie in between.
    for (const QString& message : later) {
        const int found = messages.indexOf(message, at);
        QVERIFY2(found >= at, qPrintable(message));
        at = found + 1;
    }
    // Only the update notice is asked. With an empty dump folder there is no crash question.
    QCOMPARE(messages.filter(QStringLiteral("Scripted message box:")).size(), 1);
    QVERIFY(listTree(dumpDir()).isEmpty());
    // A run with no crash leaves the dump folder in place and empty.
    QVERIFY(QFileInfo(dumpDir()).isDir());
}

void tst_OrraStartup::secondInstanceSetsUpBridgeRaisesMasterAndLeavesItsLines() {
    QProcessEnvironment masterEnvironment = environment();
    // --silent starts the master minimised, so raising it can later be seen in the report.
    Harness master({QStringLiteral("--devws"), QStringLiteral("--silent")}, masterEnvironment);
    QVERIFY(!master.waitForLine(QStringLiteral("ready")).isEmpty());
    const WindowReport before = parseReport(master.report());
    QVERIFY(before.valid);
    QVERIFY(before.minimized);

    const int sleepMs = 400;
    QProcessEnvironment secondEnvironment = environment();
    // The pause is checked below through the time stamps in the log.
    secondEnvironment.insert(QStringLiteral("VANTIX_SETUP_BRIDGE_SLEEP_MS"), QString::number(sleepMs));
    Harness second({QStringLiteral("--devws"), QStringLiteral("--setup-bridge")}, secondEnvironment);
    // A second instance ends by itself once it has passed its work to the master.
    QVERIFY(second.process().waitForFinished(kWaitMs));
    QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process().exitCode(), 0);
    // Nothing past the instance decision exists in a second instance.
    QCOMPARE(second.lines(), QStringList{QStringLiteral("exit 0")});
    const qint64 secondPid = second.pid();
    QVERIFY(secondPid > 0);

    const WindowReport after = parseReport(master.report());
    QVERIFY(after.valid);
    // Being raised leaves the master visible and no longer minimised.
    QVERIFY(after.visible);
    QVERIFY(!after.minimized);

    QSettings settings(m_home->filePath(QStringLiteral("config/Halcyra/Vantix.conf")), QSettings::IniFormat);
    // usb_bridge being true shows that --setup-bridge was carried out.
    QCOMPARE(settings.value(QStringLiteral("usb_bridge")).toBool(), true);
    QFile autostart(m_home->filePath(QStringLiteral("config/autostart/ZudoDod.desktop")));
    QVERIFY(autostart.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(autostart.readAll());
    // The autostart entry must start the canonical executable path with --silent.
    QVERIFY2(
        entry.contains(
            QStringLiteral("Exec=\"%1\" --silent").arg(QFileInfo(QStringLiteral(STARTUP_HARNESS)).canonicalFilePath())),
        qPrintable(entry));

    QVERIFY(master.quit(0));
    QCOMPARE(master.process().exitCode(), 0);

    // The second instance's lines are in the master's log, each with the time it was logged.
    const QStringList lines = logLines();
    // Returns the first index at or after from whose line ends with text, or -1 if there is none.
    const auto find = [&lines](const QString& text, int from) {
        for (int i = from; i < lines.size(); ++i) {
            if (lines.at(i).endsWith(text))
                return i;
        }
        return -1;
    };
    const int pidLine = find(QStringLiteral(" Debug: Pid: %1").arg(secondPid), 0);
    // In the banner, Started comes five lines before Pid, so pidLine must be at least 5 for
    // pidLine - 5 to be a valid index.
    QVERIFY2(pidLine >= 5, qPrintable(lines.join(QLatin1Char('\n'))));
    // The Arguments line sits right before Pid.
    QVERIFY(lines.at(pidLine - 1).contains(QStringLiteral("--setup-bridge")));
    const int started = find(QStringLiteral(" Debug: Started"), pidLine - 5);
    QCOMPARE(started, pidLine - 5);
    QVERIFY(lines.at(started + 1).contains(QStringLiteral(" Debug: Application: ")));
    // The relaunch pause lies between the first line and the application object.
    QVERIFY(stampOf(lines.at(started)).msecsTo(stampOf(lines.at(started + 1))) >= sleepMs);

    int at = pidLine;
    // Each text must come strictly after the previous one, starting from the second instance's Pid
    // line.
    for (const QString& text : {QStringLiteral("Setting up bridge mode as requested by command line."),
                                QStringLiteral("Second instance; raising master."),
                                QStringLiteral("Master raised; exiting"), QStringLiteral("Exiting")}) {
        const int found = find(QStringLiteral(" Debug: ") + text, at);
        QVERIFY2(found > at, qPrintable(text));
        at = found;
    }
}

void tst_OrraStartup::positionArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QPoint>("position");

    // The harness window starts at (40, 30).
    QTest::newRow("positive") << QStringList{QStringLiteral("--pos=10x20")} << QPoint(10, 20);
    QTest::newRow("negative") << QStringList{QStringLiteral("--pos=-5x-7")} << QPoint(-5, -7);
    // An argument that does not parse leaves the harness's starting position.
    QTest::newRow("not a position") << QStringList{QStringLiteral("--pos=abc")} << QPoint(40, 30);
    QTest::newRow("last one wins") << QStringList{QStringLiteral("--pos=1x2"), QStringLiteral("--pos=3x4")}
                                   << QPoint(3, 4);
    // A later bad value is ignored, and the earlier good one is kept.
    QTest::newRow("a later bad one changes nothing")
        << QStringList{QStringLiteral("--pos=1x2"), QStringLiteral("--pos=x9")} << QPoint(1, 2);
    // Only the start of the value has to match; text after the numbers is ignored.
    QTest::newRow("trailing text after a match") << QStringList{QStringLiteral("--pos=7x8px")} << QPoint(7, 8);
    QTest::newRow("must begin the argument") << QStringList{QStringLiteral("x--pos=7x8")} << QPoint(40, 30);
    // A number beyond int is rejected as a whole, leaving the starting position.
    QTest::newRow("beyond int") << QStringList{QStringLiteral("--pos=99999999999x5")} << QPoint(40, 30);
}

void tst_OrraStartup::positionArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QPoint, position);

    // --devws is put in front of every row's arguments.
    Harness harness(QStringList{QStringLiteral("--devws")} + arguments, environment());
    QVERIFY(!harness.waitForLine(QStringLiteral("ready")).isEmpty());
    const WindowReport report = parseReport(harness.report());
    QVERIFY(report.valid);
    QCOMPARE(QPoint(report.x, report.y), position);
    QVERIFY(report.visible);
    QVERIFY(harness.quit(0));
}

void tst_OrraStartup::showing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("keepRunning");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<QString>("title");

    const QString main = QStringLiteral("Harness main window");
    QTest::newRow("normal") << QStringList{} << false << true << false << main;
    QTest::newRow("silent: minimised") << QStringList{QStringLiteral("--silent")} << false << true << true << main;
    // Only when the harness is told to keep running with its window closed does --silent hide the
    // window instead of minimising it.
    QTest::newRow("silent, window may close: hidden")
        << QStringList{QStringLiteral("--silent")} << true << false << false << main;
    QTest::newRow("not silent, window may close") << QStringList{} << true << true << false << main;
    // --install shows the setup wizard's window, told apart here by its title.
    QTest::newRow("setup wizard") << QStringList{QStringLiteral("--install")} << false << true << false
                                  << QStringLiteral("Harness setup window");
    QTest::newRow("setup wizard, silent") << QStringList{QStringLiteral("--install"), QStringLiteral("--silent")}
                                          << false << true << true << QStringLiteral("Harness setup window");
}

void tst_OrraStartup::showing() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, keepRunning);
    QFETCH(bool, visible);
    QFETCH(bool, minimized);
    QFETCH(QString, title);

    QProcessEnvironment env = environment();
    if (keepRunning)
        env.insert(QStringLiteral("STARTUP_HARNESS_KEEP_RUNNING"), QStringLiteral("1"));
    Harness harness(QStringList{QStringLiteral("--devws")} + arguments, env);
    QVERIFY(!harness.waitForLine(QStringLiteral("ready")).isEmpty());
    const WindowReport report = parseReport(harness.report());
    QVERIFY(report.valid);
    QCOMPARE(report.title, title);
    QCOMPARE(report.visible, visible);
    QCOMPARE(report.minimized, minimized);
    QVERIFY2(report.icon, "the window icon comes from the program's resources");
    QVERIFY(harness.quit(0));
}

void tst_OrraStartup::warmUpReachesOnlyTheMainWindow_data() {
    QTest::addColumn<bool>("install");
    QTest::newRow("main window") << false;
    QTest::newRow("setup wizard") << true;
}

void tst_OrraStartup::warmUpReachesOnlyTheMainWindow() {
    QFETCH(bool, install);

    QStringList arguments{QStringLiteral("--devws")};
    if (install)
        arguments << QStringLiteral("--install");
    Harness harness(arguments, environment());
    QVERIFY(!harness.waitForLine(QStringLiteral("ready")).isEmpty());
    // install=0 or install=1 shows which window the harness built.
    QCOMPARE(harness.waitForLine(QStringLiteral("window-created"))
                 .startsWith(QStringLiteral("window-created install=%1 ").arg(int(install))),
             true);

    // The warm-up runs in both cases; wait until it has finished.
    QElapsedTimer clock;
    clock.start();
    int flushes = 0;
    // Each round asks the process to write out its log and waits for the reply to this request:
    // ++flushes picks the next "flushed" line, as report() does.
    while (!logMessages().contains(QStringLiteral("default Debug: SSL initialized"))) {
        QVERIFY2(clock.elapsed() < kWaitMs, "the warm-up thread did not finish");
        harness.send(QStringLiteral("flushlog"));
        QVERIFY(!harness.waitForLine(QStringLiteral("flushed"), ++flushes).isEmpty());
        QTest::qWait(50);
    }
    // The queued call to the window, if any, comes right after the thread's end; the round trip of a
    // report lets it through first.
    QVERIFY(parseReport(harness.report()).valid);
    // Only the main window receives the warm-up's result and prints ssl-initialized; the setup
    // wizard does not.
    QCOMPARE(harness.has(QStringLiteral("ssl-initialized")), !install);
    QVERIFY(harness.quit(0));
    // Whatever the window, the warm-up starts exactly once.
    QCOMPARE(logMessages().count(QStringLiteral("default Debug: Initializing SSL")), 1);
}

void tst_OrraStartup::crashCheck_data() {
    QTest::addColumn<QStringList>("entries"); // "name" a file, "name/" a directory, "name@" a link
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QStringList>("remaining");

    // With no dump, no question is asked.
    QTest::newRow("empty") << QStringList{} << QString() << false << QStringList{};
    QTest::newRow("a dump, answer no") << QStringList{QStringLiteral("1f2e3d4c.dmp")} << QStringLiteral("no") << true
                                       << QStringList{};
    // Only files at the top level of the dump folder go; a subfolder and what it holds are left.
    QTest::newRow("files and a directory, answer no: only the files go")
        << QStringList{QStringLiteral("a.dmp"), QStringLiteral("notes.txt"), QStringLiteral("old/b.dmp")}
        << QStringLiteral("no") << true << QStringList{QStringLiteral("old/"), QStringLiteral("old/b.dmp")};
    // Folders alone do not count as a crash.
    QTest::newRow("only directories: no question")
        << QStringList{QStringLiteral("old/b.dmp"), QStringLiteral("older/")} << QStringLiteral("no") << false
        << QStringList{QStringLiteral("old/"), QStringLiteral("old/b.dmp"), QStringLiteral("older/")};
    // A link alone is not asked about, and the link itself is left in place.
    QTest::newRow("only a link: no question") << QStringList{QStringLiteral("elsewhere.dmp@")} << QStringLiteral("no")
                                              << false << QStringList{QStringLiteral("elsewhere.dmp@")};
    // With no scripted answer left, the program takes no, and the dump is removed.
    QTest::newRow("a dump, no answer left: the cautious no")
        << QStringList{QStringLiteral("1f2e3d4c.dmp")} << QString() << true << QStringList{};
    // On yes, the dump is kept for the bug report, which the harness announces with its parent
    // window.
    QTest::newRow("a dump, answer yes: left to the report")
        << QStringList{QStringLiteral("1f2e3d4c.dmp")} << QStringLiteral("yes") << true
        << QStringList{QStringLiteral("1f2e3d4c.dmp")};
}

void tst_OrraStartup::crashCheck() {
    QFETCH(QStringList, entries);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(QStringList, remaining);

    // Links point at a file outside the directory, which must survive whatever happens to the link.
    const QString outside = m_home->filePath(QStringLiteral("outside.dmp"));
    QFile outsideFile(outside);
    QVERIFY(outsideFile.open(QIODevice::WriteOnly));
    outsideFile.write("MDMP");
    // The text written here is only content for the files that stand in as dumps.
    outsideFile.close();

    const QDir dumps(dumpDir());
    QVERIFY(QDir().mkpath(dumps.path()));
    // This turns "name@" into the "name -> target" form that listTree gives, so expected and
    // actual lists match.
    const auto expand = [&](const QStringList& names) {
        QStringList expanded;
        for (QString name : names) {
            if (name.endsWith(QLatin1Char('@')))
                name = name.chopped(1) + QStringLiteral(" -> ") + outside;
            expanded << name;
        }
        expanded.sort();
        return expanded;
    };
    for (const QString& entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(dumps.mkpath(entry));
        } else if (entry.endsWith(QLatin1Char('@'))) {
            QVERIFY(QFile::link(outside, dumps.filePath(entry.chopped(1))));
        } else {
            // For a top-level file such as "a.dmp", the path is "." and mkpath succeeds on the
            // existing folder; for "old/b.dmp" it creates "old".
            QVERIFY(dumps.mkpath(QFileInfo(entry).path()));
            QFile file(dumps.filePath(entry));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("MDMP");
        }
    }
    // The row's answer is the only scripted one, so any second box would get no answer.
    Harness harness({QStringLiteral("--devws")}, environment(answer));
    QVERIFY(!harness.waitForLine(QStringLiteral("ready")).isEmpty());
    QVERIFY(harness.quit(0));
    QCOMPARE(harness.process().exitCode(), 0);

    const QString question = QStringLiteral("default Debug: Scripted message box: \"Harness main window\" \"%1\" -> %2")
                                 .arg(kQuestionText, answer.isEmpty() ? QStringLiteral("no") : answer);
    const QStringList scripted = logMessages().filter(QStringLiteral("Scripted message box:"));
    QCOMPARE(scripted, asked ? QStringList{question} : QStringList{});
    // The bug report opens only when the question was asked and answered yes.
    QCOMPARE(harness.has(QStringLiteral("bug-report parent=Harness main window")),
             asked && answer == QLatin1String("yes"));
    QCOMPARE(listTree(dumps.path()), expand(remaining));
    QVERIFY(QFileInfo::exists(outside));
}

void tst_OrraStartup::crashAfterStartUpIsOfferedAtNextStart() {
    {
        // The scope ends this harness before the next one starts.
        Harness crashing({QStringLiteral("--devws")}, environment());
        QVERIFY(!crashing.waitForLine(QStringLiteral("ready")).isEmpty());
        crashing.send(QStringLiteral("crash"));
        QVERIFY(crashing.process().waitForFinished(kWaitMs));
        // The "crash" command makes the process end abnormally, which QProcess reports as
        // CrashExit.
        QCOMPARE(crashing.process().exitStatus(), QProcess::CrashExit);
    }
    const QStringList dumps = listTree(dumpDir());
    QCOMPARE(dumps.size(), 1);
    // The one dump left behind is named as a UUID with ".dmp".
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.dmp$"))
                 .match(dumps.first())
                 .hasMatch(),
             qPrintable(dumps.first()));

    Harness next({QStringLiteral("--devws")}, environment(QStringLiteral("no")));
    QVERIFY(!next.waitForLine(QStringLiteral("ready")).isEmpty());
    QVERIFY(next.quit(0));
    // The next start asks about the crash once, and the answer no removes the dump.
    QCOMPARE(logMessages().filter(QStringLiteral("Scripted message box:")).size(), 1);
    QVERIFY(listTree(dumpDir()).isEmpty());
}

void tst_OrraStartup::sentryLogsPrinterOnSimulatedBus() {
    Harness harness({QStringLiteral("--devws")}, environment());
    QVERIFY(!harness.waitForLine(QStringLiteral("ready")).isEmpty());
    // The harness plugs a printer on port 3 and pushes its status, then reports what the program's
    // device saw.
    harness.send(QStringLiteral("plug 3"));
    QVERIFY(!harness.waitForLine(QStringLiteral("printer 3 active")).isEmpty());
    harness.send(QStringLiteral("status 3 BUILDING 40"));
    QVERIFY(!harness.waitForLine(QStringLiteral("printer 3 state Building")).isEmpty());
    QVERIFY(harness.quit(0));

    const QStringList messages = logMessages();
    QVERIFY2(messages.contains(QStringLiteral("default Debug: Printer state transition: Idle -> Building")),
             qPrintable(messages.join(QLatin1Char('\n'))));
    // The sentry's lines reach the log file through the default category.
    QVERIFY(messages.contains(QStringLiteral("default Debug: Print progress: 40")));
}

void tst_OrraStartup::sharedRuntimeFolderTakenByAnotherUser_data() {
    QTest::addColumn<QString>("taken"); // what is found at <temporary directory>/runtime-<user>
    QTest::addColumn<bool>("cacheUsable");

    QTest::newRow("folder of another user, open to all") << QStringLiteral("foreign folder") << true;
    QTest::newRow("link to a folder of another user") << QStringLiteral("link") << true;
    QTest::newRow("a file") << QStringLiteral("file") << true;
    QTest::newRow("a file, and no cache folder either") << QStringLiteral("file") << false;
}

void tst_OrraStartup::sharedRuntimeFolderTakenByAnotherUser() {
    QFETCH(QString, taken);
    QFETCH(bool, cacheUsable);

    const bool root = ::geteuid() == 0;
    // The link row can use "/" as another user's folder, but the folder row needs a folder it can
    // give away.
    if (taken == QLatin1String("foreign folder") && !root)
        QSKIP("only an administrator can give a folder to another user here");
    const passwd* user = ::getpwuid(::geteuid());
    QVERIFY(user);
    // TMPDIR is <home>/tmp, so this is the shared place named after the current user.
    const QString shared = m_home->filePath(QStringLiteral("tmp/runtime-")) + QFile::decodeName(user->pw_name);
    // Another user's folder: one given away (as administrator), else the root directory.
    const auto foreignFolder = [&]() -> QString {
        // The root directory stands in as a folder owned by someone else when the test is not
        // root.
        if (!root)
            return QStringLiteral("/");
        const QString dir = m_home->filePath(QStringLiteral("foreign"));
        // The folder is opened to all and given to another user id. An empty string means one of
        // these steps failed.
        if (!QDir().mkpath(dir) || ::chmod(QFile::encodeName(dir).constData(), 0777) != 0 ||
            ::chown(QFile::encodeName(dir).constData(), 65534, 65534) != 0)
            return QString();
        return dir;
    };
    if (taken == QLatin1String("foreign folder")) {
        const QString foreign = foreignFolder();
        QVERIFY(!foreign.isEmpty());
        QVERIFY(QFile::rename(foreign, shared));
    } else if (taken == QLatin1String("link")) {
        const QString foreign = foreignFolder();
        QVERIFY(!foreign.isEmpty());
        QVERIFY(QFile::link(foreign, shared));
    } else {
        QFile file(shared);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // This snapshot is compared later to show that the program changed nothing at this path.
    const Node before = nodeAt(shared);

    QProcessEnvironment env = environment();
    // Without XDG_RUNTIME_DIR the program turns to the taken place above. The checks below expect
    // it to pass that place over and use cache/vantix-runtime instead.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!cacheUsable) {
        // A plain file where the cache folder should be leaves the program nowhere else to make
        // its private folder.
        QVERIFY(QDir(m_home->filePath(QStringLiteral("cache"))).removeRecursively());
        QFile blocker(m_home->filePath(QStringLiteral("cache")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QString privateFolder = m_home->filePath(QStringLiteral("cache/vantix-runtime"));

    Harness master({QStringLiteral("--devws")}, env);
    if (!cacheUsable) {
        // Nowhere to meet other instances: the process says why in the log before it gives up.
        QVERIFY(master.process().waitForFinished(kWaitMs));
        // The harness prints exit -1, and only the low eight bits of an exit status reach the
        // parent, giving 255.
        QCOMPARE(master.process().exitCode(), 255);
        QCOMPARE(master.lines(), QStringList{QStringLiteral("exit -1")});
        const QStringList messages = logMessages();
        QVERIFY2(
            messages.contains(QStringLiteral("IPCChannel Warning: Not using %1: it is not a directory.").arg(shared)),
            qPrintable(messages.join(QLatin1Char('\n'))));
        QVERIFY(messages.contains(QStringLiteral("default Debug: Cannot become master. Exiting")));
        QCOMPARE(nodeAt(shared).mode, before.mode);
        return;
    }
    QVERIFY2(!master.waitForLine(QStringLiteral("ready")).isEmpty(),
             qPrintable(QString::fromLocal8Bit(master.process().readAllStandardError())));
    // The private folder must be a real folder, not a link, owner-only and owned by the current
    // user.
    const Node folder = nodeAt(privateFolder);
    QVERIFY(folder.dir && !folder.link);
    QCOMPARE(folder.mode, 0700);
    QCOMPARE(folder.owner, ::geteuid());
    // The System filter lists the socket, which is the only entry expected.
    QCOMPARE(QDir(privateFolder).entryList(QDir::System | QDir::NoDotAndDotDot).size(), 1); // the socket

    // The second instance finds the master through the same private folder and raises it, as the
    // report then shows.
    Harness second({QStringLiteral("--devws")}, env);
    QVERIFY(second.process().waitForFinished(kWaitMs));
    QCOMPARE(second.process().exitCode(), 0);
    QCOMPARE(second.lines(), QStringList{QStringLiteral("exit 0")});
    QVERIFY(parseReport(master.report()).visible);
    QVERIFY(master.quit(0));

    // The taken place is left as it was, and nothing of ours went into it.
    const Node after = nodeAt(shared);
    QCOMPARE(after.mode, before.mode);
    QCOMPARE(after.owner, before.owner);
    // lstat sees the link row's link itself, so this emptiness check runs only for the renamed
    // folder.
    if (after.dir)
        QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    const QStringList messages = logMessages();
    // The path is escaped because it contains characters that are special in a regular expression,
    // such as '.'.
    const QRegularExpression passedOver(
        QStringLiteral("^IPCChannel Warning: Not using %1: ").arg(QRegularExpression::escape(shared)));
    // Said by the master and by the second instance.
    QVERIFY2(messages.filter(passedOver).size() == 2, qPrintable(messages.join(QLatin1Char('\n'))));
}

void tst_OrraStartup::masterThatDoesNotAnswer_data() {
    QTest::addColumn<bool>("masterGoesAway");

    QTest::newRow("master hangs on") << false;
    QTest::newRow("master goes away during the wait") << true;
}

void tst_OrraStartup::masterThatDoesNotAnswer() {
    QFETCH(bool, masterGoesAway);

    // A real master that stops answering: its socket still takes connections, nobody reads them.
    Harness master({QStringLiteral("--devws")}, environment());
    QVERIFY(!master.waitForLine(QStringLiteral("ready")).isEmpty());
    // SIGSTOP freezes the master without closing its socket.
    QCOMPARE(::kill(pid_t(master.pid()), SIGSTOP), 0);

    Harness second({QStringLiteral("--devws")}, environment());
    // The second instance writes into the same log file, so its progress can be read there.
    QTRY_VERIFY_WITH_TIMEOUT(logMessages().contains(QStringLiteral("default Debug: Second instance; raising master.")),
                             kWaitMs);
    if (masterGoesAway) {
        // SIGKILL also ends a stopped process, which frees the socket while the second instance is
        // still waiting.
        QCOMPARE(::kill(pid_t(master.pid()), SIGKILL), 0);
        QVERIFY(master.process().waitForFinished(kWaitMs));
    }
    // The second instance waits the whole raise time (30 s) before it looks again.
    const int raiseWaitMs = 30000;
    const QStringList expected{QStringLiteral("Master not responsive; trying to become master"),
                               masterGoesAway ? QStringLiteral("Master instance; rotating logs.")
                                              : QStringLiteral("Cannot become master. Exiting")};
    if (masterGoesAway) {
        // The wait covers the full raise time plus the usual limit before the second instance
        // takes over as master.
        QVERIFY(!second.waitForLine(QStringLiteral("ready"), 1, raiseWaitMs + kWaitMs).isEmpty());
        QVERIFY(second.quit(0));
        QCOMPARE(second.process().exitCode(), 0);
    } else {
        QVERIFY(second.process().waitForFinished(raiseWaitMs + kWaitMs));
        QCOMPARE(second.process().exitCode(), 255);
        QCOMPARE(second.lines(), QStringList{QStringLiteral("exit -1")});
    }
    const QStringList messages = logMessages();
    // The search starts at the second instance's Pid line so that the master's own lines cannot
    // match.
    int at = messages.indexOf(QStringLiteral("default Debug: Pid: %1").arg(second.pid()));
    QVERIFY2(at >= 0, qPrintable(messages.join(QLatin1Char('\n'))));
    for (const QString& text : expected) {
        const int found = messages.indexOf(QStringLiteral("default Debug: ") + text, at);
        QVERIFY2(found > at, qPrintable(text + QStringLiteral(" in:\n") + messages.join(QLatin1Char('\n'))));
        at = found;
    }
}

void tst_OrraStartup::startUpThatQtEndsLeavesItsLog() {
    // No display to connect to: Qt gives up with a fatal message while the application object is made.
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    Harness harness({QStringLiteral("--devws")}, env);
    QVERIFY(harness.process().waitForFinished(kWaitMs));
    // A fatal Qt message aborts the process, which shows as CrashExit.
    QCOMPARE(harness.process().exitStatus(), QProcess::CrashExit);

    const QStringList messages = logMessages();
    // "Started" is already in the log before Qt gives up.
    QVERIFY2(!messages.isEmpty() && messages.first() == QStringLiteral("default Debug: Started"),
             qPrintable(messages.join(QLatin1Char('\n'))));
    QVERIFY2(!messages.filter(QRegularExpression(QStringLiteral("^default Fatal: .*platform plugin"))).isEmpty(),
             qPrintable(messages.join(QLatin1Char('\n'))));
}

void tst_OrraStartup::logPathThatIsNoRegularFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    // Opening a FIFO for writing waits for a reader: start-up must not.
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("a FIFO");
    // The link's target file must stay empty, showing that nothing was written through the link.
    QTest::newRow("link to a file elsewhere") << QStringLiteral("link") << QStringLiteral("a symbolic link");
}

void tst_OrraStartup::logPathThatIsNoRegularFile() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    // In a fresh profile the log folder does not exist yet, so it is made first, to place the FIFO
    // or link in it.
    QVERIFY(QDir().mkpath(QFileInfo(logFile()).path()));
    const QString elsewhere = m_home->filePath(QStringLiteral("elsewhere.txt"));
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(logFile()).constData(), 0600), 0);
    } else {
        QFile target(elsewhere);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.close();
        QVERIFY(QFile::link(elsewhere, logFile()));
    }
    const Node before = nodeAt(logFile());

    // Start-up must go on despite the log path: the master becomes ready, and the second instance
    // raises it and exits 0.
    Harness master({QStringLiteral("--devws")}, environment());
    QVERIFY(!master.waitForLine(QStringLiteral("ready")).isEmpty());
    Harness second({QStringLiteral("--devws")}, environment());
    QVERIFY(second.process().waitForFinished(kWaitMs));
    QCOMPARE(second.process().exitCode(), 0);
    QVERIFY(master.quit(0));
    QCOMPARE(master.process().exitCode(), 0);

    // Both say why on standard error, where their lines went instead.
    const QString why =
        QStringLiteral("Cannot write the log file %1 (%2); logging to standard error only").arg(logFile(), reason);
    for (Harness* harness : {&master, &second}) {
        const QString err = QString::fromLocal8Bit(harness->process().readAllStandardError());
        QVERIFY2(err.contains(why), qPrintable(err));
        // The banner's Pid line reaches standard error, showing that the lines were sent there
        // instead.
        QVERIFY2(err.contains(QStringLiteral("Pid: %1").arg(harness->pid())), qPrintable(err));
    }
    const Node after = nodeAt(logFile());
    // The path keeps its kind and mode: the FIFO or link is neither replaced nor changed.
    QCOMPARE(after.mode, before.mode);
    QCOMPARE(after.link, before.link);
    if (kind == QLatin1String("link"))
        QCOMPARE(QFileInfo(elsewhere).size(), 0);
}

// The log, the dumps and the data folder that holds them hold the owner's e-mail address and printer ids.
void tst_OrraStartup::privateFilesAreOwnerOnly_data() {
    QTest::addColumn<bool>("leftOpen");

    QTest::newRow("fresh profile") << false;
    QTest::newRow("left open by an earlier run") << true;
}

void tst_OrraStartup::privateFilesAreOwnerOnly() {
    QFETCH(bool, leftOpen);

    const QString logDir = QFileInfo(logFile()).path();
    const QStringList folders{appData(), logDir, dumpDir()};
    QStringList expected{QStringLiteral("OrraConfig.log")};
    // Folders left at 0755 must be tightened back to 0700 by the program.
    if (leftOpen) {
        for (const QString& folder : folders) {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        }
        const QDate today = QDate::currentDate();
        // The log from three days ago must be kept as it is. Yesterday's current log is expected
        // under yesterday's dated name.
        const QString older = QStringLiteral("OrraConfig-%1.log").arg(today.addDays(-3).toString(Qt::ISODate));
        const QString yesterday = QStringLiteral("OrraConfig-%1.log").arg(today.addDays(-1).toString(Qt::ISODate));
        for (const QString& name : {QStringLiteral("OrraConfig.log"), older}) {
            QFile file(QDir(logDir).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("earlier line\n");
            file.close();
            // Files left at 0644 must end up at 0600.
            QCOMPARE(::chmod(QFile::encodeName(file.fileName()).constData(), 0644), 0);
        }
        // The current log of yesterday is rotated at start-up and a new one begun.
        QFile current(logFile());
        QVERIFY(current.open(QIODevice::ReadWrite));
        // Dating the current log to yesterday noon makes start-up rotate it under yesterday's
        // name.
        QVERIFY(current.setFileTime(QDateTime(today.addDays(-1), QTime(12, 0)), QFileDevice::FileModificationTime));
        current.close();
        // After the run the folder must hold the new current log, the older log and the rotated
        // one.
        expected << older << yesterday;
    }
    expected.sort();

    // The umask most systems give: without care, 0755 folders and 0644 files.
    const mode_t umask = ::umask(022);
    // A child process takes the umask in force when it starts, so both harnesses are started while
    // it is 022.
    Harness master({QStringLiteral("--devws")}, environment());
    Harness* second = nullptr;
    const bool ready = !master.waitForLine(QStringLiteral("ready")).isEmpty();
    // The second instance starts only once the master is ready. The umask is restored before
    // QVERIFY, which could return early and leave it changed.
    if (ready)
        second = new Harness({QStringLiteral("--devws")}, environment());
    ::umask(umask);
    QVERIFY(ready);
    // From here on, the unique_ptr owns the second harness and deletes it on any return.
    const std::unique_ptr<Harness> secondOwner(second);
    QVERIFY(second->process().waitForFinished(kWaitMs));
    QVERIFY(master.quit(0));

    for (const QString& folder : folders)
        QCOMPARE(qMakePair(folder, nodeAt(folder).mode), qMakePair(folder, 0700));
    // The listing must match exactly, so any extra file fails the test.
    QCOMPARE(QDir(logDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), expected);
    for (const QString& name : expected)
        QCOMPARE(qMakePair(name, nodeAt(QDir(logDir).filePath(name)).mode), qMakePair(name, 0600));
    // This shows the second instance did run through to raising the master before the checks
    // above.
    QVERIFY(logMessages().contains(QStringLiteral("default Debug: Master raised; exiting")));
}

// The test process itself needs no GUI; only the harness processes it starts show windows.
QTEST_GUILESS_MAIN(tst_OrraStartup)
#include "tst_OrraStartup.moc"
