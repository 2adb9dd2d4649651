// The print history in the database: the newest prints read at start, each print written in a transaction,
// the old history file taken over once.
#include "printers/OrraPrintHistory.h"

#include "queue/OrraDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSqlQuery>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcHistory, "OrraPrintHistory")

constexpr int kFormat = 1;
// The old file held fifty records, a few kilobytes; anything far larger is not a history this program wrote.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

// Reads the whole file, refusing anything but a regular file: a FIFO would block the window's start,
// and a link may lead anywhere.
bool readRegularFile(const QString& path, QByteArray* content, QString* problem) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *problem = QString::fromLocal8Bit(::strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *problem = QStringLiteral("not a regular file");
        return false;
    }
    if (st.st_size > kMaxFileBytes) {
        ::close(fd);
        *problem = QStringLiteral("too large (%1 bytes)").arg(qint64(st.st_size));
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *problem = file.errorString();
        return false;
    }
    *content = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        *problem = file.errorString();
        return false;
    }
    return true;
}

// A row as the record it was written from; nothing for a row this version cannot read.
std::optional<OrraPrintRecord> recordOf(const QSqlQuery& row) {
    QJsonObject object{
        {QStringLiteral("file"), row.value(1).toString()},    {QStringLiteral("printer"), row.value(2).toString()},
        {QStringLiteral("cpu_id"), row.value(3).toString()},  {QStringLiteral("started"), row.value(4).toString()},
        {QStringLiteral("seconds"), row.value(5).toDouble()}, {QStringLiteral("result"), row.value(6).toString()},
        {QStringLiteral("error"), row.value(7).toInt()},
    };
    std::optional<OrraPrintRecord> record = OrraPrintRecord::fromJson(object);
    if (!record)
        return record;
    // What the slicer wrote is for showing only: a value that makes no sense is left out, the print kept.
    const auto positive = [&row](int column) -> std::optional<double> {
        const QVariant value = row.value(column);
        bool number = false;
        const double amount = value.toDouble(&number);
        if (value.isNull() || !number || !(amount > 0 && amount < 1e12))
            return std::nullopt;
        return amount;
    };
    const QByteArray picture = row.value(8).toByteArray();
    if (picture.size() <= OrraPrintRecord::kMaxPictureBytes)
        record->picture = picture;
    record->filamentMm = positive(9);
    record->filamentG = positive(10);
    record->filamentCm3 = positive(11);
    record->filamentType = row.value(12).toString();
    if (const std::optional<double> planned = positive(13))
        record->plannedSeconds = qint64(*planned);
    return record;
}

// Every print, newest first, in the columns recordOf() reads; picture names the picture's column or NULL.
QString selectPrints(const QString& picture) {
    return QStringLiteral("SELECT id, file, printer, cpu_id, started, seconds, result, error_code, %1, filament_mm, "
                          "filament_g, filament_cm3, filament_type, planned_seconds FROM prints ORDER BY id DESC")
        .arg(picture);
}

QVariant orNull(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant(QVariant::Double);
}

qint64 insert(QSqlQuery& q, const OrraPrintRecord& record) {
    const QJsonObject json = record.toJson();
    if (!OrraDatabase::exec(q,
                            QStringLiteral("INSERT INTO prints (file, printer, cpu_id, started, seconds, result, "
                                           "error_code, picture, filament_mm, filament_g, filament_cm3, "
                                           "filament_type, planned_seconds) "
                                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                            {record.file, record.printer, record.cpuId,
                             json.value(QStringLiteral("started")).toString(), record.seconds,
                             json.value(QStringLiteral("result")).toString(), record.errorCode,
                             record.picture.isEmpty() ? QVariant(QVariant::ByteArray) : QVariant(record.picture),
                             orNull(record.filamentMm), orNull(record.filamentG), orNull(record.filamentCm3),
                             record.filamentType,
                             record.plannedSeconds ? QVariant(*record.plannedSeconds) : QVariant(QVariant::LongLong)}))
        return 0;
    return q.lastInsertId().toLongLong();
}

} // namespace

OrraPrintHistory::OrraPrintHistory(const QString& path, QObject* parent)
    : QObject(parent), m_ownDatabase(std::make_unique<OrraDatabase>(OrraDatabase::pathBeside(path))),
      m_database(m_ownDatabase.get()), m_path(path) {
    load();
}

OrraPrintHistory::OrraPrintHistory(OrraDatabase* database, QObject* parent)
    : QObject(parent), m_database(database),
      m_path(QFileInfo(database->path()).dir().filePath(QStringLiteral("print-history.json"))) {
    load();
}

OrraPrintHistory::~OrraPrintHistory() = default;

QString OrraPrintHistory::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/print-history.json");
}

QString OrraPrintHistory::databasePath() const {
    return m_database->path();
}

void OrraPrintHistory::load() {
    if (m_database->isOpen()) {
        QSqlQuery q = m_database->query();
        if (OrraDatabase::exec(q, selectPrints(QStringLiteral("picture")))) {
            QStringList unreadable;
            while (q.next() && m_records.size() < kLimit) {
                // A row of a later version or a hand edit stays in the database for whoever can read it.
                if (const std::optional<OrraPrintRecord> record = recordOf(q)) {
                    m_records.append(*record);
                    m_ids.append(q.value(0).toLongLong());
                } else {
                    unreadable.append(q.value(0).toString());
                }
            }
            if (!unreadable.isEmpty())
                qCWarning(lcHistory) << "The print history in" << m_database->path()
                                     << "holds prints that cannot be read, left out: rows" << unreadable.join(", ");
        }
    }
    takeOver(readOldFile());
}

QList<OrraPrintRecord> OrraPrintHistory::everyPrint() const {
    QList<OrraPrintRecord> all;
    // Prints the database could not take are in the list alone.
    for (int i = 0; i < m_records.size(); ++i) {
        if (m_ids.at(i) == 0) {
            all.append(m_records.at(i));
            all.last().picture.clear();
        }
    }
    if (!m_database->isOpen())
        return all;
    QSqlQuery q = m_database->query();
    q.setForwardOnly(true);
    if (!OrraDatabase::exec(q, selectPrints(QStringLiteral("NULL"))))
        return all;
    while (q.next()) {
        if (const std::optional<OrraPrintRecord> record = recordOf(q))
            all.append(*record);
    }
    return all;
}

QList<OrraPrintRecord> OrraPrintHistory::readOldFile() {
    struct stat st;
    if (::lstat(QFile::encodeName(m_path).constData(), &st) != 0)
        return {}; // nothing to take over
    QByteArray content;
    QString problem;
    if (!readRegularFile(m_path, &content, &problem)) {
        setAside(problem);
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        setAside(parseError.errorString());
        return {};
    }
    const QJsonObject top = document.object();
    if (!document.isObject() || top.value(QStringLiteral("version")).toInt() != kFormat ||
        !top.value(QStringLiteral("prints")).isArray()) {
        setAside(QStringLiteral("not a print history of this version"));
        return {};
    }
    QList<OrraPrintRecord> records;
    QJsonArray damaged;
    QStringList which;
    const QJsonArray prints = top.value(QStringLiteral("prints")).toArray();
    for (int i = 0; i < prints.size(); ++i) {
        const QJsonValue value = prints.at(i);
        const std::optional<OrraPrintRecord> record = OrraPrintRecord::fromJson(value.toObject());
        if (value.isObject() && record) {
            records.append(*record);
            continue;
        }
        damaged.append(value);
        which.append(QString::number(i + 1));
    }
    // One bad entry (a hand edit, a bit flipped on the disk) costs only itself: the rest is taken over, and
    // the entry is kept in a file beside the history for whoever wants to look at it.
    if (!damaged.isEmpty())
        setAsideRecords(damaged, QStringLiteral("print %1 damaged").arg(which.join(QStringLiteral(", "))));
    return records;
}

void OrraPrintHistory::takeOver(const QList<OrraPrintRecord>& records) {
    struct stat st;
    if (::lstat(QFile::encodeName(m_path).constData(), &st) != 0)
        return;
    QString migrated = m_path + QStringLiteral(".migrated");
    if (QFileInfo::exists(migrated))
        migrated = asidePath(QStringLiteral("migrated"));
    QList<qint64> ids;
    // The file goes aside inside the transaction, so its prints are taken over exactly once: a failed
    // rename leaves the database as it was, and a failed commit puts the file back.
    const bool written = m_database->write([&](QSqlQuery& q) {
        for (auto record = records.crbegin(); record != records.crend(); ++record) {
            const qint64 id = insert(q, *record);
            if (id == 0)
                return false;
            ids.prepend(id);
        }
        if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(migrated).constData()) != 0) {
            qCWarning(lcHistory) << "Cannot set the old print history" << m_path << "aside:" << ::strerror(errno);
            return false;
        }
        return true;
    });
    if (!written && QFileInfo::exists(migrated) && !QFileInfo::exists(m_path))
        ::rename(QFile::encodeName(migrated).constData(), QFile::encodeName(m_path).constData());
    if (written)
        qCInfo(lcHistory) << "Took over" << records.size() << "prints of" << m_path << "into" << m_database->path()
                          << "; the old file is kept as" << migrated;
    for (int i = 0; i < records.size(); ++i) {
        m_records.append(records.at(i));
        m_ids.append(written ? ids.at(i) : 0);
    }
    while (m_records.size() > kLimit) {
        m_records.removeLast();
        m_ids.removeLast();
    }
}

void OrraPrintHistory::setAsideRecords(const QJsonArray& damaged, const QString& reason) {
    const QString aside = asidePath(QStringLiteral("damaged"));
    const QJsonObject top{{QStringLiteral("version"), kFormat}, {QStringLiteral("prints"), damaged}};
    QSaveFile file(aside);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(QJsonDocument(top).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
        qCWarning(lcHistory) << "The print history" << m_path << "holds entries that cannot be read (" << reason
                             << "); left out, but they could not be set aside:" << file.errorString();
        file.cancelWriting();
        return;
    }
    qCWarning(lcHistory) << "The print history" << m_path << "holds entries that cannot be read (" << reason
                         << "); set aside as" << aside << "and the other prints kept";
}

QString OrraPrintHistory::asidePath(const QString& why) const {
    return m_path + QLatin1Char('.') + why + QLatin1Char('-') +
           QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
}

void OrraPrintHistory::setAside(const QString& reason) {
    const QString aside = asidePath(QStringLiteral("damaged"));
    // rename() moves whatever is at the path, a link or a FIFO included, without opening it.
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) == 0) {
        qCWarning(lcHistory) << "The print history" << m_path << "cannot be read (" << reason << "); set aside as"
                             << aside << "and started anew";
        return;
    }
    qCWarning(lcHistory) << "The print history" << m_path << "cannot be read (" << reason
                         << ") nor set aside:" << QString::fromLocal8Bit(::strerror(errno))
                         << "; starting with an empty history";
}

void OrraPrintHistory::add(const OrraPrintRecord& ended) {
    // One record per print: the end of a print whose printer came back replaces the record of its lost
    // connection.
    OrraPrintRecord record = ended;
    int replaced = -1;
    for (int i = 0; i < m_records.size(); ++i) {
        if (m_records.at(i).result == OrraPrintRecord::ConnectionLost && m_records.at(i).samePrint(record)) {
            replaced = i;
            break;
        }
    }
    // The printer that came back is a new device, which knows nothing of what the slicer wrote: the record
    // of the lost connection kept it.
    if (replaced >= 0 && !record.hasMetadata())
        record.takeMetadataOf(m_records.at(replaced));
    qint64 id = 0;
    const bool written = m_database->write([&](QSqlQuery& q) {
        if (replaced >= 0 && m_ids.at(replaced) != 0 &&
            !OrraDatabase::exec(q, QStringLiteral("DELETE FROM prints WHERE id = ?"), {m_ids.at(replaced)}))
            return false;
        id = insert(q, record);
        return id != 0;
    });
    if (replaced >= 0) {
        m_records.removeAt(replaced);
        m_ids.removeAt(replaced);
    }
    m_records.prepend(record);
    m_ids.prepend(written ? id : 0);
    while (m_records.size() > kLimit) {
        m_records.removeLast();
        m_ids.removeLast();
    }
    emit changed();
}
