// Tests of the end-of-print decision over the report sequences printers produce: each step is one report
// (or one thing the program did), ten seconds after the one before.
#include "printers/OrraPrintEnding.h"

#include <QMetaEnum>
#include <QtTest>

// Each sequences row runs a string of steps through a fresh OrraPrintEnding and compares the
// prints it ended; the texts rows check the wording of a record.
class tst_OrraPrintEnding : public QObject {
    Q_OBJECT

private slots:
    void sequences_data();
    void sequences();
    void texts_data();
    void texts();
};

namespace {

// A fixed start in UTC makes every duration depend only on how many steps lie between two reports.
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
constexpr int kStepSeconds = 10;

// Steps, separated by spaces:
//   a state name (Building, Idle, ...) with optional "@progress", "!error", "#file", "+elapsed seconds",
//     "$job id":
//     a report in that state; "unplugged" is the report of a printer gone;
//   "sent:<path>", "sendFailed", "cancel": what the program did.
// Each ended print is written "<result>|<file>|<seconds>|<error>".
QStringList run(const QString& steps) {
    // A fresh ending on each call, so nothing carries from one row to the next.
    OrraPrintEnding ending;
    QStringList ended;
    QDateTime now = kStart;
    // Lets a state name in the step text be read as an OrraDevice::State value.
    const QMetaEnum states = QMetaEnum::fromType<OrraDevice::State>();
    for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The clock moves before every step, program actions included. In "sent:/a.gcode FileRx
        // Idle!12", FileRx comes at 20 s and Idle at 30 s, giving the damaged upload's 10 seconds.
        now = now.addSecs(kStepSeconds);
        if (step.startsWith(QLatin1String("sent:"))) {
            // Strips "sent:" so that only the path is left.
            ending.sent(step.mid(5));
            continue;
        }
        if (step == QLatin1String("sendFailed")) {
            ending.sendFailed();
            continue;
        }
        if (step == QLatin1String("cancel")) {
            ending.cancelRequested();
            continue;
        }
        OrraPrintEnding::Report report;
        // Model and CPU id go on every report, so a record that loses them can be caught below.
        report.model = QStringLiteral("M1");
        report.cpuId = QStringLiteral("CPU1");
        if (step == QLatin1String("unplugged")) {
            // What the device holds once it is gone: no facts at all.
            report = OrraPrintEnding::Report();
            report.connected = false;
            report.state = OrraDevice::Disconnected;
        } else {
            // The parts come in a fixed order, @ ! # + $. A file after # allows only word
            // characters and dots, so paths with slashes come only through sent:.
            const QRegularExpression form(
                QStringLiteral("^(\\w+)(?:@(\\d+))?(?:!(\\d+))?(?:#([\\w.]+))?(?:\\+(\\d+))?(?:\\$(\\w+))?$"));
            const QRegularExpressionMatch match = form.match(step);
            bool known = false;
            const int state = states.keyToValue(match.captured(1).toLatin1().constData(), &known);
            // A step that is not understood returns a list no row expects, so a misspelt step
            // fails its row instead of being skipped.
            if (!match.hasMatch() || !known) {
                qWarning() << "bad step" << step;
                return {QStringLiteral("bad step ") + step};
            }
            report.state = OrraDevice::State(state);
            // Any part that is left out reads as 0 or as an empty string.
            report.progress = match.captured(2).toInt();
            report.errorCode = match.captured(3).toInt();
            report.file = match.captured(4);
            report.elapsedSeconds = match.captured(5).toInt();
            report.jobId = match.captured(6);
        }
        // A record comes back only from the report that ends a print.
        if (const std::optional<OrraPrintRecord> record = ending.observe(report, now)) {
            // The array is indexed by the result's value, so its order has to follow the order of
            // the result values.
            static const char* const words[] = {"Finished",      "Cancelled", "Failed",
                                                "OutOfFilament", "Unplugged", "ConnectionLost"};
            // For example "Finished|/a.gcode|90|0".
            ended.append(QStringLiteral("%1|%2|%3|%4")
                             .arg(QLatin1String(words[record->result]), record->file)
                             .arg(record->seconds)
                             .arg(record->errorCode));
            // A lost fact is appended as an extra entry, so the row's comparison fails.
            if (record->printer != QLatin1String("M1") || record->cpuId != QLatin1String("CPU1"))
                ended.append(QStringLiteral("printer facts lost: ") + record->printer + record->cpuId);
        }
    }
    return ended;
}

// The stand-in printer's run of a job from upload to its last percent.
QString upToBuilding(const QString& file = QString()) {
    // The tag is added to every step, and nothing is added when no file is given.
    const QString tag = file.isEmpty() ? QString() : QStringLiteral("#") + file;
    // Ten steps. PreparingBuild is the third, so with a leading sent: step it comes at 40 s.
    return QStringLiteral("FileRx%1 JobQueued%1 PreparingBuild%1 HomingInit%1 HomingHeating%1 HomingXY%1 "
                          "HomingZRough%1 HomingZFine%1 HomingComplete%1 Building@0%1")
        .arg(tag);
}

} // namespace

void tst_OrraPrintEnding::sequences_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("ended");

    // From the upload on: PreparingBuild is 30 s after FileRx, Building@100 then Idle comes 100 steps
    // later, so a print of ours that runs 0..100 lasts from step 4 to step 105.
    QString toTheEnd;
    // A hundred reports, Building@1 to Building@100, each with a leading space.
    for (int percent = 1; percent <= 100; ++percent)
        toTheEnd += QStringLiteral(" Building@%1").arg(percent);

    QTest::newRow("ours, to its end") << "sent:/jobs/square.gcode " + upToBuilding() + toTheEnd + " Idle"
                                      << QStringList{"Finished|/jobs/square.gcode|1080|0"};
    QTest::newRow("the printer's own job, named by it")
        << upToBuilding("job1.gcode") + " Building@100#job1.gcode Idle" << QStringList{"Finished|job1.gcode|90|0"};
    // With sent at step 1, PreparingBuild at step 4 and Idle at step 13, the print lasts 130 - 40
    // = 90 s. Ending at 99 still counts as finished, whereas 40 counts as cancelled.
    QTest::newRow("last percent seen is 99, then idle") << "sent:/a.gcode " + upToBuilding() + " Building@99 Idle"
                                                       << QStringList{"Finished|/a.gcode|90|0"};
    // The cancel is a step of its own, which pushes Idle to step 14: 140 - 40 = 100 s, against 90
    // s with no cancel.
    QTest::newRow("owner cancels") << "sent:/a.gcode " + upToBuilding() + " Building@40 cancel Idle"
                                   << QStringList{"Cancelled|/a.gcode|100|0"};
    QTest::newRow("owner cancels at 99%") << "sent:/a.gcode " + upToBuilding() + " Building@99 cancel Idle"
                                          << QStringList{"Cancelled|/a.gcode|100|0"};
    QTest::newRow("cancelled elsewhere") << "sent:/a.gcode " + upToBuilding() + " Building@40 Idle"
                                         << QStringList{"Cancelled|/a.gcode|90|0"};
    // A print that never prepared is timed from FileRx: FileRx at 20 s and Idle at 50 s gives 30
    // s.
    QTest::newRow("owner cancels while queued") << "sent:/a.gcode FileRx JobQueued cancel Idle"
                                                << QStringList{"Cancelled|/a.gcode|30|0"};
    QTest::newRow("paused, then cancelled") << "sent:/a.gcode " + upToBuilding() +
                                                   " Building@40 Pausing@40 Paused@40 cancel Idle"
                                            << QStringList{"Cancelled|/a.gcode|120|0"};
    // The error code that comes with the ending Idle report goes into the record.
    QTest::newRow("damaged upload") << "sent:/a.gcode FileRx Idle!12" << QStringList{"Failed|/a.gcode|10|12"};
    QTest::newRow("upload stalled") << "sent:/a.gcode FileRx Idle!10" << QStringList{"Failed|/a.gcode|10|10"};
    QTest::newRow("printer error mid-print") << "sent:/a.gcode " + upToBuilding() + " Building@40 Idle!7"
                                             << QStringList{"Failed|/a.gcode|90|7"};
    // A second upload refused while printing leaves "busy" on every later report; the print goes on.
    QTest::newRow("busy answer, then finished") << "sent:/a.gcode " + upToBuilding() +
                                                       " Building@50!2 Building@100!2 Idle!2"
                                                << QStringList{"Finished|/a.gcode|100|0"};
    QTest::newRow("busy answer, then cancelled elsewhere")
        << "sent:/a.gcode " + upToBuilding() + " Building@50!2 Idle!2" << QStringList{"Cancelled|/a.gcode|90|0"};
    // Idle after running out of filament gives OutOfFilament, not Cancelled; here Idle falls at
    // step 14, for 100 s.
    QTest::newRow("out of filament, cancelled") << "sent:/a.gcode " + upToBuilding() +
                                                       " Building@30 OutOfFilament@30 Idle"
                                                << QStringList{"OutOfFilament|/a.gcode|100|0"};
    QTest::newRow("out of filament, owner cancels") << "sent:/a.gcode " + upToBuilding() +
                                                           " Building@30 OutOfFilament@30 cancel Idle"
                                                    << QStringList{"OutOfFilament|/a.gcode|110|0"};
    // Loading for a held job, cancelled meanwhile: the load finishes and the printer is idle.
    QTest::newRow("out of filament, cancelled while loading")
        << "sent:/a.gcode " + upToBuilding() + " Building@30 OutOfFilament@30 LoadHeating LoadExtruding Idle"
        << QStringList{"OutOfFilament|/a.gcode|120|0"};
    // Building@0 is at step 11, and after the load, pause and resume, Idle comes at step 20: 200 -
    // 40 = 160 s.
    QTest::newRow("out of filament, loaded, resumed, finished")
        << "sent:/a.gcode " + upToBuilding() +
               " Building@30 OutOfFilament@30 LoadHeating LoadExtruding Paused@30 Unpaused@30 Building@31 "
               "Building@100 Idle"
        << QStringList{"Finished|/a.gcode|160|0"};
    // Gone mid-print: the connection is lost, and the print may go on without it.
    QTest::newRow("unplugged mid-print") << "sent:/a.gcode " + upToBuilding() + " Building@30 unplugged"
                                         << QStringList{"ConnectionLost|/a.gcode|90|0"};
    // FileRx at 20 s and the unplugged report at 30 s gives 10 s.
    QTest::newRow("unplugged during the upload")
        << "sent:/a.gcode FileRx unplugged" << QStringList{"ConnectionLost|/a.gcode|10|0"};
    QTest::newRow("unplugged out of filament")
        << "sent:/a.gcode " + upToBuilding() + " Building@30 OutOfFilament@30 unplugged"
        << QStringList{"ConnectionLost|/a.gcode|100|0"};
    // A cable glitch: back with the same job, it is the same print, which ends once, as it really ends.
    QTest::newRow("back with its job, printed to the end")
        << "sent:/a.gcode " + upToBuilding() + " Building@30$J1 unplugged unplugged Building@60$J1 Building@100$J1 Idle"
        << QStringList{"ConnectionLost|/a.gcode|90|0", "Finished|/a.gcode|130|0"};
    // The second record keeps the first start: Idle at step 16 gives 160 - 40 = 120 s.
    QTest::newRow("back with its job, cancelled by the owner")
        << "sent:/a.gcode " + upToBuilding() + " Building@30$J1 unplugged Building@60$J1 cancel Idle"
        << QStringList{"ConnectionLost|/a.gcode|90|0", "Cancelled|/a.gcode|120|0"};
    // Idle is at step 15: 150 - 40 = 110 s, and the result is OutOfFilament.
    QTest::newRow("back with its job held for filament")
        << "sent:/a.gcode " + upToBuilding() + " Building@30$J1 unplugged OutOfFilament@30$J1 Idle"
        << QStringList{"ConnectionLost|/a.gcode|90|0", "OutOfFilament|/a.gcode|110|0"};
    // Another job id makes a new print named by its own file, timed from its first report:
    // Building@5 at 140 s, Idle at 160 s, 20 s.
    QTest::newRow("back with another job") << "sent:/a.gcode " + upToBuilding() +
                                                  " Building@30$J1 unplugged Building@5#b.gcode$J2 "
                                                  "Building@100#b.gcode$J2 Idle"
                                           << QStringList{"ConnectionLost|/a.gcode|90|0", "Finished|b.gcode|20|0"};
    // Idle after the return ends nothing more, and the repeated Idle adds nothing.
    QTest::newRow("back idle") << "sent:/a.gcode " + upToBuilding() + " Building@30$J1 unplugged Idle Idle"
                               << QStringList{"ConnectionLost|/a.gcode|90|0"};
    // A restart under a print fails it with error 0.
    QTest::newRow("printer restarted under the print") << "sent:/a.gcode " + upToBuilding() + " Building@30 PreInit"
                                                       << QStringList{"Failed|/a.gcode|90|0"};
    // Seen first mid-print (the program started late): its start comes from the printer's clock.
    QTest::newRow("seen first mid-print") << "Idle Building@40#job7.gcode+600 Building@100#job7.gcode Idle"
                                          << QStringList{"Finished|job7.gcode|620|0"};
    // A new upload replaces a job that never left the queue: only the one that ran is a print.
    QTest::newRow("queued job replaced") << "sent:/a.gcode FileRx JobQueued sent:/b.gcode " + upToBuilding() +
                                                " Building@100 Idle"
                                         << QStringList{"Finished|/b.gcode|90|0"};
    // Our upload failed on the way; what the printer runs next is not that file.
    QTest::newRow("failed upload, then another job")
        << "sent:/a.gcode sendFailed " + upToBuilding("job2.gcode") + " Building@100#job2.gcode Idle"
        << QStringList{"Finished|job2.gcode|90|0"};
    // The first print's record does not hold back the second, which stops at 20 percent and is
    // counted as cancelled.
    QTest::newRow("two prints in a row") << "sent:/a.gcode " + upToBuilding() + " Building@100 Idle sent:/b.gcode " +
                                                upToBuilding() + " Building@20 Idle"
                                         << QStringList{"Finished|/a.gcode|90|0", "Cancelled|/b.gcode|90|0"};
    // The first Idle, at step 14, ends the print at 100 s; the later repeats add no record.
    QTest::newRow("reports repeated") << "sent:/a.gcode " + upToBuilding() +
                                             " Building@100 Building@100 Idle Idle Idle"
                                      << QStringList{"Finished|/a.gcode|100|0"};
    // Filament work, calibration and restarts without a job end nothing.
    QTest::newRow("no job") << "Idle LoadHeating LoadExtruding Idle!6 UnloadHeating UnloadRetracting Idle PreInit "
                               "Initializing HomingInit HomingComplete Idle unplugged"
                            << QStringList{};
}

void tst_OrraPrintEnding::sequences() {
    QFETCH(QString, steps);
    QFETCH(QStringList, ended);
    // The whole list is compared, so both the number of ended prints and their order count.
    QCOMPARE(run(steps), ended);
}

void tst_OrraPrintEnding::texts_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("resultText");
    QTest::addColumn<QString>("message");

    // The record holds a full path, but each text names only the file.
    QTest::newRow("finished") << int(OrraPrintRecord::Finished) << 0 << "finished"
                              << "square.gcode has finished printing.";
    QTest::newRow("cancelled") << int(OrraPrintRecord::Cancelled) << 0 << "cancelled"
                               << "The print of square.gcode was cancelled.";
    // Error 12 has its own words; error 7, in the next row, is given only as a number.
    QTest::newRow("failed, known error") << int(OrraPrintRecord::Failed) << 12
                                         << "failed: error 12, the file arrived damaged"
                                         << "The print of square.gcode failed: the printer reported error 12 (the "
                                            "file arrived damaged).";
    QTest::newRow("failed, other error") << int(OrraPrintRecord::Failed) << 7 << "failed: error 7"
                                         << "The print of square.gcode failed: the printer reported error 7.";
    QTest::newRow("out of filament") << int(OrraPrintRecord::OutOfFilament) << 0 << "out of filament"
                                     << "The print of square.gcode stopped: the printer ran out of filament.";
    // Unplugging ends the sequence rows as ConnectionLost, so this result is only worded here.
    QTest::newRow("unplugged, read from an old history")
        << int(OrraPrintRecord::Unplugged) << 0 << "printer unplugged"
        << "The print of square.gcode stopped: the printer was unplugged.";
    QTest::newRow("connection lost") << int(OrraPrintRecord::ConnectionLost) << 0 << "connection lost"
                                     << "The connection to the printer was lost while it printed square.gcode. How "
                                        "the print ends is told when the printer is back.";
}

void tst_OrraPrintEnding::texts() {
    QFETCH(int, result);
    QFETCH(int, error);
    QFETCH(QString, resultText);
    QFETCH(QString, message);
    OrraPrintRecord record;
    // A full path under a home folder, while every expected text shows only "square.gcode".
    record.file = QStringLiteral("/home/ada/prints/square.gcode");
    record.result = OrraPrintRecord::Result(result);
    record.errorCode = error;
    QCOMPARE(record.resultText(), resultText);
    QCOMPARE(record.message(), message);
}

QTEST_GUILESS_MAIN(tst_OrraPrintEnding)
#include "tst_OrraPrintEnding.moc"
