// Tests of the print history: the limit and order, a restart, the old history file taken over once, a damaged
// or odd old file set aside, who may read the database, what the slicer wrote kept with each print, and a
// database of the first version upgraded.
#include "printers/OrraJobMetadata.h"
#include "printers/OrraPrintHistory.h"
#include "printers/OrraPrintHistoryModel.h"
#include "queue/OrraDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Each test gets a fresh temporary folder from init, so a history or database written by one test
// never reaches the next; the history's JSON path and the database share one "data" folder.
class tst_OrraPrintHistory : public QObject {
    Q_OBJECT

private slots:
    void init();
    void keepsTheNewestFiftyAcrossRestarts();
    void ownerOnly();
    void takesOverTheOldFileOnce();
    void unreadableFileIsSetAside_data();
    void unreadableFileIsSetAside();
    void damagedPrintIsSetAsideAlone();
    void unwritableFolderKeepsPrintsInMemory();
    void printAgainOnlyForFilesThatAreThere();
    void keepsWhatTheSlicerWrote();
    void pictureIsSmallAndCapped();
    void upgradesTheFirstVersion();

private:
    QString historyPath() const { return m_dir->filePath(QStringLiteral("data/print-history.json")); }
    QString databasePath() const { return m_dir->filePath(QStringLiteral("data/vantix.sqlite")); }
    // Lists what the history put beside its file under a "damaged" name, including FIFOs, folders
    // and hidden entries, so anything set aside is seen whatever its kind.
    QStringList setAside() const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

// Builds a distinct record from n: e.g. print(52) gets the file "part52.gcode", cpuId "CPU1" (52 %
// 3), a start 52 hours after the base time and 152 seconds of printing.
OrraPrintRecord print(int n, OrraPrintRecord::Result result = OrraPrintRecord::Finished, int error = 0) {
    OrraPrintRecord record;
    record.file = QStringLiteral("/prints/part%1.gcode").arg(n);
    record.printer = QStringLiteral("M1");
    record.cpuId = QStringLiteral("CPU%1").arg(n % 3);
    record.started = QDateTime(QDate(2026, 3, 1), QTime(8, 0, 0, 250), Qt::UTC).addSecs(n * 3600);
    record.seconds = 100 + n;
    record.result = result;
    record.errorCode = error;
    return record;
}

// Collects every message logged while the handler is installed, so a test can count the warnings
// one constructor gave.
QStringList messagesSeen;
QtMessageHandler previousHandler = nullptr;
// Passes each message on to the handler it replaced, so the log still shows it.
void keepMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    messagesSeen.append(text);
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

void tst_OrraPrintHistory::init() {
    // A new folder per test; the old one is deleted when the unique_ptr lets it go.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Clears messages kept by an earlier test, since the list lives at namespace scope.
    messagesSeen.clear();
}

QStringList tst_OrraPrintHistory::setAside() const {
    return QDir(QFileInfo(historyPath()).path())
        .entryList({QStringLiteral("print-history.json.damaged-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

void tst_OrraPrintHistory::keepsTheNewestFiftyAcrossRestarts() {
    {
        OrraPrintHistory history(historyPath());
        QVERIFY(history.records().isEmpty());
        QSignalSpy changed(&history, &OrraPrintHistory::changed);
        for (int n = 1; n <= 53; ++n)
            history.add(print(n, n == 52 ? OrraPrintRecord::Failed : OrraPrintRecord::Unplugged, n == 52 ? 12 : 0));
        // One changed signal per add, even after the limit is reached and the oldest record drops
        // out.
        QCOMPARE(changed.count(), 53);
        QCOMPARE(history.records().size(), OrraPrintHistory::kLimit);
    }
    // A new run reads what the last one wrote: newest first, the three oldest gone, every field kept.
    OrraPrintHistory again(historyPath());
    QCOMPARE(again.records().size(), 50);
    QCOMPARE(again.records().first(), print(53, OrraPrintRecord::Unplugged));
    QCOMPARE(again.records().at(1), print(52, OrraPrintRecord::Failed, 12));
    QCOMPARE(again.records().last(), print(4, OrraPrintRecord::Unplugged));
    QVERIFY(setAside().isEmpty());

    OrraPrintHistoryModel model(&again);
    QCOMPARE(model.rowCount(), 50);
    QCOMPARE(model.index(1, OrraPrintHistoryModel::FileColumn).data().toString(), QStringLiteral("part52.gcode"));
    QCOMPARE(model.index(1, OrraPrintHistoryModel::ResultColumn).data().toString(),
             QStringLiteral("failed: error 12, the file arrived damaged"));
    // print(52) has 152 seconds, shown as 2 min 32 s.
    QCOMPARE(model.index(1, OrraPrintHistoryModel::DurationColumn).data().toString(), QStringLiteral("2 min 32 s"));
    // One more print keeps the model at 50 rows and puts the new finished print in row 0.
    again.add(print(54));
    QCOMPARE(model.rowCount(), 50);
    QCOMPARE(model.index(0, OrraPrintHistoryModel::ResultColumn).data().toString(), QStringLiteral("finished"));
}

void tst_OrraPrintHistory::ownerOnly() {
    // With umask 0022 a file created in the ordinary way would be 0644 and a folder 0755, so the
    // 0600 and 0700 checked below must come from the history's own code.
    const mode_t saved = ::umask(0022);
    {
        OrraPrintHistory history(historyPath());
        history.add(print(1));
        history.add(print(2));
    }
    ::umask(saved);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(databasePath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(historyPath()).path()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    // Nothing left behind by the transactions.
    QCOMPARE(QDir(QFileInfo(historyPath()).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"vantix.sqlite"});
}

// The history file of earlier versions: its prints come over with every field, the file stays beside the
// database under another name, and the next start neither reads it again nor doubles a print.
void tst_OrraPrintHistory::takesOverTheOldFileOnce() {
    // The old file lists prints newest first, as records() does, with one lost connection and one
    // failed print, to show that every result and error code comes over.
    const QJsonArray prints{print(3, OrraPrintRecord::ConnectionLost).toJson(),
                            print(2, OrraPrintRecord::Failed, 12).toJson(), print(1).toJson()};
    const QByteArray content = QJsonDocument(QJsonObject{{"version", 1}, {"prints", prints}}).toJson();
    QVERIFY(QDir().mkpath(QFileInfo(historyPath()).path()));
    QFile file(historyPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    const QList<OrraPrintRecord> old{print(3, OrraPrintRecord::ConnectionLost), print(2, OrraPrintRecord::Failed, 12),
                                     print(1)};
    {
        OrraPrintHistory history(historyPath());
        QCOMPARE(history.records(), old);
        // After the takeover the old name is gone and the bytes sit unchanged under ".migrated",
        // so the next start finds no old file to read again.
        QVERIFY(!QFile::exists(historyPath()));
        QFile kept(historyPath() + ".migrated");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        // The print that lost its connection ends after the move: its row is replaced, not kept twice.
        history.add(print(3));
    }
    OrraPrintHistory again(historyPath());
    QCOMPARE(again.records(), (QList<OrraPrintRecord>{print(3), print(2, OrraPrintRecord::Failed, 12), print(1)}));
    QVERIFY(setAside().isEmpty());
    // A history on the database the program opened for the queue reads the same prints.
    OrraDatabase database(databasePath());
    // Built on the database handed in, not on a path, it must read the same rows the path-based
    // history wrote into "vantix.sqlite".
    OrraPrintHistory shared(&database);
    QCOMPARE(shared.records(), again.records());
}

void tst_OrraPrintHistory::unreadableFileIsSetAside_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("kind");

    QTest::newRow("not JSON") << QByteArray("{\"version\":1,\"prints\":[{\"file\":") << "file";
    QTest::newRow("random bytes") << QByteArray("\x89PNG\r\n\x1a\n\0\0\xff", 11) << "file";
    QTest::newRow("empty") << QByteArray() << "file";
    QTest::newRow("a list, not a history") << QByteArray("[1,2,3]") << "file";
    // Version 2 is refused as a format this code cannot read, not read in part.
    QTest::newRow("newer format") << QByteArray("{\"version\":2,\"prints\":[]}") << "file";
    // Two MiB of spaces stands for a file too large to read.
    QTest::newRow("far too large") << QByteArray(2 * 1024 * 1024, ' ') << "file";
    // A FIFO without a writer would block any read; the constructor must return and set it aside.
    QTest::newRow("a FIFO") << QByteArray() << "fifo";
    QTest::newRow("a folder") << QByteArray() << "folder";
    QTest::newRow("not readable") << QByteArray("{\"version\":1,\"prints\":[]}") << "unreadable";
}

void tst_OrraPrintHistory::unreadableFileIsSetAside() {
    QFETCH(QByteArray, content);
    QFETCH(QString, kind);
    QVERIFY(QDir().mkpath(QFileInfo(historyPath()).path()));
    const QByteArray path = QFile::encodeName(historyPath());
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(historyPath()));
    } else {
        QFile file(historyPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        if (kind == QLatin1String("unreadable")) {
            // Root can read a file despite its mode bits, so this row would prove nothing.
            if (::geteuid() == 0)
                QSKIP("root reads every file");
            // Leaves only the owner's write bit, so opening the file for reading fails.
            QVERIFY(file.setPermissions(QFileDevice::WriteOwner));
        }
    }

    // The handler is installed only around the constructor, so the warnings counted are those of
    // loading alone.
    previousHandler = qInstallMessageHandler(keepMessages);
    OrraPrintHistory history(historyPath());
    qInstallMessageHandler(previousHandler);
    QVERIFY(history.records().isEmpty());
    const QStringList aside = setAside();
    QCOMPARE(aside.size(), 1);
    // Exactly one warning, and it names the set-aside file, so the owner can find it from the log.
    QVERIFY2(messagesSeen.filter(QStringLiteral("set aside as")).size() == 1, qPrintable(messagesSeen.join('\n')));
    QVERIFY(messagesSeen.join('\n').contains(aside.first()));

    // The next print starts a good history; what was set aside stays as it was.
    history.add(print(1));
    OrraPrintHistory again(historyPath());
    QCOMPARE(again.records().size(), 1);
    QCOMPARE(setAside(), aside);
}

// Among good prints, entries that cannot be read: only they go aside (and into the log); the others stay, and
// the history file no longer holds the damaged ones.
void tst_OrraPrintHistory::damagedPrintIsSetAsideAlone() {
    // Three kinds of bad entry: an object missing most fields, a record whose result is no known
    // word, and a bare number.
    const QJsonObject withoutFields{{"file", "/a.gcode"}, {"result", "finished"}};
    QJsonObject unknownResult = print(9).toJson();
    unknownResult.insert("result", "exploded");
    const QJsonArray prints{print(3).toJson(), withoutFields, print(2).toJson(), unknownResult, 42, print(1).toJson()};
    QVERIFY(QDir().mkpath(QFileInfo(historyPath()).path()));
    QFile file(historyPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"version", 1}, {"prints", prints}}).toJson());
    file.close();

    previousHandler = qInstallMessageHandler(keepMessages);
    OrraPrintHistory history(historyPath());
    qInstallMessageHandler(previousHandler);
    QCOMPARE(history.records(), (QList<OrraPrintRecord>{print(3), print(2), print(1)}));
    const QStringList aside = setAside();
    QCOMPARE(aside.size(), 1);
    const QStringList warnings = messagesSeen.filter(QStringLiteral("set aside as"));
    // Positions are counted from 1: the missing fields are entry 2, the unknown result entry 4 and
    // the number 42 entry 5.
    QVERIFY2(warnings.size() == 1 && warnings.first().contains(aside.first()) &&
                 warnings.first().contains(QStringLiteral("print 2, 4, 5 damaged")),
             qPrintable(messagesSeen.join('\n')));
    QFile kept(QFileInfo(historyPath()).dir().filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The set-aside file keeps only the damaged entries, in their order; the good ones are not
    // copied there.
    QCOMPARE(QJsonDocument::fromJson(kept.readAll()).object().value("prints").toArray(),
             (QJsonArray{withoutFields, unknownResult, 42}));

    // Read again, the history is whole and nothing more is set aside.
    messagesSeen.clear();
    previousHandler = qInstallMessageHandler(keepMessages);
    OrraPrintHistory again(historyPath());
    qInstallMessageHandler(previousHandler);
    QCOMPARE(again.records(), history.records());
    // A second load finds nothing damaged, which shows the damaged entries were taken out of the
    // history itself.
    QVERIFY(messagesSeen.filter(QStringLiteral("set aside")).isEmpty());
    QCOMPARE(setAside(), aside);
}

void tst_OrraPrintHistory::unwritableFolderKeepsPrintsInMemory() {
    // Root can create files in a folder without write permission, so the test would prove nothing.
    if (::geteuid() == 0)
        QSKIP("root writes into every folder");
    const QString folder = QFileInfo(historyPath()).path();
    QVERIFY(QDir().mkpath(folder));
    // Read and search only, so neither the JSON file nor the database can be created there.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    OrraPrintHistory history(historyPath());
    history.add(print(1));
    QCOMPARE(history.records().size(), 1);
    // The print is in memory although nothing reached the disk.
    QVERIFY(!QFile::exists(historyPath()));
    QVERIFY(!QFile::exists(databasePath()));
    // Gives back write permission so the temporary folder can be deleted.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void tst_OrraPrintHistory::printAgainOnlyForFilesThatAreThere() {
    const QString there = m_dir->filePath(QStringLiteral("there.gcode"));
    QFile file(there);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("G28\n");
    file.close();
    // The current folder holds "there.gcode", so a relative name would find a file if it were
    // treated as a path.
    QVERIFY(QDir::setCurrent(m_dir->path()));

    OrraPrintHistory history(historyPath());
    OrraPrintRecord record = print(1);
    record.file = m_dir->filePath(QStringLiteral("gone.gcode"));
    history.add(record);
    // A name the printer reported is no path here, even when such a file lies in the current folder.
    record.file = QStringLiteral("there.gcode");
    history.add(record);
    record.file = there;
    history.add(record);

    // Rows are newest first: 0 is the existing absolute path, 1 the bare name, 2 the missing file,
    // and row 3 does not exist.
    OrraPrintHistoryModel model(&history);
    QVERIFY(model.canPrintAgain(0, true));
    // The same existing file gives false when the second argument is false, so the file being
    // there is not enough alone.
    QVERIFY(!model.canPrintAgain(0, false));
    QVERIFY(!model.canPrintAgain(1, true));
    QVERIFY(!model.canPrintAgain(2, true));
    QVERIFY(!model.canPrintAgain(3, true));
    QFile::remove(there);
    // The answer follows the disk at the time of the call: once the file is deleted, row 0 can no
    // longer be printed again.
    QVERIFY(!model.canPrintAgain(0, true));
}

// A real slicer's file: its picture (scaled down), filament and planned time come back after a restart and
// show in the history's row.
void tst_OrraPrintHistory::keepsWhatTheSlicerWrote() {
    // VANTIX_TEST_DATA_DIR comes from the build, so the sample file is found wherever the test
    // runs.
    const auto metadata = OrraJobMetadata::read(QStringLiteral(VANTIX_TEST_DATA_DIR "/slicers/prusaslicer-png.gcode"));
    QVERIFY(!metadata->picture.isNull());
    QVERIFY(metadata->slicer.filament_g && metadata->slicer.estimated_seconds);
    OrraPrintRecord record = print(1);
    record.takeMetadata(*metadata);
    {
        OrraPrintHistory history(historyPath());
        history.add(record);
        history.add(print(2)); // a job from elsewhere: nothing known
    }
    OrraPrintHistory again(historyPath());
    QCOMPARE(again.records().size(), 2);
    // print(2) was added later, so the record with metadata sits at index 1 and compares equal
    // field by field after the restart.
    QCOMPARE(again.records().at(1), record);
    QCOMPARE(again.records().at(0), print(2));
    const QImage picture = again.records().at(1).pictureImage();
    QVERIFY(!picture.isNull());
    // The stored picture is scaled so that its longer side is exactly kPictureSide.
    QCOMPARE(qMax(picture.width(), picture.height()), OrraPrintRecord::kPictureSide);
    QCOMPARE(*again.records().at(1).filamentG, *metadata->slicer.filament_g);
    QCOMPARE(*again.records().at(1).plannedSeconds, qint64(*metadata->slicer.estimated_seconds));
    QCOMPARE(again.records().at(1).filamentType, QString::fromStdString(metadata->slicer.filament_type));

    OrraPrintHistoryModel model(&again);
    QVERIFY(model.index(1, OrraPrintHistoryModel::FileColumn).data(Qt::DecorationRole).value<QImage>() == picture);
    // A record without a picture gives an invalid decoration, not an empty image.
    QVERIFY(!model.index(0, OrraPrintHistoryModel::FileColumn).data(Qt::DecorationRole).isValid());
    QCOMPARE(model.index(1, OrraPrintHistoryModel::FilamentColumn).data().toString(), record.filamentText());
    QVERIFY(record.filamentText().contains(QStringLiteral(" g")));
    QCOMPARE(model.index(1, OrraPrintHistoryModel::PlannedColumn).data().toString(),
             OrraPrintRecord::durationText(*record.plannedSeconds));
    QCOMPARE(model.index(0, OrraPrintHistoryModel::FilamentColumn).data().toString(), QString());

    // A printer back after a lost connection is a new device that knows nothing of the file: the print's end
    // keeps what the record of the lost connection had.
    OrraPrintRecord lost = print(3, OrraPrintRecord::ConnectionLost);
    lost.takeMetadata(*metadata);
    // The lost connection's record holds the metadata; the print(3) that follows has none and
    // replaces it, yet the row keeps the metadata.
    again.add(lost);
    again.add(print(3));
    OrraPrintRecord finished = print(3);
    finished.takeMetadata(*metadata);
    // Three rows, not four: the end of print 3 took the place of its lost-connection row.
    QCOMPARE(again.records().size(), 3);
    QCOMPARE(again.records().first(), finished);
    // A new history read from disk gives the same merged record, so the merge was written and not
    // only kept in memory.
    QCOMPARE(OrraPrintHistory(historyPath()).records().first(), finished);
}

// A picture that compresses badly is made smaller until it fits, never stored at full size.
void tst_OrraPrintHistory::pictureIsSmallAndCapped() {
    OrraJobMetadata metadata;
    metadata.picture = QImage(800, 600, QImage::Format_ARGB32);
    // A fixed seed makes the noise the same on each run; random pixels compress badly and force
    // the size cap.
    QRandomGenerator noise(7);
    for (int y = 0; y < metadata.picture.height(); ++y)
        for (int x = 0; x < metadata.picture.width(); ++x)
            metadata.picture.setPixel(x, y, noise.generate());
    OrraPrintRecord record = print(1);
    record.takeMetadata(metadata);
    QVERIFY(!record.picture.isEmpty());
    // The stored bytes stay within kMaxPictureBytes even for a picture that compresses this badly.
    QVERIFY(record.picture.size() <= OrraPrintRecord::kMaxPictureBytes);
    const QImage small = record.pictureImage();
    QCOMPARE(small.width(), OrraPrintRecord::kPictureSide);
    // An 800 by 600 picture keeps its 4:3 shape: the width becomes kPictureSide and the height
    // three quarters of it.
    QCOMPARE(small.height(), OrraPrintRecord::kPictureSide * 3 / 4);
}

// A database written by the first version: its prints are read as before, and new prints keep what the
// slicer wrote.
void tst_OrraPrintHistory::upgradesTheFirstVersion() {
    QVERIFY(QDir().mkpath(QFileInfo(databasePath()).path()));
    {
        // A named connection keeps this setup apart from any connection the history opens; the
        // braces close the database and query before the connection is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("first"));
        db.setDatabaseName(databasePath());
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const char* statement :
             {"CREATE TABLE prints (id INTEGER PRIMARY KEY AUTOINCREMENT, file TEXT NOT NULL, printer TEXT NOT NULL, "
              "cpu_id TEXT NOT NULL, started TEXT NOT NULL, seconds INTEGER NOT NULL, result TEXT NOT NULL, "
              "error_code INTEGER NOT NULL DEFAULT 0)",
              "CREATE TABLE queue_jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, position INTEGER NOT NULL, "
              "file TEXT NOT NULL, cpu_id TEXT NOT NULL DEFAULT '', model TEXT NOT NULL DEFAULT '', "
              "state TEXT NOT NULL, printer_cpu_id TEXT NOT NULL DEFAULT '', added TEXT NOT NULL)",
              "CREATE TABLE queue_printers (cpu_id TEXT PRIMARY KEY, plate_clear INTEGER NOT NULL DEFAULT 0, "
              "plate_out INTEGER NOT NULL DEFAULT 0, stopped INTEGER NOT NULL DEFAULT 0, "
              "reason TEXT NOT NULL DEFAULT '')",
              "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
              "INSERT INTO prints (file, printer, cpu_id, started, seconds, result, error_code) VALUES "
              "('/prints/part1.gcode', 'M1', 'CPU1', '2026-03-01T09:00:00.250Z', 101, 'finished', 0)",
              "PRAGMA user_version = 1"})
            QVERIFY2(q.exec(QLatin1String(statement)), statement);
    }
    // Removing the connection before the history opens the same file leaves only one owner of it.
    QSqlDatabase::removeDatabase(QStringLiteral("first"));

    OrraPrintRecord withMetadata = print(2);
    // Fields the first schema has no columns for, so reading them back shows the upgrade added
    // them.
    withMetadata.filamentMm = 1234.5;
    withMetadata.filamentType = QStringLiteral("PETG");
    withMetadata.plannedSeconds = 600;
    {
        OrraPrintHistory history(historyPath());
        // The row written by hand matches print(1) field for field, so the old print reads as
        // before the upgrade.
        QCOMPARE(history.records(), QList<OrraPrintRecord>{print(1)});
        history.add(withMetadata);
    }
    OrraPrintHistory again(historyPath());
    QCOMPARE(again.records(), (QList<OrraPrintRecord>{withMetadata, print(1)}));
    QVERIFY(setAside().isEmpty());
    // The upgrade leaves no damaged copy of the database beside it.
    QCOMPARE(QDir(QFileInfo(databasePath()).path()).entryList({QStringLiteral("*.damaged-*")}), QStringList());
}

QTEST_GUILESS_MAIN(tst_OrraPrintHistory)
#include "tst_OrraPrintHistory.moc"
