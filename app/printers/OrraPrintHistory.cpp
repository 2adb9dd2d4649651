// The print history file: read once, set aside when damaged, replaced whole and owner-only on each print.
#include "printers/OrraPrintHistory.h"

#include "shell/OrraPrivateFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcHistory, "OrraPrintHistory")

constexpr int kFormat = 1;
// Fifty records take a few kilobytes; anything far larger is not a history this program wrote.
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

} // namespace

OrraPrintHistory::OrraPrintHistory(const QString& path, QObject* parent) : QObject(parent), m_path(path) {
    load();
}

QString OrraPrintHistory::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/print-history.json");
}

void OrraPrintHistory::load() {
    struct stat st;
    if (::lstat(QFile::encodeName(m_path).constData(), &st) != 0)
        return; // no prints yet
    QByteArray content;
    QString problem;
    if (!readRegularFile(m_path, &content, &problem)) {
        setAside(problem);
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        setAside(parseError.errorString());
        return;
    }
    const QJsonObject top = document.object();
    if (!document.isObject() || top.value(QStringLiteral("version")).toInt() != kFormat ||
        !top.value(QStringLiteral("prints")).isArray()) {
        setAside(QStringLiteral("not a print history of this version"));
        return;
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
    m_records = records.mid(0, kLimit);
    if (damaged.isEmpty())
        return;
    // One bad entry (a hand edit, a bit flipped on the disk) costs only itself: the rest stays, and the entry
    // is kept in a file beside the history for whoever wants to look at it.
    setAsideRecords(damaged, QStringLiteral("print %1 damaged").arg(which.join(QStringLiteral(", "))));
    save();
}

void OrraPrintHistory::setAsideRecords(const QJsonArray& damaged, const QString& reason) {
    const QString aside = asidePath();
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

QString OrraPrintHistory::asidePath() const {
    return m_path + QStringLiteral(".damaged-") +
           QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
}

void OrraPrintHistory::setAside(const QString& reason) {
    const QString aside = asidePath();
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

void OrraPrintHistory::add(const OrraPrintRecord& record) {
    // One record per print: the end of a print whose printer came back replaces the record of its lost
    // connection.
    for (int i = 0; i < m_records.size(); ++i) {
        if (m_records.at(i).result == OrraPrintRecord::ConnectionLost && m_records.at(i).samePrint(record)) {
            m_records.removeAt(i);
            break;
        }
    }
    m_records.prepend(record);
    while (m_records.size() > kLimit)
        m_records.removeLast();
    save();
    emit changed();
}

bool OrraPrintHistory::save() {
    OrraPrivateFolder::make(QFileInfo(m_path).path());
    QJsonArray prints;
    for (const OrraPrintRecord& record : qAsConst(m_records))
        prints.append(record.toJson());
    const QJsonObject top{{QStringLiteral("version"), kFormat}, {QStringLiteral("prints"), prints}};

    QSaveFile file(m_path);
    // The temporary file is made under the umask; it is closed to others before anything is written.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(QJsonDocument(top).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
        qCWarning(lcHistory) << "Cannot write the print history" << m_path << file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}
