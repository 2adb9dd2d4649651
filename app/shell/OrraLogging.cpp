// The program's log: start-up buffering, the rotating log file, secret masking and the category filter.
#include "shell/OrraLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QVector>

#include <cstdlib>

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

bool openLogFile(LogState& s) {
    if (!s.file)
        s.file = new QFile(OrraLogging::logFilePath());
    if (s.file->isOpen())
        return true;
    // Unbuffered: the held-back lines are the buffer, and each write lands whole.
    if (!s.file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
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
    QDir().mkpath(OrraLogging::logDirectory());
    QFile out(OrraLogging::logFilePath());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    QByteArray block;
    for (const PreLogRecord& record : qAsConst(s.preLog))
        block += OrraLogging::formatLine(record.time, record.type, record.category.constData(), record.text);
    // One write: a master appending to the same file cannot put its lines inside the block.
    out.write(block);
    s.preLog.clear();
    return true;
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
    LogLock lock(s);
    return flushPreLogLocked(s);
}

void rotateLogs() {
    const QDir dir(logDirectory());
    const QDate today = QDate::currentDate();

    const QFileInfo current(dir.filePath(QStringLiteral("OrraConfig.log")));
    if (current.exists()) {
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
    }
}

void switchToLogFile() {
    QDir().mkpath(logDirectory());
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
    // No log file: the buffered records at least reach the handler that would have shown them.
    for (const PreLogRecord& record : qAsConst(unwritten)) {
        const QMessageLogContext context(nullptr, 0, nullptr, record.category.constData());
        passOn(chained, record.type, context, maskSecrets(record.text));
    }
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
