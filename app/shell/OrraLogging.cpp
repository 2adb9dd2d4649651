// The program's log: start-up buffering, the rotating log file, secret masking and the category filter.
#include "shell/OrraLogging.h"

#include "shell/OrraPrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QVector>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kHeldBackLimit = 16 * 1024;
const QString kRotatedPrefix = QStringLiteral("OrraConfig-");

struct PreLogRecord {
    QDateTime time;
    QtMsgType type;
    QByteArray category;
    QString text;
};

struct LogState {
    QMutex mutex;
    QVector<PreLogRecord> preLog;
    QtMessageHandler chained = nullptr;
    QFile* file = nullptr;
    QByteArray heldBack; // debug lines not yet written
    bool exitFlushRegistered = false;
    QString refusal; // why the log file was last refused, said once
};

// Never destroyed: threads may still log while statics are torn down at exit.
LogState& state() {
    static LogState* s = new LogState;
    return *s;
}

// Set while this thread holds the log mutex: anything logged from inside (a Qt warning from a file
// operation, say) must not wait for the mutex again.
thread_local bool holdingLogLock = false;

class LogLock {
public:
    explicit LogLock(LogState& s) : m_locker(&s.mutex) { holdingLogLock = true; }
    ~LogLock() { holdingLogLock = false; }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

private:
    QMutexLocker m_locker;
};

const char* typeLabel(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return " Debug: ";
    case QtWarningMsg:
        return " Warning: ";
    case QtCriticalMsg:
        return " Critical: ";
    case QtFatalMsg:
        return " Fatal: ";
    default:
        return nullptr;
    }
}

QByteArray formatMaskedLine(const QDateTime& time, QtMsgType type, const char* category, const QString& masked) {
    const char* label = typeLabel(type);
    if (!label)
        return QByteArray();
    QByteArray line = time.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss:zzz")).toUtf8();
    line += " - ";
    line += (category && *category) ? category : "default";
    line += label;
    line += masked.toUtf8();
    line += '\n';
    return line;
}

void passOn(QtMessageHandler handler, QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (handler)
        handler(type, context, text);
}

void writeHeldBack(LogState& s) {
    if (s.heldBack.isEmpty() || !s.file || !s.file->isOpen())
        return;
    s.file->write(s.heldBack);
    s.heldBack.clear();
}

void flushAtExit() {
    LogState& s = state();
    LogLock lock(s);
    writeHeldBack(s);
}

// Said through the handler the log replaced (standard error in the program), never into the log itself.
void complain(LogState& s, const QString& text) {
    if (s.chained) {
        const QMessageLogContext context(nullptr, 0, nullptr, "default");
        s.chained(QtWarningMsg, context, text);
    } else {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

// The log holds the owner's e-mail address and printer ids: owner-only, and so is the data folder it is in.
void makeLogDirectory() {
    const QString dir = OrraLogging::logDirectory();
    OrraPrivateFolder::make(QFileInfo(dir).path());
    OrraPrivateFolder::make(dir);
}

bool isRegularFile(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Log files kept from earlier days were written under the umask of their time.
void makeOwnerOnly(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0600)
        ::fchmod(fd, 0600);
    ::close(fd);
}

// Opens the log file for appending, created owner-only. Anything but a regular file is refused without
// waiting: opening a FIFO for writing would block start-up until some reader came, and a link may lead
// anywhere. Returns the descriptor, or -1 with the reason.
int openLogForAppend(QString* reason) {
    const QByteArray path = QFile::encodeName(OrraLogging::logFilePath());
    const int fd =
        ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0) {
        const int error = errno;
        if (::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            *reason = QString::fromLatin1(kindOf(st.st_mode));
        else
            *reason = QString::fromLocal8Bit(std::strerror(error));
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *reason = QString::fromLatin1(kindOf(st.st_mode));
        ::close(fd);
        return -1;
    }
    if ((st.st_mode & 0777) != 0600)
        ::fchmod(fd, 0600);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Opens file on the log file; says once why when it cannot.
bool openLogInto(LogState& s, QFile& file) {
    makeLogDirectory();
    QString reason;
    const int fd = openLogForAppend(&reason);
    // Unbuffered: the caller's bytes are the buffer, and each write lands whole.
    if (fd >= 0 &&
        file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        s.refusal.clear();
        return true;
    }
    if (fd >= 0) {
        ::close(fd);
        reason = file.errorString();
    }
    if (reason != s.refusal) {
        s.refusal = reason;
        complain(s, QStringLiteral("Cannot write the log file %1 (%2); logging to standard error only")
                        .arg(OrraLogging::logFilePath(), reason));
    }
    return false;
}

bool openLogFile(LogState& s) {
    if (!s.file)
        s.file = new QFile;
    if (s.file->isOpen())
        return true;
    if (!openLogInto(s, *s.file))
        return false;
    if (!s.exitFlushRegistered) {
        s.exitFlushRegistered = true;
        std::atexit(flushAtExit);
    }
    return true;
}

bool flushPreLogLocked(LogState& s) {
    if (s.preLog.isEmpty())
        return true;
    QFile out;
    if (!openLogInto(s, out))
        return false;
    QByteArray block;
    for (const PreLogRecord& record : qAsConst(s.preLog))
        block += OrraLogging::formatLine(record.time, record.type, record.category.constData(), record.text);
    // One write: a master appending to the same file cannot put its lines inside the block.
    out.write(block);
    s.preLog.clear();
    return true;
}

// No log file: the buffered records at least reach the handler that would have shown them.
void passOnRecords(QtMessageHandler chained, const QVector<PreLogRecord>& records) {
    for (const PreLogRecord& record : records) {
        const QMessageLogContext context(nullptr, 0, nullptr, record.category.constData());
        passOn(chained, record.type, context, OrraLogging::maskSecrets(record.text));
    }
}

void bufferingHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    LogState& s = state();
    if (holdingLogLock) {
        passOn(s.chained, type, context, OrraLogging::maskSecrets(text));
        return;
    }
    QtMessageHandler chained;
    {
        LogLock lock(s);
        s.preLog.append({QDateTime::currentDateTime(), type, QByteArray(context.category), text});
        chained = s.chained;
        // Qt ends the process after a fatal message (no display, say): the early log is written now or
        // never.
        if (type == QtFatalMsg)
            flushPreLogLocked(s);
    }
    // Qt aborts after a fatal message; without this its reason would vanish with the buffer.
    if (type == QtFatalMsg)
        passOn(chained, type, context, OrraLogging::maskSecrets(text));
}

const QRegularExpression& plainSecretPattern() {
    // A member name, its colon with any blank space around it, and a JSON string value; an unterminated
    // value runs to the end of the text.
    static const QRegularExpression pattern(
        QStringLiteral(R"re((key|password|access_token|refresh_token)"\s*:\s*"(?:[^"\\]|\\.)*(?:"|\\?\z))re"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& quotedSecretPattern() {
    // The same inside a string that Qt's debug stream quoted: every quote and backslash of the JSON comes
    // with a backslash of its own, and a bare quote ends the quoted string.
    static const QRegularExpression pattern(
        QStringLiteral(R"re((key|password|access_token|refresh_token)\\"\s*:\s*\\")re"
                       R"re((?:[^\\"]|\\[^\\"]|\\\\(?:\\\\|\\"|\\[^\\"]|[^\\"]))*(?:\\"|(?="|\z)))re"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool mentionsSecret(const QString& text, const QLatin1String& suffix) {
    static const char* const names[] = {"key", "password", "_token"};
    for (const char* name : names) {
        if (text.contains(QLatin1String(name) + suffix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

namespace OrraLogging {

QString logDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/log");
}

QString logFilePath() {
    return logDirectory() + QStringLiteral("/OrraConfig.log");
}

void captureEarly() {
    LogState& s = state();
    LogLock lock(s);
    const QtMessageHandler replaced = qInstallMessageHandler(bufferingHandler);
    if (replaced != bufferingHandler && replaced != fileMessageHandler)
        s.chained = replaced;
}

bool flushPreLog() {
    LogState& s = state();
    QVector<PreLogRecord> unwritten;
    QtMessageHandler chained;
    {
        LogLock lock(s);
        if (flushPreLogLocked(s))
            return true;
        unwritten.swap(s.preLog);
        chained = s.chained;
    }
    passOnRecords(chained, unwritten);
    return false;
}

void rotateLogs() {
    const QDir dir(logDirectory());
    const QDate today = QDate::currentDate();

    // Only a regular file is a log: a FIFO or a link in its place stays where it is.
    const QFileInfo current(dir.filePath(QStringLiteral("OrraConfig.log")));
    if (isRegularFile(current.filePath())) {
        const QDate modified = current.lastModified().date();
        if (modified != today)
            QFile::rename(current.filePath(),
                          dir.filePath(kRotatedPrefix + modified.toString(Qt::ISODate) + QStringLiteral(".log")));
    }

    const QStringList rotated = dir.entryList({QStringLiteral("OrraConfig-*.log")}, QDir::Files);
    for (const QString& name : rotated) {
        // The name's date counts, not the file's: a copied or touched file keeps its day.
        const QDate date = QDate::fromString(name.mid(kRotatedPrefix.size(), 10), Qt::ISODate);
        if (date.isValid() && date.daysTo(today) > 7)
            QFile::remove(dir.filePath(name));
        else
            makeOwnerOnly(dir.filePath(name));
    }
}

void switchToLogFile() {
    makeLogDirectory();
    LogState& s = state();
    QVector<PreLogRecord> unwritten;
    QtMessageHandler chained;
    {
        LogLock lock(s);
        const QtMessageHandler replaced = qInstallMessageHandler(fileMessageHandler);
        if (replaced == bufferingHandler) {
            if (!flushPreLogLocked(s))
                unwritten.swap(s.preLog);
        } else if (replaced != fileMessageHandler) {
            s.chained = replaced;
        }
        chained = s.chained;
    }
    passOnRecords(chained, unwritten);
}

void flushLogFile() {
    LogState& s = state();
    LogLock lock(s);
    writeHeldBack(s);
}

void fileMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    LogState& s = state();
    const QString masked = maskSecrets(text);
    if (holdingLogLock) {
        passOn(s.chained, type, context, masked);
        return;
    }
    QtMessageHandler chained;
    {
        LogLock lock(s);
        // A file that cannot be opened loses its lines; the next message tries again.
        if (openLogFile(s)) {
            s.heldBack += formatMaskedLine(QDateTime::currentDateTime(), type, context.category, masked);
            const bool urgent = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
            if (urgent || s.heldBack.size() >= kHeldBackLimit)
                writeHeldBack(s);
        }
        chained = s.chained;
    }
    passOn(chained, type, context, masked);
}

void applyLogFilter() {
    QLoggingCategory::setFilterRules(QStringLiteral("WiFiClient.debug=false"));
}

QString maskSecrets(const QString& text) {
    QString masked = text;
    if (mentionsSecret(text, QLatin1String("\"")))
        masked.replace(plainSecretPattern(), QStringLiteral("\\1\":\"********\""));
    if (mentionsSecret(text, QLatin1String("\\\"")))
        masked.replace(quotedSecretPattern(), QStringLiteral("\\1\\\":\\\"********\\\""));
    return masked;
}

QByteArray formatLine(const QDateTime& time, QtMsgType type, const char* category, const QString& text) {
    return formatMaskedLine(time, type, category, maskSecrets(text));
}

} // namespace OrraLogging
