// The standard-stream tee: when a line ends, where it goes, pass-through, and writers on several threads.
#include "shell/OrraStreamSink.h"
#include "shell/TeeStreamBuf.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

namespace {

struct Logged {
    QtMsgType type;
    QString category;
    QString text;
};

QMutex loggedMutex;
QVector<Logged> logged;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    QMutexLocker lock(&loggedMutex);
    logged.append({type, QString::fromUtf8(context.category), text});
}

// Swaps the records out under the lock, so it returns everything logged so far and leaves the list
// empty; init calls it to drop records from earlier tests.
QVector<Logged> takeLogged() {
    QMutexLocker lock(&loggedMutex);
    QVector<Logged> taken;
    taken.swap(logged);
    return taken;
}

using Tee = TeeStreamBuf<OrraStreamSink>;

} // namespace

class tst_TeeStreamBuf : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineEndsOnlyAtSingleLineBreak_data();
    void lineEndsOnlyAtSingleLineBreak();
    void writersOnSeveralThreadsKeepTheirLines();
    void destructionRestoresStreamAndKeepsUnfinishedLine();
};

// Installed once for the whole case; every record from the tee reaches this handler.
void tst_TeeStreamBuf::initTestCase() {
    qInstallMessageHandler(recordMessage);
}

void tst_TeeStreamBuf::init() {
    takeLogged();
}

// Clearing the rules keeps the row that turns off cout.debug from silencing later tests.
void tst_TeeStreamBuf::cleanup() {
    QLoggingCategory::setFilterRules(QString());
}

// Standard output logs as debug records in category "cout", standard error as warnings in "cerr";
// the rule cout.debug=false silences the output side.
void tst_TeeStreamBuf::lineEndsOnlyAtSingleLineBreak_data() {
    QTest::addColumn<bool>("standardError");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("logs");
    QTest::addColumn<QString>("category");
    QTest::addColumn<int>("type");

    QTest::newRow("standard output") << false << QString() << true << QStringLiteral("cout") << int(QtDebugMsg);
    QTest::newRow("standard error") << true << QString() << true << QStringLiteral("cerr") << int(QtWarningMsg);
    QTest::newRow("standard output, debug switched off")
        << false << QStringLiteral("cout.debug=false") << false << QString() << 0;
}

// A line break inside a block written in one call does not end the line. Only std::endl, or a lone
// put('\n'), does, so the three writes give two records. The console still receives every
// character unchanged.
void tst_TeeStreamBuf::lineEndsOnlyAtSingleLineBreak() {
    QFETCH(bool, standardError);
    QFETCH(QString, rules);
    QFETCH(bool, logs);
    QFETCH(QString, category);
    QFETCH(int, type);

    QLoggingCategory::setFilterRules(rules);
    std::ostringstream console;
    // The tee puts itself in place as the console's buffer while it lives, so everything written
    // to console passes through it.
    Tee tee(console, standardError ? OrraStreamSink::standardError() : OrraStreamSink::standardOutput());

    console << "first part\n"; // a block, even though it ends in a line break
    console << "second part";
    // Nothing is logged before the line is ended, even though the first block contained a line
    // break.
    QCOMPARE(takeLogged().size(), 0);
    console << std::endl;
    console.put('x');
    console.put('\n');

    // Everything reaches the console unchanged.
    QCOMPARE(QString::fromStdString(console.str()), QStringLiteral("first part\nsecond part\nx\n"));
    const QVector<Logged> lines = takeLogged();
    if (!logs) {
        QCOMPARE(lines.size(), 0);
        return;
    }
    QCOMPARE(lines.size(), 2);
    // Shown the way Qt's debug stream shows a string: quoted, with the line break escaped.
    QCOMPARE(lines.at(0).text, QStringLiteral(R"("first part\nsecond part")"));
    QCOMPARE(lines.at(1).text, QStringLiteral(R"("x")"));
    for (const Logged& line : lines) {
        QCOMPARE(line.category, category);
        QCOMPARE(int(line.type), type);
    }
}

// Each line is written in pieces, with a yield between them, and still has to reach the log as one
// record; the tee is scoped so it is destroyed before the records are read.
void tst_TeeStreamBuf::writersOnSeveralThreadsKeepTheirLines() {
    // Like the library: several threads, each line written in pieces and ended by std::endl.
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::ostringstream console;
    {
        Tee tee(console, OrraStreamSink::standardOutput());
        // A start barrier: each thread counts itself in, then spins until all four have arrived.
        std::atomic<int> ready{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&console, &ready, t] {
                // All start together, so that their writes overlap.
                ++ready;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                // A thread can lose the processor between any two pieces of its line.
                for (int i = 0; i < kLines; ++i) {
                    console << "thread " << t << " line " << i;
                    std::this_thread::yield();
                    console << " -- "
                            << "tail" << std::endl;
                }
            });
        }
        for (std::thread& writer : writers)
            writer.join();
    }

    const QVector<Logged> lines = takeLogged();
    // 2000 records, each a whole line, with each thread's lines in order from 0; a mixed or lost
    // line fails either the match or the count.
    QCOMPARE(lines.size(), kThreads * kLines);
    const QRegularExpression whole(QStringLiteral(R"(^"thread (\d) line (\d+) -- tail"$)"));
    QVector<int> next(kThreads, 0);
    for (const Logged& line : lines) {
        const QRegularExpressionMatch match = whole.match(line.text);
        QVERIFY2(match.hasMatch(), qPrintable(line.text));
        const int thread = match.captured(1).toInt();
        QCOMPARE(match.captured(2).toInt(), next[thread]++);
    }
}

// Destroying the tee puts the original buffer back and logs the unfinished line. Writes made after
// that reach the string only and are not logged.
void tst_TeeStreamBuf::destructionRestoresStreamAndKeepsUnfinishedLine() {
    std::ostringstream console;
    std::ostream& stream = console; // the stream's buffer, not the string stream's own
    std::streambuf* const original = stream.rdbuf();
    {
        Tee tee(console, OrraStreamSink::standardOutput());
        QCOMPARE(stream.rdbuf(), static_cast<std::streambuf*>(&tee));
        console << "no line break yet";
    }
    QCOMPARE(stream.rdbuf(), original);
    const QVector<Logged> lines = takeLogged();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).text, QStringLiteral(R"("no line break yet")"));

    console << "after" << std::endl;
    QCOMPARE(takeLogged().size(), 0);
    QCOMPARE(QString::fromStdString(console.str()), QStringLiteral("no line break yetafter\n"));
}

QTEST_GUILESS_MAIN(tst_TeeStreamBuf)
#include "tst_TeeStreamBuf.moc"
