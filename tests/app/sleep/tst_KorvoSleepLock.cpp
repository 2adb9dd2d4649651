// korvo print and korvo dfu flash keep the PC awake while they work: the real tool on the preloaded
// simulated bus against python3-dbusmock's logind on a private bus.
#include "LogindStandIn.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// How soon the lock must follow the work, both ways.
constexpr int kPromptMs = 1000;

} // namespace

class tst_KorvoSleepLock : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void printHoldsTheLockToItsEnd_data();
    void printHoldsTheLockToItsEnd();
    void flashHoldsTheLockToItsEnd();
    void withoutLogindThePrintGoesOnAndSaysSoOnce();

private:
    QProcessEnvironment environment(const QString& bus) const;
    // Starts korvo and waits until it says the line; false when it ends first.
    bool startUntil(QProcess& korvo, const QStringList& arguments, const QProcessEnvironment& environment,
                    const QString& line);

    LogindStandIn m_logind;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_KorvoSleepLock::initTestCase() {
    QVERIFY2(m_logind.start(), qPrintable(m_logind.errorText()));
}

void tst_KorvoSleepLock::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QCOMPARE(m_logind.inhibitors().size(), 0);
}

void tst_KorvoSleepLock::cleanup() {
    m_dir.reset();
    QTRY_COMPARE(m_logind.inhibitors().size(), 0);
}

QProcessEnvironment tst_KorvoSleepLock::environment(const QString& bus) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KORVO_TEST_SIM_LIBRARY));
    environment.insert(QStringLiteral("KORVO_SIM_PRINTERS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("KORVO_SIM_SPEED"), QStringLiteral("50"));
    environment.insert(QStringLiteral("KORVO_SIM_AUTO_START"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus);
    for (const char* name : {"KORVO_SIM_TRACE", "KORVO_SIM_PRINTING", "KORVO_SIM_WIFI"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

bool tst_KorvoSleepLock::startUntil(QProcess& korvo, const QStringList& arguments,
                                    const QProcessEnvironment& environment, const QString& line) {
    korvo.setProcessEnvironment(environment);
    korvo.setProcessChannelMode(QProcess::MergedChannels);
    korvo.start(QStringLiteral(KORVO_TEST_CLI), arguments);
    QByteArray said;
    return QTest::qWaitFor(
               [&] {
                   said += korvo.readAll();
                   return said.contains(line.toUtf8()) || korvo.state() == QProcess::NotRunning;
               },
               30000) &&
           said.contains(line.toUtf8());
}

void tst_KorvoSleepLock::printHoldsTheLockToItsEnd_data() {
    QTest::addColumn<bool>("kill");
    QTest::newRow("the print ends") << false;
    QTest::newRow("korvo is killed") << true;
}

// From the upload to the end of the print korvo follows, one lock; a SIGKILL takes it with the process.
void tst_KorvoSleepLock::printHoldsTheLockToItsEnd() {
    QFETCH(bool, kill);
    // A short job: the printer homes, makes a few moves and is done.
    const QString job = m_dir->filePath(QStringLiteral("short.gcode"));
    QFile file(job);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("G28\nG1 X20 Y20 F1200\nG1 X0 Y0 F1200\n");
    file.close();
    QProcess korvo;
    QVERIFY(startUntil(korvo, {QStringLiteral("print"), job}, environment(m_logind.address()),
                       QStringLiteral("Uploading")));
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 1, kPromptMs);
    const LogindStandIn::Inhibitor lock = m_logind.inhibitors().value(0);
    QCOMPARE(lock.what, QStringLiteral("sleep"));
    QCOMPARE(lock.who, QStringLiteral("Vantix Printer Tool"));
    QCOMPARE(lock.mode, QStringLiteral("block"));
    QVERIFY2(lock.why.startsWith(QStringLiteral("Printing ")) && lock.why.contains(QStringLiteral("port 1")),
             qPrintable(lock.why));
    QCOMPARE(korvo.state(), QProcess::Running);
    if (kill)
        korvo.kill();
    QVERIFY(korvo.waitForFinished(120000));
    if (!kill)
        QCOMPARE(korvo.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 0, kPromptMs);
}

// While dfu-util writes the image, one lock; gone when it is done.
void tst_KorvoSleepLock::flashHoldsTheLockToItsEnd() {
    QFile image(m_dir->filePath(QStringLiteral("firmware.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(4096, '\x5a'));
    image.close();
    QFile script(m_dir->filePath(QStringLiteral("script")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The stand-in flashes for a while, so that the lock is seen while it does.
    script.write("print Download\t[=====] 50%\\n\nsleep 2\nprint Download\t[==========] 100%\\n\nexit 0\n");
    script.close();
    QProcessEnvironment flashing = environment(m_logind.address());
    flashing.insert(QStringLiteral("KORVO_SIM_PRINTERS"), QString());
    flashing.insert(QStringLiteral("KORVO_DFU_UTIL"), QStringLiteral(KORVO_TEST_DFU_STANDIN));
    flashing.insert(QStringLiteral("KORVO_DFU_STANDIN_DEVICES"), QStringLiteral("7b4e:0003:AB12"));
    flashing.insert(QStringLiteral("KORVO_DFU_STANDIN_SCRIPT"), script.fileName());
    QProcess korvo;
    QVERIFY(startUntil(korvo,
                       {QStringLiteral("dfu"), QStringLiteral("flash"), QStringLiteral("--force"),
                        QStringLiteral("--yes"), image.fileName()},
                       flashing, QStringLiteral("Flashing")));
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.count(QStringLiteral("Installing firmware")), 1, kPromptMs);
    QVERIFY(korvo.waitForFinished(60000));
    QCOMPARE(korvo.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 0, kPromptMs);
}

// No logind on the bus: the job is sent all the same, and korvo says once that the PC may sleep.
void tst_KorvoSleepLock::withoutLogindThePrintGoesOnAndSaysSoOnce() {
    QProcess korvo;
    korvo.setProcessEnvironment(environment(QStringLiteral("unix:path=/nonexistent/system_bus_socket")));
    korvo.setProcessChannelMode(QProcess::MergedChannels);
    korvo.start(QStringLiteral(KORVO_TEST_CLI),
                {QStringLiteral("print"), QStringLiteral("--no-follow"), QStringLiteral(KORVO_TEST_SAMPLE_JOB)});
    QVERIFY(korvo.waitForFinished(60000));
    const QString said = QString::fromUtf8(korvo.readAll());
    QVERIFY2(korvo.exitCode() == 0, qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("Uploaded ")), qPrintable(said));
    QCOMPARE(said.count(QStringLiteral("cannot keep this PC awake")), 1);
}

QTEST_MAIN(tst_KorvoSleepLock)
#include "tst_KorvoSleepLock.moc"
