// The log: secret masking, rotation and pruning of log files, the start-up buffer and the file handler.
#include "shell/OrraLogging.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <vector>

namespace {

// A named category, so that records show a category other than the "default" one that plain
// qDebug() gives; the expected lines below show it as "OrraProbe".
Q_LOGGING_CATEGORY(lcProbe, "OrraProbe")

struct Passed {
    QtMsgType type;
    QString category;
    QString text;
};

// Guards passed, because a message handler runs on whichever thread logs, and the threads test
// logs from four at once.
QMutex passedMutex;
QVector<Passed> passed;

// Stands in for the handler that was installed before the log took over (Qt's own, in the program).
void recordPassedOn(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    QMutexLocker lock(&passedMutex);
    passed.append({type, QString::fromUtf8(context.category), text});
}

// An invalid modified time, the default, leaves the file with the time of this write, which is
// now.
void writeFile(const QString& path, const QByteArray& content, const QDateTime& modified = QDateTime()) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.flush(); // a later write would set the time again
    if (modified.isValid())
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Gives an empty array for a missing file, so the rotation test checks QFileInfo::exists as well,
// to tell a moved-away log from an empty one.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The name a rotated log takes for the day daysAgo before today, in ISO form; a negative value
// gives a future date, so rotatedName(-3) is dated three days ahead.
QString rotatedName(int daysAgo) {
    return QStringLiteral("OrraConfig-%1.log").arg(QDate::currentDate().addDays(-daysAgo).toString(Qt::ISODate));
}

// Noon keeps the time well inside that calendar day, so a shift of an hour or two still lands on
// the same date.
QDateTime noonDaysAgo(int days) {
    return QDateTime(QDate::currentDate().addDays(-days), QTime(12, 0));
}

// The stamp takes the first 23 characters (10 for the date, a blank, 8 for the time, a colon and 3
// for the milliseconds); the result is invalid when a line does not begin with a stamp.
QDateTime stampOf(const QString& line) {
    return QDateTime::fromString(line.left(23), QStringLiteral("yyyy.MM.dd hh:mm:ss:zzz"));
}

} // namespace

class tst_OrraLogging : public QObject {
    Q_OBJECT

private slots:
    // Must run before anything asks for the log directory: pointing XDG_DATA_HOME at the temporary
    // folder makes logDirectory resolve under it, which the startsWith check confirms.
    void initTestCase();

    void maskSecrets_data();
    void maskSecrets();
    void maskSecretsInDebugQuotedBody();

    void rotation_data();
    void rotation();
    void pruning_data();
    void pruning();

    void bufferedRecordsReachTheFileWithTheirOwnTimes();
    void fileHandlerKeepsLinesWholeAcrossThreads();
    void logFilterSilencesOnlyWiFiDebug();

private:
    // Each rotation and pruning row starts from an empty directory, so that files left by an
    // earlier row cannot be moved, kept or counted.
    void clearLogDirectory();

    // Lives for the whole test case and is removed with it, so every test in the class shares one
    // log directory.
    QTemporaryDir m_data;
};

void tst_OrraLogging::initTestCase() {
    QVERIFY(m_data.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
    QVERIFY(OrraLogging::logDirectory().startsWith(m_data.path()));
    QCOMPARE(QFileInfo(OrraLogging::logFilePath()).fileName(), QStringLiteral("OrraConfig.log"));
}

void tst_OrraLogging::clearLogDirectory() {
    QDir dir(OrraLogging::logDirectory());
    dir.removeRecursively();
    QVERIFY(QDir().mkpath(dir.path()));
}

// The expected text shows the rules. The string value of a member named password or key, or with a
// name ending in key or token, becomes eight asterisks in any letter case. The colon and any
// blanks around it shrink to a bare ":". Numbers, and the word password used as a value, stay as
// they were.
void tst_OrraLogging::maskSecrets_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");

    // Only the password member changes; grant_type's value is the word password and stays, because
    // it is a member's name that makes a value secret.
    QTest::newRow("indented body: password masked, e-mail kept")
        << QStringLiteral("Login request: {\n    \"email\": \"ann@example.com\",\n    \"grant_type\": \"password\",\n"
                          "    \"password\": \"hunter2\"\n}\n")
        << QStringLiteral("Login request: {\n    \"email\": \"ann@example.com\",\n    \"grant_type\": \"password\",\n"
                          "    \"password\":\"********\"\n}\n");
    QTest::newRow("no blank after the colon")
        << QStringLiteral("{\"password\":\"hunter2\"}") << QStringLiteral("{\"password\":\"********\"}");
    QTest::newRow("several blanks and a tab")
        << QStringLiteral("{\"password\":  \t \"hunter2\"}") << QStringLiteral("{\"password\":\"********\"}");
    QTest::newRow("blank before the colon")
        << QStringLiteral("{\"key\" : \"abc\"}") << QStringLiteral("{\"key\":\"********\"}");
    // The scanner has to step over each \" to find the real closing quote; stopping at the first
    // one would leave the rest of the value, b\"c, visible after the mask.
    QTest::newRow("escaped quotes inside the value")
        << QStringLiteral("{\"password\": \"a\\\"b\\\"c\", \"email\": \"x@y.z\"}")
        << QStringLiteral("{\"password\":\"********\", \"email\": \"x@y.z\"}");
    // Here the backslash before the closing quote is itself escaped, so that quote does end the
    // value; treating it as escaped would swallow the following ", \"n\": 1" member into the mask.
    QTest::newRow("value ending in an escaped backslash") << QStringLiteral("{\"password\": \"a\\\\\", \"n\": 1}")
                                                          << QStringLiteral("{\"password\":\"********\", \"n\": 1}");
    QTest::newRow("key without a blank") << QStringLiteral("{\"key\":\"k1\",\"other\":\"v\"}")
                                         << QStringLiteral("{\"key\":\"********\",\"other\":\"v\"}");
    QTest::newRow("member names ending in key")
        << QStringLiteral("{\"identifier_key\": \"abc\"}") << QStringLiteral("{\"identifier_key\":\"********\"}");
    // Both tokens in a sign-in answer are masked, while expires_in keeps its number and its blank
    // because it is not a string.
    QTest::newRow("sign-in answer tokens")
        << QStringLiteral("Body: {\"access_token\": \"aaa.bbb\", \"refresh_token\":\"ccc\", \"expires_in\": 3600}")
        << QStringLiteral(
               "Body: {\"access_token\":\"********\", \"refresh_token\":\"********\", \"expires_in\": 3600}");
    QTest::newRow("any letter case") << QStringLiteral("{\"Password\": \"x\"}")
                                     << QStringLiteral("{\"Password\":\"********\"}");
    // With no closing quote the mask runs to the end of the text, and the masked output gains a
    // closing quote after the asterisks.
    QTest::newRow("cut-off value is masked to the end")
        << QStringLiteral("{\"password\": \"hunt") << QStringLiteral("{\"password\":\"********\"");
    QTest::newRow("non-string value left alone") << QStringLiteral("{\"key\": 12}") << QStringLiteral("{\"key\": 12}");
    QTest::newRow("the word password as a value")
        << QStringLiteral("\"grant_type\": \"password\", \"email\": \"a@b.c\"")
        << QStringLiteral("\"grant_type\": \"password\", \"email\": \"a@b.c\"");
    QTest::newRow("plain text") << QStringLiteral("Printer state transition: Idle -> Printing")
                                << QStringLiteral("Printer state transition: Idle -> Printing");
}

void tst_OrraLogging::maskSecrets() {
    QFETCH(QString, text);
    QFETCH(QString, masked);
    QCOMPARE(OrraLogging::maskSecrets(text), masked);
}

// QDebug prints a QByteArray quoted, with inner quotes escaped as \" and line breaks as \n, so
// member names show as \"password\": and masking has to match that escaped form. The password
// itself holds a quote and a backslash, which come out escaped twice over.
void tst_OrraLogging::maskSecretsInDebugQuotedBody() {
    // How a web client logs a body it holds as bytes: Qt's debug stream quotes and escapes it.
    QJsonObject body;
    body.insert(QStringLiteral("email"), QStringLiteral("ann@example.com"));
    body.insert(QStringLiteral("password"), QStringLiteral("S3CR\"ET\\pw"));
    body.insert(QStringLiteral("access_token"), QStringLiteral("T0KEN"));
    QString logged;
    QDebug(&logged) << "Login request:" << QJsonDocument(body).toJson(QJsonDocument::Indented);

    const QString masked = OrraLogging::maskSecrets(logged);
    // The absence of "ET" shows the mask reaches past the doubly escaped quote inside the
    // password, and not just up to it.
    QVERIFY2(!masked.contains(QStringLiteral("S3CR")) && !masked.contains(QStringLiteral("ET")) &&
                 !masked.contains(QStringLiteral("T0KEN")),
             qPrintable(masked));
    // Raw strings, so each \" here is a backslash and a quote as they stand in the debug output.
    QVERIFY2(masked.contains(QStringLiteral(R"(password\":\"********\")")), qPrintable(masked));
    QVERIFY2(masked.contains(QStringLiteral(R"(access_token\":\"********\")")), qPrintable(masked));
    QVERIFY2(masked.contains(QStringLiteral(R"(\"email\": \"ann@example.com\")")), qPrintable(masked));
}

// The columns give the age of the current log's modification time, whether a rotated file with the
// matching name already exists, and what is expected afterwards in each file.
void tst_OrraLogging::rotation_data() {
    QTest::addColumn<int>("modifiedDaysAgo");
    QTest::addColumn<bool>("rotatedNameTaken");
    QTest::addColumn<bool>("currentStays");
    QTest::addColumn<bool>("rotatedHoldsCurrent");

    QTest::newRow("modified today: appended to") << 0 << false << true << false;
    QTest::newRow("modified yesterday: moved") << 1 << false << false << true;
    QTest::newRow("modified 5 days ago: moved") << 5 << false << false << true;
    QTest::newRow("rotated name taken: stays") << 1 << true << true << false;
}

// rotateLogs moves OrraConfig.log to a name dated with its modification day, unless that day is
// today or the dated name is already taken; in both of those cases the file stays. For example, a
// file modified 5 days ago goes to rotatedName(5), and the current file is then gone.
void tst_OrraLogging::rotation() {
    QFETCH(int, modifiedDaysAgo);
    QFETCH(bool, rotatedNameTaken);
    QFETCH(bool, currentStays);
    QFETCH(bool, rotatedHoldsCurrent);

    clearLogDirectory();
    const QDir dir(OrraLogging::logDirectory());
    const QString current = dir.filePath(QStringLiteral("OrraConfig.log"));
    const QString rotated = dir.filePath(rotatedName(modifiedDaysAgo));
    // A modifiedDaysAgo of 0 passes an invalid time, so the file keeps the time of its write,
    // which is today.
    writeFile(current, "current\n", modifiedDaysAgo > 0 ? noonDaysAgo(modifiedDaysAgo) : QDateTime());
    if (rotatedNameTaken)
        writeFile(rotated, "older\n");

    OrraLogging::rotateLogs();

    QCOMPARE(readFile(current), currentStays ? QByteArray("current\n") : QByteArray());
    QCOMPARE(QFileInfo::exists(current), currentStays);
    if (rotatedHoldsCurrent)
        QCOMPARE(readFile(rotated), QByteArray("current\n"));
    if (rotatedNameTaken)
        QCOMPARE(readFile(rotated), QByteArray("older\n"));
    // With nothing moved and no name taken beforehand, rotation must not have created any dated
    // file at all.
    if (!rotatedHoldsCurrent && !rotatedNameTaken)
        QCOMPARE(dir.entryList({QStringLiteral("OrraConfig-*.log")}, QDir::Files), QStringList());
}

// Rotated logs dated 7 days back or less are kept, and 8 days or more are deleted. Names with a
// future date, no date, another extension or another prefix are never deleted.
void tst_OrraLogging::pruning_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("modifiedDaysAgo");
    QTest::addColumn<bool>("kept");

    // The date in the name decides, whatever the file's own time says.
    QTest::newRow("named 7 days ago") << rotatedName(7) << 0 << true;
    QTest::newRow("named 8 days ago") << rotatedName(8) << 0 << false;
    QTest::newRow("named 40 days ago") << rotatedName(40) << 0 << false;
    QTest::newRow("named yesterday, modified long ago") << rotatedName(1) << 30 << true;
    QTest::newRow("named in the future") << rotatedName(-3) << 30 << true;
    QTest::newRow("no date in the name") << QStringLiteral("OrraConfig-latest.log") << 30 << true;
    QTest::newRow("other extension") << rotatedName(30).replace(QStringLiteral(".log"), QStringLiteral(".txt")) << 30
                                     << true;
    QTest::newRow("other prefix") << QStringLiteral("Other-2001-01-01.log") << 30 << true;
}

// rotateLogs prunes as well as rotates; the file's own time is set apart from the date in its
// name, so that the name alone is shown to decide.
void tst_OrraLogging::pruning() {
    QFETCH(QString, name);
    QFETCH(int, modifiedDaysAgo);
    QFETCH(bool, kept);

    clearLogDirectory();
    const QString path = QDir(OrraLogging::logDirectory()).filePath(name);
    writeFile(path, "rotated\n", noonDaysAgo(modifiedDaysAgo));

    OrraLogging::rotateLogs();

    QCOMPARE(QFileInfo::exists(path), kept);
}

// The order matters. recordPassedOn is installed first, so it is the handler that captureEarly
// finds in place and later passes live records on to. Early records are held back until
// switchToLogFile, then written with the times they were logged at. The 300 ms sleep between the
// two early records shows in their stamps, whereas records stamped at the switch would be almost
// equal.
void tst_OrraLogging::bufferedRecordsReachTheFileWithTheirOwnTimes() {
    clearLogDirectory();
    qInstallMessageHandler(recordPassedOn);
    OrraLogging::captureEarly();

    qDebug() << "early one";
    QThread::msleep(300);
    qCWarning(lcProbe).noquote() << R"(early two {"password": "hunter2"})";
    QCOMPARE(passed.size(), 0); // held back, not shown

    OrraLogging::switchToLogFile();
    qCDebug(lcProbe).noquote() << R"(live debug {"key": "k"})";
    // Info does not go to the file, yet it still reaches the earlier handler, as passed.at(1)
    // shows.
    qInfo() << "info is not a log level of the file";
    qCritical() << "live critical";
    OrraLogging::flushLogFile();

    const QStringList lines = QString::fromUtf8(readFile(OrraLogging::logFilePath())).split(QLatin1Char('\n'));
    // Splitting text that ends in a line break leaves one empty string at the end, so 4 lines give
    // 5 parts.
    QCOMPARE(lines.size(), 5); // four lines, each ended by a line break
    QCOMPARE(lines.at(4), QString());
    const QStringList expected = {
        QStringLiteral(" - default Debug: early one"),
        QStringLiteral(R"( - OrraProbe Warning: early two {"password":"********"})"),
        QStringLiteral(R"( - OrraProbe Debug: live debug {"key":"********"})"),
        QStringLiteral(" - default Critical: live critical"),
    };
    for (int i = 0; i < expected.size(); ++i) {
        QVERIFY2(stampOf(lines.at(i)).isValid(), qPrintable(lines.at(i)));
        // mid(23) skips the stamp. The rest shows the category ("default" when none is given), the
        // level name and the masked text; noquote keeps the text free of debug-stream quotes.
        QCOMPARE(lines.at(i).mid(23), expected.at(i));
    }
    const qint64 apart = stampOf(lines.at(0)).msecsTo(stampOf(lines.at(1)));
    // A bound of 250 ms, not 300, leaves room for the resolution of the clock that stamps the
    // records.
    QVERIFY2(apart >= 250, qPrintable(QString::number(apart)));

    // The earlier handler gets the live records only, masked; the buffered ones went to the file alone.
    QMutexLocker lock(&passedMutex);
    // Three records: the live debug, info and critical ones. The two early ones never reached the
    // earlier handler.
    QCOMPARE(passed.size(), 3);
    QCOMPARE(passed.at(0).text, QStringLiteral(R"(live debug {"key":"********"})"));
    QCOMPARE(passed.at(0).category, QStringLiteral("OrraProbe"));
    QCOMPARE(passed.at(1).type, QtInfoMsg);
    QCOMPARE(passed.at(2).type, QtCriticalMsg);
}

// Depends on running after bufferedRecordsReachTheFileWithTheirOwnTimes, which QtTest does because
// it runs slots in the order they are declared. Truncating the file leaves only this test's lines
// in it.
void tst_OrraLogging::fileHandlerKeepsLinesWholeAcrossThreads() {
    // Runs after the switch above: the file handler is installed.
    QFile::resize(OrraLogging::logFilePath(), 0);
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<QThread*> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(QThread::create([t] {
            for (int i = 0; i < kLines; ++i)
                qCDebug(lcProbe, "thread %d line %d with some padding to make lines longer", t, i);
        }));
    }
    for (QThread* thread : threads)
        thread->start();
    for (QThread* thread : threads) {
        // The 60 s bound turns a hang into a failure rather than a test that never ends.
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    OrraLogging::flushLogFile();

    // Each line must match as a whole, so pieces of two records run together on one line, or split
    // across two, fail the match.
    const QRegularExpression whole(QStringLiteral(
        R"(^\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d:\d{3} - OrraProbe Debug: thread (\d) line (\d+) with some padding to make lines longer$)"));
    const QStringList lines =
        QString::fromUtf8(readFile(OrraLogging::logFilePath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), kThreads * kLines);
    // Per thread, line numbers must come in order from 0; together with the count of 2000 this
    // means no line was lost, doubled or reordered within its thread.
    QVector<int> next(kThreads, 0);
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = whole.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int thread = match.captured(1).toInt();
        QCOMPARE(match.captured(2).toInt(), next[thread]++);
    }
}

// The filter turns off only the debug records of WiFiClient; its warnings stay on, and other
// categories such as OrraDevice keep their debug records.
void tst_OrraLogging::logFilterSilencesOnlyWiFiDebug() {
    OrraLogging::applyLogFilter();
    const QLoggingCategory wifi("WiFiClient");
    const QLoggingCategory device("OrraDevice");
    QVERIFY(!wifi.isDebugEnabled());
    QVERIFY(wifi.isWarningEnabled());
    QVERIFY(device.isDebugEnabled());
}

QTEST_GUILESS_MAIN(tst_OrraLogging)
#include "tst_OrraLogging.moc"
