// Opens the program's database, checks it, creates or upgrades its tables, and sets aside what is not ours.
#include "queue/OrraDatabase.h"

#include "shell/OrraPrivateFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcDatabase, "OrraDatabase")

const char* const kFileName = "vantix.sqlite";
// SQLite's companions of a database file: a journal left by a crash belongs to the file it was written for.
const char* const kCompanions[] = {"-journal", "-wal", "-shm"};

// Reads errno at the moment of the call, so it must come straight after the failing call and
// before close() or anything else can overwrite errno.
QString strerrorText() {
    return QString::fromLocal8Bit(::strerror(errno));
}

// Makes the file owner-only before SQLite opens it: SQLite creates files under the umask, and its journals
// take the mode of the database.
bool prepareFile(const QString& path, QString* problem) {
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, O_NONBLOCK keeps open from
    // hanging on a FIFO, and O_CREAT with 0600 makes a missing file owner-only from the start; the
    // descriptor only checks and fixes the mode and is closed again.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        *problem = strerrorText();
        return false;
    }
    struct stat st;
    // fstat on the opened descriptor checks the very file that was opened, not whatever the path
    // names a moment later.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // "closed" means closed to others: true when the permission bits are already exactly 0600,
    // otherwise only when fchmod succeeds; a file at 0644 is changed to 0600, a file at 0600 is
    // left untouched.
    const bool closed = regular && ((st.st_mode & 0777) == 0600 || ::fchmod(fd, 0600) == 0);
    if (!regular)
        *problem = QStringLiteral("not a regular file");
    else if (!closed)
        *problem = strerrorText();
    ::close(fd);
    // On false the file stays where it is; the caller decides whether to move it aside.
    return closed;
}

} // namespace

OrraDatabase::OrraDatabase(const QString& path, QObject* parent) : QObject(parent), m_path(path) {
    // Qt keeps connections in one process-wide registry by name, so each instance gets its own
    // name, "OrraDatabase-1", "OrraDatabase-2" and so on; the counter is atomic so two threads
    // constructing at once cannot draw the same number.
    static std::atomic<int> counter{0};
    m_connection = QStringLiteral("OrraDatabase-%1").arg(++counter);
    // open() runs exactly once; its result, not the value createSchema leaves, decides whether the
    // database is open.
    m_open = open();
}

OrraDatabase::~OrraDatabase() {
    // Removes the named connection from Qt's registry, so a later instance never finds a stale
    // one.
    disconnect();
}

QString OrraDatabase::defaultPath() {
    // The folder follows the application name, so a process that has not called
    // OrraDataFolder::adoptName gets a different folder and a different file.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') +
           QLatin1String(kFileName);
}

QString OrraDatabase::pathBeside(const QString& path) {
    // For "/x/old.db" this gives "/x/vantix.sqlite".
    return QFileInfo(path).dir().filePath(QLatin1String(kFileName));
}

// Tries the file as it is; when it cannot be used, moves it aside and tries once on a new empty
// file. A prepareFile failure on the first pass does not move anything aside and leaves the
// database closed.
bool OrraDatabase::open() {
    OrraPrivateFolder::make(QFileInfo(m_path).path());
    QString problem;
    struct stat st;
    // A link, a FIFO or a folder at the path is nothing we wrote: opening it could block or lead elsewhere.
    if (::lstat(QFile::encodeName(m_path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        setAside(QStringLiteral("not a regular file"));
    if (!prepareFile(m_path, &problem)) {
        qCWarning(lcDatabase) << "Cannot open the database" << m_path << "(" << problem
                              << "); keeping the history and the queue in memory";
        return false;
    }
    if (connectAndCheck(&problem))
        return true;
    // The connection is closed and removed before the rename, so no SQLite handle still holds the
    // file being moved and the second addDatabase finds the name free.
    disconnect();
    setAside(problem);
    // A new empty file reads user_version 0, so connectAndCheck goes on to build every table
    // through createSchema.
    if (prepareFile(m_path, &problem) && connectAndCheck(&problem))
        return true;
    disconnect();
    qCWarning(lcDatabase) << "Cannot make a new database" << m_path << "(" << problem
                          << "); keeping the history and the queue in memory";
    return false;
}

// Opens the connection, runs quick_check, reads user_version and builds or upgrades the schema
// when it is older; on false the reason is in problem and the caller removes the connection.
bool OrraDatabase::connectAndCheck(QString* problem) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    // Another part of the program may hold the file for a moment; waiting beats failing a print's record.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        *problem = db.lastError().text();
        return false;
    }
    QSqlQuery query(db);
    // quick_check returns the single row "ok" for a sound file; otherwise only its first row is
    // given as the reason.
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()) {
        *problem = query.lastError().text();
        return false;
    }
    if (query.value(0).toString() != QLatin1String("ok")) {
        *problem = QStringLiteral("damaged: ") + query.value(0).toString();
        return false;
    }
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        *problem = query.lastError().text();
        return false;
    }
    // 0 on a file SQLite has just created, 1 for a database before the print metadata columns, 2
    // for the current schema.
    const int version = query.value(0).toInt();
    // Releases the reading statement before createSchema starts its write transaction on the same
    // connection.
    query.finish();
    // A newer file, say version 3, is moved aside rather than written to, so its newer tables are
    // kept intact.
    if (version > kSchemaVersion) {
        *problem = QStringLiteral("written by a newer version (%1)").arg(version);
        return false;
    }
    return version == kSchemaVersion || createSchema(version, problem);
}

bool OrraDatabase::createSchema(int from, QString* problem) {
    m_open = true; // write() needs it; reset by the caller on failure
    const auto createFirst = [](QSqlQuery& q) {
        // Rows are never renumbered: newest first is the order of the ids.
        return exec(q, QStringLiteral("CREATE TABLE prints (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                      "file TEXT NOT NULL, printer TEXT NOT NULL, cpu_id TEXT NOT NULL, "
                                      "started TEXT NOT NULL, seconds INTEGER NOT NULL, "
                                      "result TEXT NOT NULL, error_code INTEGER NOT NULL DEFAULT 0)")) &&
               exec(q, QStringLiteral("CREATE TABLE queue_jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                      "position INTEGER NOT NULL, file TEXT NOT NULL, "
                                      "cpu_id TEXT NOT NULL DEFAULT '', model TEXT NOT NULL DEFAULT '', "
                                      "state TEXT NOT NULL, printer_cpu_id TEXT NOT NULL DEFAULT '', "
                                      "added TEXT NOT NULL)")) &&
               exec(q, QStringLiteral("CREATE TABLE queue_printers (cpu_id TEXT PRIMARY KEY, "
                                      "plate_clear INTEGER NOT NULL DEFAULT 0, "
                                      "plate_out INTEGER NOT NULL DEFAULT 0, "
                                      "stopped INTEGER NOT NULL DEFAULT 0, reason TEXT NOT NULL DEFAULT '')")) &&
               exec(q, QStringLiteral("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
    };
    // Version 2: what the slicer wrote about each print (picture, filament, planned time); NULL where unknown,
    // as for every print recorded before.
    const auto addPrintMetadata = [](QSqlQuery& q) {
        return exec(q, QStringLiteral("ALTER TABLE prints ADD COLUMN picture BLOB")) &&
               exec(q, QStringLiteral("ALTER TABLE prints ADD COLUMN filament_mm REAL")) &&
               exec(q, QStringLiteral("ALTER TABLE prints ADD COLUMN filament_g REAL")) &&
               exec(q, QStringLiteral("ALTER TABLE prints ADD COLUMN filament_cm3 REAL")) &&
               exec(q, QStringLiteral("ALTER TABLE prints ADD COLUMN filament_type TEXT NOT NULL DEFAULT ''")) &&
               exec(q, QStringLiteral("ALTER TABLE prints ADD COLUMN planned_seconds INTEGER"));
    };
    // All steps run in one transaction with user_version set last, so a failure midway leaves the
    // file at its old version. From 0 both steps run; from 1 only the metadata columns are added.
    const bool made = write([&](QSqlQuery& q) {
        return (from >= 1 || createFirst(q)) && (from >= 2 || addPrintMetadata(q)) &&
               exec(q, QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    });
    // Reset whatever the outcome; the constructor stores open()'s result afterwards.
    m_open = false;
    if (!made)
        *problem = QStringLiteral("cannot create its tables");
    return made;
}

void OrraDatabase::disconnect() {
    // Does nothing when no connection of this name exists, so the destructor and open()'s failure
    // paths may each call it.
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        // The handle lives in its own scope and is destroyed before removeDatabase, since Qt warns
        // about removing a connection that is still in use.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

void OrraDatabase::setAside(const QString& reason) {
    // The suffix is the UTC time to the second, fourteen digits from year to second, so each
    // set-aside file sorts by when it was moved.
    const QString aside = m_path + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    // rename() moves whatever is at the path without opening it; a journal goes along with its database, or
    // SQLite would play it back into the new one.
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) != 0) {
        // Nothing is moved then, and the companion files stay with the database.
        qCWarning(lcDatabase) << "The database" << m_path << "cannot be used (" << reason
                              << ") nor set aside:" << strerrorText();
        return;
    }
    // Each companion is moved only if present; a missing journal, the usual case, makes rename
    // fail, and that failure is ignored.
    for (const char* companion : kCompanions)
        ::rename(QFile::encodeName(m_path + QLatin1String(companion)).constData(),
                 QFile::encodeName(aside + QLatin1String(companion)).constData());
    qCWarning(lcDatabase) << "The database" << m_path << "cannot be used (" << reason << "); set aside as" << aside
                          << "and started anew";
}

QSqlQuery OrraDatabase::query() const {
    // The false argument means no attempt to open: after a failed open no connection of this name
    // exists, the handle is invalid and every statement on it fails.
    return QSqlQuery(QSqlDatabase::database(m_connection, false));
}

bool OrraDatabase::write(const std::function<bool(QSqlQuery&)>& work) {
    // Refuses when closed, so callers fall back to memory without a failed transaction in the log.
    if (!m_open)
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction()) {
        qCWarning(lcDatabase) << "Cannot write to the database" << m_path << db.lastError().text();
        return false;
    }
    bool done = false;
    {
        // The query is destroyed before commit, so none of its statements is still active when the
        // transaction ends.
        QSqlQuery q(db);
        done = work(q);
    }
    // When work returns false it has already logged the failing statement; only a failed commit is
    // logged here before the rollback.
    if (done && db.commit())
        return true;
    if (done)
        qCWarning(lcDatabase) << "Cannot write to the database" << m_path << db.lastError().text();
    db.rollback();
    return false;
}

bool OrraDatabase::exec(QSqlQuery& query, const QString& statement, const QVariantList& values) {
    // Prepares afresh on each call; the values bind positionally, in list order, to the
    // statement's question marks.
    if (!query.prepare(statement)) {
        qCWarning(lcDatabase) << "Database statement refused:" << query.lastError().text();
        return false;
    }
    for (const QVariant& value : values) {
        // A null QString binds as SQL NULL; the tables keep an empty text instead.
        if (value.userType() == QMetaType::QString && value.toString().isNull())
            query.addBindValue(QStringLiteral(""));
        else
            query.addBindValue(value);
    }
    if (!query.exec()) {
        qCWarning(lcDatabase) << "Database statement failed:" << query.lastError().text();
        return false;
    }
    return true;
}

QString OrraDatabase::setting(const QString& key, const QString& fallback) const {
    // The fallback also comes back when the query fails or the key has no row.
    if (!m_open)
        return fallback;
    QSqlQuery q = query();
    if (exec(q, QStringLiteral("SELECT value FROM settings WHERE key = ?"), {key}) && q.next())
        return q.value(0).toString();
    return fallback;
}

bool OrraDatabase::setSetting(const QString& key, const QString& value) {
    return write([&](QSqlQuery& q) {
        // INSERT OR REPLACE swaps the row of an existing key, so each key holds one value.
        return exec(q, QStringLiteral("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)"), {key, value});
    });
}
