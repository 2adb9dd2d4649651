// Tests of which dropped things are print jobs and which files are sent only after a question.
#include "printers/OrraHandedFiles.h"
#include "printers/OrraPrintFileCheck.h"

#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

// Two data-driven checks: one on which lists of dropped URLs yield a single job file path, one on
// which file contents make the program ask before sending.
class tst_OrraPrintFileCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void droppedJobFile_data();
    void droppedJobFile();
    void question_data();
    void question();

private:
    // Writes the bytes into the temporary folder and returns the full path; a failed open or a
    // short write stops the whole run through qFatal, because later rows depend on the file being
    // there.
    QString write(const QString& name, const QByteArray& bytes);
    // Lives as long as the test object, so the files written in initTestCase stay for every row of
    // both tests.
    QTemporaryDir m_dir;
};

QString tst_OrraPrintFileCheck::write(const QString& name, const QByteArray& bytes) {
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

void tst_OrraPrintFileCheck::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Two G-code files whose names differ in case, one file of another kind, and a folder whose
    // name ends in .gcode, so the folder row tests the kind of entry and not just the ending.
    write("part.gcode", "G28\n");
    write("PART2.GCODE", "G28\n");
    write("part.stl", "solid part\n");
    QVERIFY(QDir(m_dir.path()).mkdir("folder.gcode"));
}

void tst_OrraPrintFileCheck::droppedJobFile_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("file");
    // Builds a file URL whether or not the file exists; "gone.gcode" is never written.
    const auto local = [this](const char* name) { return QUrl::fromLocalFile(m_dir.filePath(name)); };
    const QString part = m_dir.filePath("part.gcode");

    // An empty expected path means no job file is picked.
    QTest::newRow("one gcode file") << QList<QUrl>{local("part.gcode")} << QString() << part;
    QTest::newRow("upper-case ending") << QList<QUrl>{local("PART2.GCODE")} << QString()
                                       << m_dir.filePath("PART2.GCODE");
    // Both files are G-code, yet the expected path is empty: a drop counts only when it holds a
    // single file.
    QTest::newRow("two files") << QList<QUrl>{local("part.gcode"), local("PART2.GCODE")} << QString() << QString();
    QTest::newRow("another kind") << QList<QUrl>{local("part.stl")} << QString() << QString();
    QTest::newRow("folder") << QList<QUrl>{local("folder.gcode")} << QString() << QString();
    QTest::newRow("missing file") << QList<QUrl>{local("gone.gcode")} << QString() << QString();
    QTest::newRow("web address") << QList<QUrl>{QUrl("https://example.org/part.gcode")} << QString() << QString();
    // The path is given only as text, with no URL list; the check reads mime.urls(), so it finds
    // nothing.
    QTest::newRow("text naming a file") << QList<QUrl>{} << part << QString();
}

void tst_OrraPrintFileCheck::droppedJobFile() {
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(QString, file);
    QMimeData mime;
    if (!urls.isEmpty())
        mime.setUrls(urls);
    if (!text.isEmpty())
        mime.setText(text);
    // The window reads a drop's files as the program reads files handed to it.
    QCOMPARE(OrraHandedFiles::examine(mime.urls()).path, file);
}

void tst_OrraPrintFileCheck::question_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why"); // empty: sent without a question

    QTest::newRow("g-code") << QByteArray("; sliced\nM82\nG28\n") << QString();
    QTest::newRow("empty") << QByteArray() << "The file is empty.";
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << "It holds binary data, not text.";
    QTest::newRow("no command") << QByteArray("Shopping list\nfilament\n") << "It does not start with G-code commands.";
}

void tst_OrraPrintFileCheck::question() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    // The file name comes from the row's tag, e.g. row "empty" writes "job-empty.gcode", so each
    // row has its own file.
    const QString path = write(QString("job-%1.gcode").arg(QTest::currentDataTag()), bytes);
    const QString asked = OrraPrintFileCheck::question(path);
    if (why.isEmpty()) {
        QVERIFY2(asked.isEmpty(), qPrintable(asked));
        return;
    }
    // Only the file name, not the full path, is quoted, then the row's reason, then the question
    // on a new line.
    QCOMPARE(asked, QStringLiteral("\"%1\" does not look like a G-code file. %2\nSend it to the printer anyway?")
                        .arg(QFileInfo(path).fileName(), why));
}

QTEST_GUILESS_MAIN(tst_OrraPrintFileCheck)
#include "tst_OrraPrintFileCheck.moc"
