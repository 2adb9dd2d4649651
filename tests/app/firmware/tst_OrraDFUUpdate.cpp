// The dfu-util engine: listing, the flashing command line, progress, and how each run ends. Debian's
// dfu-util flashes a printer in update mode on the simulated bus; the stand-in dfu-util replays output
// captured from real runs and plays the runs a real one cannot be made to do (hangs, crashes, errors).
#include "FirmwareImage.h"
#include "firmware/OrraDFUUpdate.h"
#include "firmware/OrraDFUUpdatePrivate.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

const QString kStandIn = QStringLiteral(VANTIX_TEST_DFU_STANDIN);
const QString kDfuUtilOnSim = QStringLiteral(VANTIX_TEST_DFU_UTIL_ON_SIM);
const QString kCaptured = QStringLiteral(VANTIX_TEST_DATA_DIR "/dfu-util/");

// Every variable the stand-in reads, so that no case inherits another's.
const char* const kStandInVariables[] = {
    "KORVO_DFU_STANDIN_DEVICES", "KORVO_DFU_STANDIN_OUTPUT",   "KORVO_DFU_STANDIN_SCRIPT", "KORVO_DFU_STANDIN_ARGS",
    "KORVO_DFU_STANDIN_FLASH",   "KORVO_DFU_STANDIN_PROGRESS", "KORVO_DFU_STANDIN_DELAY",  "KORVO_SIM_DFU_DIR"};

bool writeFile(const QString& path, const QByteArray& content, bool executable = false) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    return true;
}

struct RunResult {
    QList<int> progress;
    int successes = 0;
    int errors = 0;
};

} // namespace

class tst_OrraDFUUpdate : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listing_data();
    void listing();
    void realDfuUtilListsNothing();

    void flashesWithTheNineArguments();
    void progressInChunk_data();
    void progressInChunk();
    void runOutcome_data();
    void runOutcome();
    void capturedRunsSucceed_data();
    void capturedRunsSucceed();
    void programThatCannotStartEndsInOneError();

    void programLookup();
    void overrideImagePath();

private:
    // Flashes a small image into the stand-in's one device, with the given script (none: the stand-in's
    // output), until the run ends.
    RunResult flash(const QByteArray& script, const QString& program = kStandIn);

    std::optional<QTemporaryDir> dir_;
};

void tst_OrraDFUUpdate::init() {
    for (const char* name : kStandInVariables)
        qunsetenv(name);
    dir_.emplace();
    QVERIFY(dir_->isValid());
    OrraDFUUpdate::setSilenceLimit(std::chrono::minutes(10));
}

void tst_OrraDFUUpdate::cleanup() {
    dir_.reset();
}

RunResult tst_OrraDFUUpdate::flash(const QByteArray& script, const QString& program) {
    RunResult result;
    const QString image = dir_->filePath(QStringLiteral("image.dfu"));
    const QString scriptFile = dir_->filePath(QStringLiteral("script"));
    if (!writeFile(image, QByteArray(4096, 'f')) || !writeFile(scriptFile, script))
        return result;
    qputenv("KORVO_DFU_STANDIN_DEVICES", "7b4e:0003:AB12");
    if (!script.isEmpty()) // else the stand-in's own output, or KORVO_DFU_STANDIN_OUTPUT
        qputenv("KORVO_DFU_STANDIN_SCRIPT", QFile::encodeName(scriptFile));
    QObject owner;
    OrraDFUUpdate* update = OrraDFUUpdate::update(
        OrraDFUDevice(program, QStringLiteral("7b4e"), QStringLiteral("0003"), QStringLiteral("AB12")), image, &owner);
    connect(update, &OrraDFUUpdate::progressChanged, this, [&](int value) { result.progress << value; });
    connect(update, &OrraDFUUpdate::success, this, [&] { ++result.successes; });
    connect(update, &OrraDFUUpdate::error, this, [&] { ++result.errors; });
    (void)QTest::qWaitFor([&] { return result.successes + result.errors > 0; }, 30000);
    // A second end signal would come from the same pass of process notices, or just after it.
    QTest::qWait(300);
    return result;
}

void tst_OrraDFUUpdate::listing_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("expected"); // "vid:pid:serial" each

    const QByteArray line = "Found DFU: [0483:df11] ver=2200, devnum=7, cfg=1, intf=0, path=\"1-2\", alt=0, "
                            "name=\"@Internal Flash  /0x08000000/04*016Kg\", serial=\"3276384E3431\"";
    QTest::newRow("one device") << QByteArray("dfu-util 0.11\n\n" + line + "\n")
                                << QStringList{"0483:df11:3276384E3431"};
    QTest::newRow("last line without its line break") << QByteArray("dfu-util 0.11\n\n" + line) << QStringList{};
    QTest::newRow("two devices, in output order")
        << QByteArray(line + "\nFound DFU: [7b4e:0003] ver=0200, devnum=9, serial=\"SIM3\"\n")
        << QStringList{"0483:df11:3276384E3431", "7b4e:0003:SIM3"};
    QTest::newRow("serial with a dash") << QByteArray("Found DFU: [7b4e:0003] ver=0200, serial=\"AB-12\"\n")
                                        << QStringList{};
    QTest::newRow("a line break inside a listing line")
        << QByteArray("Found DFU: [7b4e:0003] ver=0200,\nserial=\"AB12\"\n") << QStringList{};
    QFile captured(kCaptured + QStringLiteral("list.out"));
    QVERIFY(captured.open(QIODevice::ReadOnly));
    QTest::newRow("Debian's dfu-util 0.11 listing a printer") << captured.readAll() << QStringList{"7b4e:0003:SIM3"};
}

void tst_OrraDFUUpdate::listing() {
    QFETCH(QByteArray, output);
    QFETCH(QStringList, expected);
    const QString outputFile = dir_->filePath(QStringLiteral("listing"));
    QVERIFY(writeFile(outputFile, output));
    qputenv("KORVO_DFU_STANDIN_OUTPUT", QFile::encodeName(outputFile));

    QFuture<QList<OrraDFUDevice>> future = OrraDFUUpdate::listDevices(kStandIn);
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 30000);
    QStringList found;
    for (const OrraDFUDevice& device : future.result()) {
        QCOMPARE(device.dfuUtilPath(), kStandIn);
        found << device.vid() + ':' + device.pid() + ':' + device.serial();
    }
    QCOMPARE(found, expected);
}

void tst_OrraDFUUpdate::realDfuUtilListsNothing() {
    // No DFU device here; whether Debian's dfu-util reaches USB at all, the list is empty and the
    // call comes back.
    QFuture<QList<OrraDFUDevice>> future = OrraDFUUpdate::listDevices(QStringLiteral(VANTIX_TEST_REAL_DFU_UTIL));
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 30000);
    QVERIFY(future.result().isEmpty());
}

void tst_OrraDFUUpdate::flashesWithTheNineArguments() {
    // Two printers in update mode, announced as their own process would announce them; the serial picks
    // one. Debian's dfu-util writes a raw image at 0x0 and lets the printer go only with "-s0x0:leave".
    const QString bus = dir_->filePath(QStringLiteral("bus"));
    QVERIFY(QDir().mkpath(bus));
    for (const char* serial : {"SIM5", "SIM6"})
        QVERIFY(writeFile(bus + '/' + serial, QByteArray("7b4e:0003:") + serial + '\n'));
    qputenv("KORVO_SIM_DFU_DIR", QFile::encodeName(bus));
    // A path with white space and a quote reaches dfu-util as one argument: no shell in between.
    const QString image = dir_->filePath(QStringLiteral("new firmware 'v2'.dfu"));
    const QByteArray content = firmwareimage::content(QStringLiteral("2.2.0"), 9000);
    QVERIFY(writeFile(image, firmwareimage::withSuffix(content)));

    OrraDFUUpdate* update = OrraDFUUpdate::update(
        OrraDFUDevice(kDfuUtilOnSim, QStringLiteral("7b4e"), QStringLiteral("0003"), QStringLiteral("SIM6")), image,
        this);
    QSignalSpy progress(update, &OrraDFUUpdate::progressChanged);
    QSignalSpy success(update, &OrraDFUUpdate::success);
    QSignalSpy error(update, &OrraDFUUpdate::error);
    QVERIFY(success.wait(30000));
    QCOMPARE(error.count(), 0);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toInt(), 100);
    delete update;

    QFile kept(bus + QStringLiteral("/SIM6.image"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
    QVERIFY(!QFile::exists(bus + QStringLiteral("/SIM6"))); // left update mode
    QVERIFY(QFile::exists(bus + QStringLiteral("/SIM5")));
    QVERIFY(!QFile::exists(bus + QStringLiteral("/SIM5.image")));
}

void tst_OrraDFUUpdate::progressInChunk_data() {
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<qint64>("expected"); // -1: none

    QTest::newRow("between white space") << QByteArray("\rDownload\t[=====     ]  57%        4096 bytes") << 57ll;
    QTest::newRow("line end after it") << QByteArray("Upload 100%\n") << 100ll;
    QTest::newRow("at the very start of the chunk") << QByteArray("57% 4096 bytes") << -1ll;
    QTest::newRow("first half of a split number") << QByteArray("\rDownload [==] 5") << -1ll;
    QTest::newRow("second half of a split number") << QByteArray("7% 4096 bytes") << -1ll;
    QTest::newRow("no white space after it") << QByteArray(" 57%]") << -1ll;
    QTest::newRow("only the first of two") << QByteArray(" 12% \r 13% ") << 12ll;
    QTest::newRow("too large for a number") << QByteArray(" 99999999999999999999% ") << -1ll;
    QTest::newRow("no percentage") << QByteArray("Download done.\n") << -1ll;
    // Updates of dfu-util 0.11's progress bars, as captured (tests/data/dfu-util/flash-leave.out).
    QTest::newRow("dfu-util's erase bar")
        << QByteArray("\rErase   \t[==========               ]  40%         4096 bytes") << 40ll;
    QTest::newRow("dfu-util's last download update")
        << QByteArray("\rDownload\t[=========================] 100%        10024 bytes\nDownload done.\n") << 100ll;
}

void tst_OrraDFUUpdate::progressInChunk() {
    QFETCH(QByteArray, chunk);
    QFETCH(qint64, expected);
    const std::optional<qint64> value = OrraDFUUpdatePrivate::progressIn(chunk);
    QCOMPARE(value.value_or(-1), expected);
}

void tst_OrraDFUUpdate::runOutcome_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QList<int>>("progress");

    // Each script gives the same signals however its writes are split into reads.
    const QByteArray filler = "print " + QByteArray(1100, '.') + "\n";
    QTest::newRow("exit 0") << QByteArray("print \\r 30% \nexit 0\n") << true << QList<int>{30, 100};
    QTest::newRow("the same value again emits nothing")
        << QByteArray("print \\r 57% \nsleep 0.1\nprint \\r 57% \nsleep 0.1\nprint \\r 57% \nexit 0\n") << true
        << QList<int>{57, 100};
    QTest::newRow("Download done, then an error exit: progress jumps to 100")
        << QByteArray("print \\r 40% \\nDownload done.\\ndfu-util: error resetting\\n\nexit 74\n") << true
        << QList<int>{40, 100};
    QTest::newRow("error exit without Download done")
        << QByteArray("print \\r 40% \nexit 74\n") << false << QList<int>{40};
    QTest::newRow("Download done beyond the last 1024 bytes")
        << QByteArray("print Download done.\\n\n" + filler + "exit 1\n") << false << QList<int>{};
    QTest::newRow("Download done at the start of the last 1024 bytes")
        << QByteArray(filler + "print Download done." + QByteArray(1010, '.') + "\nexit 1\n") << true
        << QList<int>{100};
    QTest::newRow("crash") << QByteArray("print \\r 20% \ncrash\n") << false << QList<int>{20};
    QTest::newRow("hang") << QByteArray("print \\r 20% \nhang\n") << false << QList<int>{20};
}

void tst_OrraDFUUpdate::runOutcome() {
    QFETCH(QByteArray, script);
    QFETCH(bool, succeeds);
    QFETCH(QList<int>, progress);
    // Only a run that hangs takes this long: the others end by themselves first.
    OrraDFUUpdate::setSilenceLimit(std::chrono::seconds(2));

    const RunResult result = flash(script);
    QCOMPARE(result.successes + result.errors, 1);
    QCOMPARE(result.successes, succeeds ? 1 : 0);
    QCOMPARE(result.progress, progress);
}

void tst_OrraDFUUpdate::capturedRunsSucceed_data() {
    QTest::addColumn<QString>("output");
    // The program's nine arguments: erase, download, "Download done." and leave, exit 0.
    QTest::newRow("raw image, leave") << QStringLiteral("flash-leave.out");
    // A damaged image: the printer refuses it at leave, yet dfu-util ends as after any download, so
    // only the printer's not coming back can tell.
    QTest::newRow("damaged image, refused at leave") << QStringLiteral("flash-damaged.out");
}

void tst_OrraDFUUpdate::capturedRunsSucceed() {
    QFETCH(QString, output);
    qputenv("KORVO_DFU_STANDIN_OUTPUT", QFile::encodeName(kCaptured + output));
    const RunResult result = flash(QByteArray());
    QCOMPARE(result.successes, 1);
    QCOMPARE(result.errors, 0);
    QVERIFY(!result.progress.isEmpty());
    QCOMPARE(result.progress.last(), 100);
}

void tst_OrraDFUUpdate::programThatCannotStartEndsInOneError() {
    const RunResult result = flash("exit 0\n", dir_->filePath(QStringLiteral("no-such-dfu-util")));
    QCOMPARE(result.errors, 1);
    QCOMPARE(result.successes, 0);
    QVERIFY(result.progress.isEmpty());
}

void tst_OrraDFUUpdate::programLookup() {
    // The test program's directory holds no dfu-util, so the one on PATH is found.
    QCOMPARE(OrraDFUUpdate::dfuUtilProgram(), QStandardPaths::findExecutable(QStringLiteral("dfu-util")));
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/dfu-util");
    QVERIFY(!QFile::exists(beside));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir_->path()));
    QCOMPARE(OrraDFUUpdate::dfuUtilProgram(), beside);
    QVERIFY(writeFile(dir_->filePath(QStringLiteral("dfu-util")), "#!/bin/sh\n", true));
    QCOMPARE(OrraDFUUpdate::dfuUtilProgram(), dir_->filePath(QStringLiteral("dfu-util")));
    qputenv("PATH", path);

    qputenv("KORVO_DFU_UTIL", QFile::encodeName(kStandIn));
    QCOMPARE(OrraDFUUpdate::dfuUtilProgram(), kStandIn);
    qunsetenv("KORVO_DFU_UTIL");
}

void tst_OrraDFUUpdate::overrideImagePath() {
    QCOMPARE(OrraDFUUpdate::firmwareOverridePath(), QStringLiteral("/firmware_vantix_override.dfu"));
    qputenv("VANTIX_FIRMWARE_OVERRIDE", "/tmp/x/override.dfu");
    QCOMPARE(OrraDFUUpdate::firmwareOverridePath(), QStringLiteral("/tmp/x/override.dfu"));
    qunsetenv("VANTIX_FIRMWARE_OVERRIDE");
}

QTEST_GUILESS_MAIN(tst_OrraDFUUpdate)
#include "tst_OrraDFUUpdate.moc"
