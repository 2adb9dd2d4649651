// The real program handed G-code files as a file manager's "Open with" hands them over: on the command line of
// the first start, and through a second start to the running program, which prints them on the printer shown.
#include "E2eSession.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#define CHECK(session, step) QVERIFY2(step, qPrintable((session).lastError()))

class tst_e2e_OpenFile : public QObject {
    Q_OBJECT
private slots:
    void fileOnTheCommandLineIsPrinted();
    void secondStartHandsItsFilesToTheRunningProgram();
};

namespace {

bool startSession(E2eSession& s) {
    if (!s.startDisplay() || !s.startNetworkManager() || !s.startStore())
        return false;
    // No newer program on offer: its question is not what these runs are about.
    int status = 0;
    s.store().post("/control/releases", {{"desktop", QJsonObject{{"version", "1.5.0"}}}}, &status);
    return status == 200;
}

// The sample job under another name.
QString copyOfSample(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    QFile::remove(path);
    return QFile::copy(QStringLiteral(VANTIX_E2E_SAMPLE_JOB), path) ? path : QString();
}

// The stand-in printer took a job: it left idle.
bool printerTookAJob(E2eSession& s) {
    const QString state = s.call(QJsonObject{{"cmd", "printer"}, {"port", 1}})["state"].toString();
    return !state.isEmpty() && state != QLatin1String("IDLE");
}

} // namespace

// Started with a file before the printer has reported: the file waits for it and goes out as with Print File.
void tst_e2e_OpenFile::fileOnTheCommandLineIsPrinted() {
    QTemporaryDir files;
    QVERIFY(files.isValid());
    const QString job = copyOfSample(files, QStringLiteral("handed part.gco"));
    QVERIFY(!job.isEmpty());

    E2eSession s;
    CHECK(s, startSession(s));
    CHECK(s, s.launch({job}));
    CHECK(s, s.waitFor([&] { return printerTookAJob(s); }, 60000));
    CHECK(s, s.waitForText("panelFileValue", "handed part.gco", 30000));
    CHECK(s, s.screenshot("open-file-command-line"));
}

void tst_e2e_OpenFile::secondStartHandsItsFilesToTheRunningProgram() {
    QTemporaryDir files;
    QVERIFY(files.isValid());
    const QString job = copyOfSample(files, QStringLiteral("second.g"));
    const QString model = files.filePath(QStringLiteral("part.stl"));
    {
        QFile out(model);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("solid part\n");
    }

    E2eSession s;
    CHECK(s, startSession(s));
    CHECK(s, s.launch({}));
    CHECK(s, s.waitForText("statusLabel", "Idle", 60000));

    // What the printer cannot take is refused in the running program, with the reason; the second start ends.
    int code = -2;
    QString output;
    QVERIFY2(s.runAnother({model}, 30000, &code, &output),
             qPrintable(s.lastError() + "\nits output:\n" + output + "\nthe program's:\n" + s.programOutput()));
    QVERIFY2(code == 0, qPrintable(output));
    CHECK(s, s.waitFor([&] { return s.boxShowing("\"part.stl\" is not a G-code file"); }, 30000));
    CHECK(s, s.screenshot("open-file-refused"));
    CHECK(s, s.answerBox("\"part.stl\" is not a G-code file", "ok", 5000));
    QVERIFY(!printerTookAJob(s));

    QVERIFY2(s.runAnother({job}, 30000, &code, &output),
             qPrintable(s.lastError() + "\nits output:\n" + output + "\nthe program's:\n" + s.programOutput()));
    QVERIFY2(code == 0, qPrintable(output));
    QVERIFY(s.programRunning());
    CHECK(s, s.waitFor([&] { return printerTookAJob(s); }, 60000));
    CHECK(s, s.waitForText("panelFileValue", "second.g", 30000));
    CHECK(s, s.screenshot("open-file-second-start"));
}

QTEST_GUILESS_MAIN(tst_e2e_OpenFile)
#include "tst_e2e_OpenFile.moc"
