// The print flow's rules without a window: libkorvo on the simulated bus against stand-in printers.
#include "PrinterTestSupport.h"

#include "printers/OrraPrintAsker.h"
#include "printers/OrraPrintFlow.h"
#include "printers/OrraPrintWatch.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <atomic>

using namespace printertest;

namespace {

// Answers as a test tells it and keeps what the owner would have read.
class RecordingAsker : public OrraPrintAsker {
public:
    bool confirm(const QString& text) override {
        questions.append(text);
        return answer;
    }
    void tell(const QString& text) override { told.append(text); }

    bool answer = false;
    QStringList questions;
    QStringList told;
};

// G-code of the given size in bytes, lines of moves the stand-in builds.
QByteArray gcode(int bytes) {
    QByteArray text("G28\n");
    while (text.size() < bytes)
        text += text.size() % 2 ? "G1 X10 F600\n" : "G1 X0 F600\n";
    return text;
}

int uploadsStarted(uint8_t port) {
    int count = 0;
    for (const korvosim::Bytes& write : SimBus::instance().writes(port, 0x04))
        count += std::string(write.begin(), write.end()).find("\"file_push\"") != std::string::npos;
    return count;
}

OrraPrintFlow::Outcome outcomeOf(const QSignalSpy& finished) {
    return finished.first().first().value<OrraPrintFlow::Outcome>();
}

} // namespace

class tst_OrraPrintFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void idlePrinterTakesTheFile();
    void busyPrinterIsRefusedOnItsFreshAnswer();
    void whatCannotBeSentIsRefusedAtOnce_data();
    void whatCannotBeSentIsRefusedAtOnce();
    void notGcodeIsAskedAndNoSendsNothing();
    void fileThatGrowsDuringTheUploadIsDropped();
    void cancelMidUploadIsDroppedAndRecordedCancelled();

private:
    QString writeFile(const QString& name, const QByteArray& bytes);
    QTemporaryDir m_dir;
};

void tst_OrraPrintFlow::initTestCase() {
    QVERIFY(m_dir.isValid());
    qRegisterMetaType<OrraPrintFlow::Outcome>();
}

void tst_OrraPrintFlow::init() {
    SimBus::instance().reset();
}

void tst_OrraPrintFlow::cleanup() {
    SimBus::instance().setWriteObserver(nullptr);
    SimBus::instance().setTimingModel(false);
    OrraDeviceRegistry::destroyInstance();
    SimBus::instance().reset();
}

QString tst_OrraPrintFlow::writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

void tst_OrraPrintFlow::idlePrinterTakesTheFile() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, 1, 10);
    QVERIFY(device);
    const QString path = writeFile(QStringLiteral("cube.gcode"), gcode(20000));
    RecordingAsker asker;
    OrraPrintFlow flow(device, nullptr, &asker);
    QSignalSpy started(&flow, &OrraPrintFlow::uploadStarted);
    QSignalSpy finished(&flow, &OrraPrintFlow::finished);
    flow.start(path);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
    QCOMPARE(outcomeOf(finished), OrraPrintFlow::Sent);
    QCOMPARE(started.size(), 1);
    QVERIFY(asker.questions.isEmpty() && asker.told.isEmpty());
    QVERIFY(printer->lastJob().complete && printer->lastJob().checksumOk);
    QCOMPARE(device->sentJobFile(), path);
}

// The window showed the printer idle; by the time the owner has picked the file it prints something else.
// The flow asks, and the answer (played by the test) decides: nothing is sent and the owner is told why.
void tst_OrraPrintFlow::busyPrinterIsRefusedOnItsFreshAnswer() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activate(printer, 2);
    QVERIFY(device);
    QCOMPARE(device->state(), OrraDevice::Idle);
    const QString path = writeFile(QStringLiteral("cube.gcode"), gcode(2000));
    RecordingAsker asker;
    OrraPrintFlow flow(device, nullptr, &asker);
    QSignalSpy finished(&flow, &OrraPrintFlow::finished);
    const int requests = statusRequests(2);
    flow.start(path);
    QTRY_VERIFY(statusRequests(2) > requests);
    QVERIFY(finished.isEmpty()); // the answer decides, not what was known before
    pushStatus(*printer, statusReport(QStringLiteral("PRNST_BUILDING"), 30));
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(outcomeOf(finished), OrraPrintFlow::Refused);
    QCOMPARE(asker.told.size(), 1);
    QVERIFY2(asker.told.first().contains(QStringLiteral("busy")), qPrintable(asker.told.first()));
    QCOMPARE(uploadsStarted(2), 0);
    // Nothing of the new file is applied to the job that runs.
    QVERIFY(device->sentJobFile().isEmpty());
    QVERIFY(!device->printPlan());
}

void tst_OrraPrintFlow::whatCannotBeSentIsRefusedAtOnce_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("told");
    // A FIFO without a writer: reading it would wait for good; it is refused without being read.
    QTest::newRow("FIFO") << "fifo"
                          << "\"pipe.gcode\" is not a regular file, so it cannot be sent to the printer.";
    QTest::newRow("folder") << "folder"
                            << "\"folder.gcode\" is not a regular file, so it cannot be sent to the printer.";
    QTest::newRow("missing") << "missing"
                             << "The file could not be sent to the printer:\nNo such file or directory";
}

void tst_OrraPrintFlow::whatCannotBeSentIsRefusedAtOnce() {
    QFETCH(QString, kind);
    QFETCH(QString, told);
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activate(printer, 3);
    QVERIFY(device);
    QString path;
    if (kind == "fifo") {
        path = m_dir.filePath(QStringLiteral("pipe.gcode"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "folder") {
        path = m_dir.filePath(QStringLiteral("folder.gcode"));
        QVERIFY(QDir().mkpath(path));
    } else {
        path = m_dir.filePath(QStringLiteral("gone.gcode"));
    }
    RecordingAsker asker;
    OrraPrintFlow flow(device, nullptr, &asker);
    QSignalSpy finished(&flow, &OrraPrintFlow::finished);
    const int requests = statusRequests(3);
    flow.start(path);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(outcomeOf(finished), OrraPrintFlow::Refused);
    QCOMPARE(asker.told, QStringList{told});
    QCOMPARE(statusRequests(3), requests); // not even the printer was asked
    QCOMPARE(uploadsStarted(3), 0);
}

void tst_OrraPrintFlow::notGcodeIsAskedAndNoSendsNothing() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, 4, 10);
    QVERIFY(device);
    const QString path = writeFile(QStringLiteral("photo.gcode"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    RecordingAsker asker;
    for (bool yes : {false, true}) {
        asker.answer = yes;
        OrraPrintFlow flow(device, nullptr, &asker);
        QSignalSpy finished(&flow, &OrraPrintFlow::finished);
        flow.start(path);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        QCOMPARE(outcomeOf(finished), yes ? OrraPrintFlow::Sent : OrraPrintFlow::Declined);
        QCOMPARE(uploadsStarted(4), yes ? 1 : 0);
    }
    QCOMPARE(asker.questions.size(), 2);
    QCOMPARE(asker.questions.first(), QStringLiteral("\"photo.gcode\" does not look like a G-code file. It holds "
                                                     "binary data, not text.\nSend it to the printer anyway?"));
}

// A slicer still writing the file: the printer got the announced start of it, whole and with a matching
// checksum, and would print it cut short. It is told to drop the job, and the owner is told why.
void tst_OrraPrintFlow::fileThatGrowsDuringTheUploadIsDropped() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, 5, 10);
    QVERIFY(device);
    // Not started by itself: a job the printer kept would wait in its queue.
    printer->setAutoStart(false);
    const QString path = writeFile(QStringLiteral("growing.gcode"), gcode(400000));
    std::atomic<int> dataWrites{0};
    const std::string appendTo = QFile::encodeName(path).toStdString();
    SimBus::instance().setWriteObserver(
        [&dataWrites, appendTo](uint8_t port, uint8_t endpoint, const korvosim::Bytes&) {
            // A few blocks into the data the slicer writes on.
            if (port == 5 && endpoint == 0x04 && ++dataWrites == 4) {
                if (FILE* file = std::fopen(appendTo.c_str(), "ab")) {
                    std::fputs("G1 X5 F600\nG1 X0 F600\n", file);
                    std::fclose(file);
                }
            }
        });
    RecordingAsker asker;
    OrraPrintFlow flow(device, nullptr, &asker);
    QSignalSpy finished(&flow, &OrraPrintFlow::finished);
    flow.start(path);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
    QCOMPARE(outcomeOf(finished), OrraPrintFlow::Failed);
    QCOMPARE(asker.told.size(), 1);
    QVERIFY2(asker.told.first().startsWith(QStringLiteral("\"growing.gcode\" changed while it was being sent")),
             qPrintable(asker.told.first()));
    QVERIFY(printer->lastJob().complete);
    // The printer had the whole announced job and drops it: idle again, never building.
    QTRY_COMPARE(printer->state(), std::string("IDLE"));
    QTRY_COMPARE(device->state(), OrraDevice::Idle);
}

// Cancel on the upload: it stops between two blocks, the printer drops the part it got when no more comes
// (its own rule), and the end-of-print watch records the print as cancelled.
void tst_OrraPrintFlow::cancelMidUploadIsDroppedAndRecordedCancelled() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, 6, 10);
    QVERIFY(device);
    OrraPrintWatch watch(OrraDeviceRegistry::instance());
    QSignalSpy ended(&watch, &OrraPrintWatch::printEnded);
    // At USB full speed this upload takes seconds.
    SimBus::instance().setTimingModel(true);
    const QString path = writeFile(QStringLiteral("large.gcode"), gcode(4 * 1024 * 1024));
    RecordingAsker asker;
    OrraPrintFlow flow(device, &watch, &asker);
    QSignalSpy finished(&flow, &OrraPrintFlow::finished);
    connect(&flow, &OrraPrintFlow::progressChanged, &flow, &OrraPrintFlow::cancelUpload);
    flow.start(path);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
    QCOMPARE(outcomeOf(finished), OrraPrintFlow::Cancelled);
    QVERIFY(asker.told.isEmpty()); // the owner's own wish needs no box
    QVERIFY(printer->lastJob().started);
    QVERIFY(!printer->lastJob().complete);
    QVERIFY(printer->lastJob().received < 4u * 1024 * 1024);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    const OrraPrintRecord record = ended.first().first().value<OrraPrintRecord>();
    QCOMPARE(record.result, OrraPrintRecord::Cancelled);
    QCOMPARE(record.file, path);
    QCOMPARE(printer->state(), std::string("IDLE"));
}

QTEST_MAIN(tst_OrraPrintFlow)
#include "tst_OrraPrintFlow.moc"
