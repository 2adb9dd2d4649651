// Which of the files handed to the program is printed, why the others are not, and how long a file
// from the command line waits for a printer.
#include "printers/OrraHandedFiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Each examine row checks one list of URLs three ways: as opened, as dropped while no printer is
// ready, and as dropped while one is. The timing tests each use their own OrraHandedFiles, with no
// parent.
class tst_OrraHandedFiles : public QObject {
    Q_OBJECT

private slots:
    // Builds the files once for every test; each holds the same G-code line. "gone.gcode" is never
    // created, so the missing row names a file that does not exist.
    void initTestCase();
    void examine_data();
    void examine();
    void dialogFilterOffersEveryEndingInBothCases();
    void fileWaitsForThePrinterThenPrints();
    void fileGivenUpWithAWordWhenNoPrinterComes();
    void secondFileWhileOneWaitsIsRefused();

private:
    // Every path in the rows is built inside this directory, which lasts as long as the test
    // object.
    QTemporaryDir m_dir;
};

void tst_OrraHandedFiles::initTestCase() {
    QVERIFY(m_dir.isValid());
    // The names cover each accepted ending in lower case and one in upper case, another kind of
    // file, a G-code ending that is not last, and a name that is only an ending.
    for (const char* name : {"part.gcode", "part.gco", "part.g", "PART.GCO", "part.stl", "part.gcode.txt", ".g"}) {
        QFile file(m_dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("G28\n");
    }
    // The folder's name ends like G-code, so only its being a folder can get it refused.
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder.gcode")));
}

void tst_OrraHandedFiles::examine_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("path");    // the file printed; empty when refused
    QTest::addColumn<QString>("refusal"); // a part of the reason given
    // Turns a name into a file URL inside the temporary directory, the form an open or a drop
    // hands over.
    const auto local = [this](const char* name) { return QUrl::fromLocalFile(m_dir.filePath(QLatin1String(name))); };

    // An accepted file comes back as its full path with no refusal; "PART.GCO" shows that the case
    // of the ending does not matter.
    for (const char* name : {"part.gcode", "part.gco", "part.g", "PART.GCO"})
        QTest::newRow(name) << QList<QUrl>{local(name)} << m_dir.filePath(QLatin1String(name)) << QString();
    // Refusals are matched with contains, so the rows after the first can check only this shared
    // tail, without the quoted name.
    const QString notGcode =
        QStringLiteral("is not a G-code file: the program prints files ending in .gcode, .gco or .g");
    QTest::newRow("another kind") << QList<QUrl>{local("part.stl")} << QString() << "\"part.stl\" " + notGcode;
    QTest::newRow("G-code name inside") << QList<QUrl>{local("part.gcode.txt")} << QString() << notGcode;
    QTest::newRow("an ending alone") << QList<QUrl>{local(".g")} << QString() << notGcode;
    // Two printable files are still refused as a pair, and the count appears in the text.
    QTest::newRow("two files") << QList<QUrl>{local("part.gcode"), local("part.g")} << QString()
                               << QStringLiteral("The printer takes one file at a time; 2 were given");
    QTest::newRow("folder") << QList<QUrl>{local("folder.gcode")} << QString()
                            << QStringLiteral("\"folder.gcode\" is a folder");
    // Unlike the other refusals, which quote only the file name, this one quotes the full path.
    QTest::newRow("missing") << QList<QUrl>{local("gone.gcode")} << QString()
                             << m_dir.filePath(QStringLiteral("gone.gcode")) + "\" does not exist";
    QTest::newRow("web address") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/part.gcode"))} << QString()
                                 << QStringLiteral("\"https://example.org/part.gcode\" is not on this computer");
    // An empty list is refused too, not passed over in silence.
    QTest::newRow("nothing") << QList<QUrl>{} << QString() << QStringLiteral("nothing here names a file");
}

void tst_OrraHandedFiles::examine() {
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, path);
    QFETCH(QString, refusal);
    const OrraHandedFiles::Verdict verdict = OrraHandedFiles::examine(urls);
    QCOMPARE(verdict.path, path);
    // An empty refusal column requires an empty refusal; otherwise the expected text must appear
    // in the reason, which is printed if the check fails.
    QVERIFY2(refusal.isEmpty() ? verdict.refusal.isEmpty() : verdict.refusal.contains(refusal),
             qPrintable(verdict.refusal));

    // A drop that could be printed is refused while no printer can take it, with the file's name.
    const OrraHandedFiles::Verdict dropped = OrraHandedFiles::examineDrop(urls, false);
    QVERIFY(dropped.path.isEmpty());
    if (!path.isEmpty())
        QCOMPARE(dropped.refusal, OrraHandedFiles::notReady(path));
    // A printable file's not-ready message names it, for example "part.gco". A file that is
    // refused anyway must carry its own reason, so that reason comes before the printer's
    // readiness.
    QVERIFY(dropped.refusal.contains(path.isEmpty() ? refusal : QFileInfo(path).fileName()));
    // With a printer ready, a drop gives the same path that examine gives.
    QCOMPARE(OrraHandedFiles::examineDrop(urls, true).path, path);
}

void tst_OrraHandedFiles::dialogFilterOffersEveryEndingInBothCases() {
    const QString filter = OrraHandedFiles::dialogFilter();
    QVERIFY2(filter.startsWith(QStringLiteral("G-code files (")), qPrintable(filter));
    // The section before the first ";;" is the G-code entry, and the checks below look only at it.
    const QString gcode = filter.section(QStringLiteral(";;"), 0, 0);
    // Splitting on spaces and parentheses turns "G-code files (*.gcode *.GCODE ...)" into separate
    // words, so each pattern must stand alone.
    for (const char* pattern : {"*.gcode", "*.GCODE", "*.gco", "*.GCO", "*.g", "*.G"})
        QVERIFY2(gcode.split(QRegularExpression(QStringLiteral("[ ()]")), Qt::SkipEmptyParts).contains(pattern),
                 pattern);
    // Everything after the first ";;" must be exactly this, so there is one other entry and no
    // more.
    QCOMPARE(filter.section(QStringLiteral(";;"), 1), QStringLiteral("All files (*)"));
}

// At start the printer has not reported yet: the file is kept until Print File could take it.
void tst_OrraHandedFiles::fileWaitsForThePrinterThenPrints() {
    // The second argument is how long a handed file waits; here it is long enough that the wait
    // never runs out during the test.
    OrraHandedFiles handed(nullptr, 60000);
    QSignalSpy printed(&handed, &OrraHandedFiles::printRequested);
    QSignalSpy refused(&handed, &OrraHandedFiles::refused);
    handed.setPrinterReady(false);
    // Relative to the working directory, as a shell hands it over.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    handed.hand({QStringLiteral("part.gco")});
    // The relative name is kept as an absolute path built from the working directory.
    QCOMPARE(handed.waiting(), m_dir.filePath(QStringLiteral("part.gco")));
    QVERIFY(printed.isEmpty());
    // The waiting file is sent during this call: the count is checked right after it, with no
    // event loop between.
    handed.setPrinterReady(true);
    QCOMPARE(printed.size(), 1);
    QCOMPARE(printed.at(0).at(0).toString(), m_dir.filePath(QStringLiteral("part.gco")));
    QVERIFY(handed.waiting().isEmpty());

    // Once ready, a file goes at once, and only once.
    handed.hand({m_dir.filePath(QStringLiteral("part.g"))});
    // Saying the printer is ready a second time must not send the file again, so the count stays
    // at 2.
    handed.setPrinterReady(true);
    QCOMPARE(printed.size(), 2);
    QCOMPARE(printed.at(1).at(0).toString(), m_dir.filePath(QStringLiteral("part.g")));
    QVERIFY(refused.isEmpty());
}

void tst_OrraHandedFiles::fileGivenUpWithAWordWhenNoPrinterComes() {
    // A short wait, so that the file is given up within refused.wait(), which runs the event loop
    // until the signal comes.
    OrraHandedFiles handed(nullptr, 50);
    QSignalSpy printed(&handed, &OrraHandedFiles::printRequested);
    QSignalSpy refused(&handed, &OrraHandedFiles::refused);
    handed.hand({m_dir.filePath(QStringLiteral("part.gcode"))});
    QVERIFY(refused.wait());
    // The words are the same ones a drop gets when no printer is ready.
    QCOMPARE(refused.at(0).at(0).toString(), OrraHandedFiles::notReady(m_dir.filePath(QStringLiteral("part.gcode"))));
    // A printer coming later does not print a file the owner was told was not sent.
    handed.setPrinterReady(true);
    QVERIFY(printed.isEmpty());
    QVERIFY(handed.waiting().isEmpty());
}

void tst_OrraHandedFiles::secondFileWhileOneWaitsIsRefused() {
    OrraHandedFiles handed(nullptr, 60000);
    QSignalSpy printed(&handed, &OrraHandedFiles::printRequested);
    QSignalSpy refused(&handed, &OrraHandedFiles::refused);
    handed.hand({m_dir.filePath(QStringLiteral("part.gcode"))});
    // The second file is refused during this call, while the first is still waiting.
    handed.hand({m_dir.filePath(QStringLiteral("part.g"))});
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.at(0).at(0).toString(),
             QStringLiteral("\"part.g\" was not sent: the program is still waiting for a printer to print "
                            "\"part.gcode\"."));
    // A refused file never waits: only the first is printed.
    handed.hand({m_dir.filePath(QStringLiteral("part.stl"))});
    QCOMPARE(refused.size(), 2);
    handed.setPrinterReady(true);
    QCOMPARE(printed.size(), 1);
    QCOMPARE(printed.at(0).at(0).toString(), m_dir.filePath(QStringLiteral("part.gcode")));
}

QTEST_GUILESS_MAIN(tst_OrraHandedFiles)
#include "tst_OrraHandedFiles.moc"
