// Tests of the program's database: a damaged, foreign or newer file is set aside whole and the program goes on
// with an empty database that keeps what follows.
#include "printers/OrraPrintHistory.h"
#include "queue/OrraDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Each test row gets its own temporary directory from init, so the database path never holds a
// file left by another row.
class tst_OrraDatabase : public QObject {
    Q_OBJECT

private slots:
    void init();
    void unusableDatabaseIsSetAside_data();
    void unusableDatabaseIsSetAside();

private:
    // The database sits in a data subdirectory, which init has to create because QTemporaryDir
    // makes only the top directory.
    QString databasePath() const { return m_dir->filePath(QStringLiteral("data/vantix.sqlite")); }
    QStringList setAside() const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

// Holds the text of every Qt message while keepMessages is installed; init clears it so a row sees
// only its own messages.
QStringList messagesSeen;
QtMessageHandler previousHandler = nullptr;
// Records the text and then hands it to the handler it replaced, so messages still reach the usual
// output.
void keepMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    messagesSeen.append(text);
    if (previousHandler)
        previousHandler(type, context, text);
}

// Builds a record that differs by n: n = 3 gives /prints/part3.gcode, started 08:03 UTC, lasting 3
// seconds.
OrraPrintRecord print(int n) {
    OrraPrintRecord record;
    record.file = QStringLiteral("/prints/part%1.gcode").arg(n);
    record.printer = QStringLiteral("M1");
    record.cpuId = QStringLiteral("CPU1");
    record.started = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC).addSecs(n * 60);
    record.seconds = n;
    return record;
}

// Runs SQL on the file with a connection of its own, as another program would.
void runSql(const QString& path, const QStringList& statements) {
    {
        // A connection named "raw" of its own; the inner block ends db and q before
        // removeDatabase, which Qt wants done while no handle to the connection is left.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const QString& statement : statements)
            QVERIFY2(q.exec(statement), qPrintable(statement));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
}

} // namespace

void tst_OrraDatabase::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Creates the data directory that holds the database file.
    QVERIFY(QDir().mkpath(QFileInfo(databasePath()).path()));
    messagesSeen.clear();
}

// Lists the data directory's entries named vantix.sqlite.damaged-*; System and Hidden are included
// so a set-aside FIFO or link is listed too.
QStringList tst_OrraDatabase::setAside() const {
    return QDir(QFileInfo(databasePath()).path())
        .entryList({QStringLiteral("vantix.sqlite.damaged-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

void tst_OrraDatabase::unusableDatabaseIsSetAside_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("random bytes") << "random";
    QTest::newRow("a damaged page") << "damaged page";
    QTest::newRow("of a newer version") << "newer";
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a link") << "link";
}

void tst_OrraDatabase::unusableDatabaseIsSetAside() {
    QFETCH(QString, kind);
    // The path encoded for the POSIX calls mkfifo, symlink and lstat.
    const QByteArray path = QFile::encodeName(databasePath());
    if (kind == QLatin1String("random")) {
        QFile file(databasePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Writes an eight-byte pattern 700 times, 5600 bytes that are not an SQLite file.
        file.write(QByteArray("\x89PNG\r\n\x1a\n").repeated(700));
    } else if (kind == QLatin1String("damaged page") || kind == QLatin1String("newer")) {
        {
            // Fills a real database through the print history, which the test expects to write
            // into the file at databasePath; the block closes it before the file is altered.
            OrraPrintHistory history(m_dir->filePath(QStringLiteral("data/print-history.json")));
            for (int n = 0; n < 200; ++n)
                history.add(print(n));
        }
        if (kind == QLatin1String("newer")) {
            // Changes only SQLite's user_version, leaving the file otherwise well formed.
            runSql(databasePath(), {QStringLiteral("PRAGMA user_version = 99")});
        } else {
            // The prints fill several pages; one in the middle turns to noise, as a bad sector would.
            QFile file(databasePath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            // More than four 4096-byte pages, so the overwritten third page, from offset 8192, has
            // pages on both sides.
            QVERIFY(file.size() > 4 * 4096);
            file.seek(2 * 4096);
            file.write(QByteArray(4096, '\xa5'));
        }
    } else if (kind == QLatin1String("fifo")) {
        // Opening a FIFO for reading would wait for a writer, so it has to be moved aside without
        // being opened.
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else {
        QCOMPARE(::symlink("/etc/passwd", path.constData()), 0);
    }
    // Taken before the open, to compare with the set-aside file; for the FIFO and the link it is
    // not compared.
    const qint64 before = QFileInfo(databasePath()).size();

    // Installed only around the open, so the set-aside warning is caught.
    previousHandler = qInstallMessageHandler(keepMessages);
    {
        OrraDatabase database(databasePath());
        QVERIFY(database.isOpen());
        // A write to the replacement database shows it is usable.
        QVERIFY(database.setSetting(QStringLiteral("probe"), QStringLiteral("kept")));
    }
    qInstallMessageHandler(previousHandler);
    const QStringList aside = setAside();
    QCOMPARE(aside.size(), 1);
    // Exactly one message may say a file was set aside, and it must name the entry found.
    const QStringList warnings = messagesSeen.filter(QStringLiteral("set aside as"));
    QVERIFY2(warnings.size() == 1 && warnings.first().contains(aside.first()), qPrintable(messagesSeen.join('\n')));
    // What was there is kept as it was, not opened as a database nor followed.
    const QFileInfo kept(QFileInfo(databasePath()).dir().filePath(aside.first()));
    QCOMPARE(kept.isSymLink(), kind == QLatin1String("link"));
    if (kind != QLatin1String("fifo") && kind != QLatin1String("link"))
        QCOMPARE(kept.size(), before);

    // The new database keeps what was written to it, and is owner-only.
    OrraDatabase again(databasePath());
    QCOMPARE(again.setting(QStringLiteral("probe")), QStringLiteral("kept"));
    struct stat st;
    // lstat rather than stat, so a link left at the path would show as a link and fail the
    // regular-file check.
    QCOMPARE(::lstat(path.constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    // Opening the replacement again sets nothing more aside.
    QCOMPARE(setAside(), aside);
}

QTEST_GUILESS_MAIN(tst_OrraDatabase)
#include "tst_OrraDatabase.moc"
