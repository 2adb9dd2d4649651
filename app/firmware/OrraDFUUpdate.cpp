// Lists printers in DFU mode with "dfu-util -l" and flashes one of them with a dfu-util process.
#include "firmware/OrraDFUUpdate.h"

#include "firmware/OrraDFUUpdatePrivate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <climits>

// Defined once here and declared in the private header, so every file that includes it logs under
// the same category.
Q_LOGGING_CATEGORY(lcDFUUpdate, "DFUUpdate")

namespace {

// Each wait is in milliseconds, so one listing blocks its pool thread for at most about a minute.
constexpr int kListStartWaitMs = 30000;
constexpr int kListFinishWaitMs = 30000;
const char kProgramName[] = "dfu-util";
const char kProgramVariable[] = "KORVO_DFU_UTIL";
const char kOverrideName[] = "firmware_vantix_override.dfu";
const char kDownloadDone[] = "Download done";

// Atomic, so setSilenceLimit on one thread and start() on another never race; 10 × 60 × 1000 gives
// 600000 ms.
std::atomic<qint64> silenceLimitMs{10 * 60 * 1000};

// "." stops at a line break, so a match never spans two devices; a last line without its line break
// is not a complete listing line.
const QRegularExpression& listingLine() {
    // A function-local static is built once, on first use, and that first use may come from any
    // pool thread. A line such as Found DFU: [abcd:1234] … serial="X1" yields vid abcd, pid 1234
    // and serial X1. A serial holding any character other than a letter or digit does not match,
    // so that device is not listed.
    static const QRegularExpression pattern(QStringLiteral(
        "Found\\s+DFU:\\s+\\[(?<vid>[a-zA-Z0-9]+):(?<pid>[a-zA-Z0-9]+)\\].*serial=\"(?<serial>[a-zA-Z0-9]+)\".*\n"));
    return pattern;
}

// Runs synchronously and blocks its caller until dfu-util ends or a wait runs out, which is why
// listDevices calls it on a pool thread.
QList<OrraDFUDevice> queryDevices(const QString& dfuUtilPath) {
    qCDebug(lcDFUUpdate) << "Querying DFU devices";
    QProcess process;
    process.start(dfuUtilPath, {QStringLiteral("-l")}, QIODevice::ReadWrite);
    if (!process.waitForStarted(kListStartWaitMs)) {
        qCWarning(lcDFUUpdate).noquote() << "Cannot start dfu-util for device list! Path:" << dfuUtilPath
                                         << " - Error: " << static_cast<int>(process.error());
        return {};
    }
    // A dfu-util still running after the wait has not finished its listing, whatever it printed so far;
    // the process is killed when it goes out of scope.
    const bool finished = process.waitForFinished(kListFinishWaitMs);
    // Output is parsed only after a clean exit; a run that timed out, crashed or returned non-zero
    // gives an empty list, even if it had already printed devices.
    if (finished && process.exitCode() == 0 && process.exitStatus() == QProcess::NormalExit) {
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        QList<OrraDFUDevice> devices;
        // Matches come in output order, and nothing is deduplicated, so identical listing lines
        // give identical entries.
        QRegularExpressionMatchIterator matches = listingLine().globalMatch(output);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            OrraDFUDevice device(dfuUtilPath, match.captured(QStringLiteral("vid")),
                                 match.captured(QStringLiteral("pid")), match.captured(QStringLiteral("serial")));
            qCDebug(lcDFUUpdate).noquote() << "Found device: " << device.vid() << device.pid() << device.serial();
            devices.append(device);
        }
        if (devices.isEmpty())
            qCDebug(lcDFUUpdate) << "No DFU devices found";
        return devices;
    }
    qCWarning(lcDFUUpdate).noquote() << "Cannot start dfu-util! Exit code:" << process.exitCode()
                                     << " - Exit status:" << static_cast<int>(process.exitStatus())
                                     << "Error: " << static_cast<int>(process.error()) << "StdErr:\n"
                                     << QString::fromUtf8(process.readAllStandardError());
    return {};
}

// A directory or a non-executable file with the program's name does not count, so lookup falls
// through to PATH.
bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

OrraDFUUpdate::OrraDFUUpdate(QObject* parent) : QObject(parent), d(new OrraDFUUpdatePrivate(this)) {}

OrraDFUUpdate::~OrraDFUUpdate() {
    delete d;
}

QFuture<QList<OrraDFUDevice>> OrraDFUUpdate::listDevices(QString dfuUtilPath) {
    // The path is bound into the task, and the returned future can be watched from the GUI thread.
    return QtConcurrent::run(queryDevices, dfuUtilPath);
}

OrraDFUUpdate* OrraDFUUpdate::update(const OrraDFUDevice& device, const QString& firmwareFile, QObject* parent) {
    // The object exists before start() so the private part can connect to it. The caller connects
    // only after this returns, but it still receives the outcome because end() queues it.
    auto* update = new OrraDFUUpdate(parent);
    update->d->start(device, firmwareFile);
    return update;
}

QString OrraDFUUpdate::dfuUtilProgram() {
    // Any non-empty value is returned unchecked, even one naming no file.
    const QString override = qEnvironmentVariable(kProgramVariable);
    if (!override.isEmpty())
        return override;
    const QString local = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(kProgramName));
    if (isExecutableFile(local))
        return local;
    const QString onPath = QStandardPaths::findExecutable(QLatin1String(kProgramName));
    // Example: no local dfu-util and none on PATH gives the program-directory path, so a start
    // that fails there is logged with that path.
    return onPath.isEmpty() ? local : onPath;
}

namespace {

std::function<QString()>& overrideRedirect() {
    // Empty by default, so the check in firmwareOverridePath stays false until a test program sets
    // a redirect.
    static std::function<QString()> redirect;
    return redirect;
}

} // namespace

void OrraDFUUpdate::setFirmwareOverrideRedirect(std::function<QString()> redirect) {
    overrideRedirect() = std::move(redirect);
}

QString OrraDFUUpdate::firmwareOverridePath() {
    if (const std::function<QString()>& redirect = overrideRedirect()) {
        const QString redirected = redirect();
        if (!redirected.isEmpty())
            return redirected;
    }
    // With a root of "/", this gives "/firmware_vantix_override.dfu".
    return QDir(QDir::rootPath()).absoluteFilePath(QLatin1String(kOverrideName));
}

QFile* OrraDFUUpdate::openFirmwareOverride(QObject* parent) {
    const QString path = firmwareOverridePath();
    if (!QFileInfo::exists(path))
        return nullptr;
    qDebug() << "Found firmware override file";
    auto* file = new QFile(path, parent);
    // The file is opened only as a test and closed again at once. The caller gets a closed file
    // that could be read when checked, and it is still parented so it is freed with parent.
    if (file->open(QIODevice::ReadOnly)) {
        file->close();
        return file;
    }
    qWarning() << "Cannot read firmware override file" << path << file->errorString();
    delete file;
    return nullptr;
}

void OrraDFUUpdate::setSilenceLimit(std::chrono::milliseconds limit) {
    silenceLimitMs = limit.count();
}

std::chrono::milliseconds OrraDFUUpdate::silenceLimit() {
    return std::chrono::milliseconds(silenceLimitMs.load());
}

OrraDFUUpdatePrivate::OrraDFUUpdatePrivate(OrraDFUUpdate* owner) : q(owner) {
    // Single-shot and restarted on each output, so it fires only after one full interval passes
    // without any output.
    silence.setSingleShot(true);
    QObject::connect(&silence, &QTimer::timeout, q, [this] { silenceElapsed(); });
}

void OrraDFUUpdatePrivate::start(const OrraDFUDevice& device, const QString& firmwareFile) {
    qCDebug(lcDFUUpdate).noquote() << "Updating device: " << device.vid() << device.pid() << device.serial();
    process = new QProcess(q);
    // Each connection has q as its context, so it is dropped when the owner is destroyed. Standard
    // error is not read here; it only re-arms the timer and is read once at finish.
    QObject::connect(process, &QProcess::readyReadStandardOutput, q, [this] { readOutput(); });
    QObject::connect(process, &QProcess::readyReadStandardError, q, [this] { silence.start(); });
    QObject::connect(process, &QProcess::errorOccurred, q,
                     [this](QProcess::ProcessError error) { processFailed(error); });
    QObject::connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), q,
                     [this](int exitCode, QProcess::ExitStatus exitStatus) { processFinished(exitCode, exitStatus); });
    // QTimer takes an int, so a longer limit is clamped: 3000000000 ms becomes 2147483647 ms.
    silence.setInterval(static_cast<int>(std::min<qint64>(OrraDFUUpdate::silenceLimit().count(), INT_MAX)));
    // Armed before the process starts, so a dfu-util that never prints anything is also caught.
    silence.start();
    // Example: vid "abcd" and pid "1234" give "-d abcd:1234"; the device is also picked by its
    // serial through -S.
    const QStringList arguments{QStringLiteral("-d"),
                                device.vid() + QLatin1Char(':') + device.pid(),
                                QStringLiteral("-a"),
                                QStringLiteral("0"),
                                QStringLiteral("-s0x0:leave"),
                                QStringLiteral("-S"),
                                device.serial(),
                                QStringLiteral("-D"),
                                firmwareFile};
    process->start(device.dfuUtilPath(), arguments, QIODevice::ReadWrite);
}

std::optional<qint64> OrraDFUUpdatePrivate::progressIn(const QByteArray& chunk) {
    // Example: the chunk "x 57% y" gives 57. Digits too large for qint64 fail toLongLong, and the
    // chunk then reports nothing.
    static const QRegularExpression percentage(QStringLiteral("\\s([0-9]+)%\\s"));
    const QRegularExpressionMatch match = percentage.match(QString::fromUtf8(chunk));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = match.captured(1).toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

void OrraDFUUpdatePrivate::appendToTail(QByteArray& tail, const QByteArray& chunk) {
    // A chunk of 1024 bytes or more replaces the tail with its own last 1024 bytes.
    if (chunk.size() >= kTailCapacity) {
        tail = chunk.right(kTailCapacity);
        return;
    }
    // Example: a tail of 1000 bytes and a chunk of 100 give an overflow of 76; those oldest bytes
    // are dropped and the tail ends at 1024 bytes.
    const int overflow = tail.size() + chunk.size() - kTailCapacity;
    if (overflow > 0)
        tail.remove(0, overflow);
    tail.append(chunk);
}

void OrraDFUUpdatePrivate::readOutput() {
    // process is null once the run has ended, so a late read does nothing.
    if (process == nullptr)
        return;
    const QByteArray chunk = process->readAllStandardOutput();
    if (chunk.isEmpty())
        return;
    // Once the run is silenced, output no longer re-arms the timer, so the kill is not undone.
    if (!silenced)
        silence.start();
    appendToTail(outputTail, chunk);
    const std::optional<qint64> value = progressIn(chunk);
    // Only a change is emitted, and a value lower than the last one counts as a change too.
    if (value && *value != progress) {
        progress = *value;
        emit q->progressChanged(static_cast<int>(progress));
    }
}

void OrraDFUUpdatePrivate::processFailed(QProcess::ProcessError error) {
    qCWarning(lcDFUUpdate).noquote() << "Cannot start dfu-util for firmware update! Error: " << static_cast<int>(error);
    // A process that started (and crashed, or hit a read or write error) still reports finished(),
    // after which its last output is read and the outcome judged; only one that never ran ends here.
    if (error != QProcess::FailedToStart || process == nullptr)
        return;
    // The process is still inside its own signal, so it is deleted later rather than at once.
    process->deleteLater();
    process = nullptr;
    silence.stop();
    end(false);
}

void OrraDFUUpdatePrivate::processFinished(int exitCode, QProcess::ExitStatus exitStatus) {
    if (process == nullptr)
        return;
    // The last output is read before the process goes, so the tail and progress include whatever
    // it printed at the end.
    readOutput();
    const QString standardError = QString::fromUtf8(process->readAllStandardError());
    process->deleteLater();
    process = nullptr;
    silence.stop();
    // The printer resets at ":leave", which can make dfu-util fail after the image was written; its
    // own "Download done" then counts. A run killed for its silence never does.
    const bool ok = !silenced && ((exitCode == 0 && exitStatus == QProcess::NormalExit) ||
                                  QString::fromUtf8(outputTail).contains(QLatin1String(kDownloadDone)));
    if (ok) {
        qCDebug(lcDFUUpdate).noquote() << "Device updated; StdErr:\n" << standardError;
        // Listeners are sent 100 even when the last percentage was missed, for instance when it
        // was split across two reads.
        if (progress != 100) {
            progress = 100;
            emit q->progressChanged(100);
        }
    } else {
        qCWarning(lcDFUUpdate).noquote() << "Firmware upgrade failed! dfu-util exit code:" << exitCode
                                         << "- Exit status:" << static_cast<int>(exitStatus) << "StdErr:\n"
                                         << standardError;
    }
    end(ok);
}

void OrraDFUUpdatePrivate::silenceElapsed() {
    if (process == nullptr)
        return;
    qCWarning(lcDFUUpdate).noquote() << "dfu-util wrote nothing for" << OrraDFUUpdate::silenceLimit().count()
                                     << "ms; stopping it";
    silenced = true;
    // The kill then reports finished() with a crash, and processFinished judges the run a failure
    // because silenced is set.
    process->kill();
}

void OrraDFUUpdatePrivate::end(bool ok) {
    // At most one outcome is delivered per run, whichever path reaches this point first.
    if (succeeded || failed)
        return;
    (ok ? succeeded : failed) = true;
    // Queued, so a receiver may delete the object without pulling QProcess's own frames from under it.
    QMetaObject::invokeMethod(
        q,
        [q = q, ok] {
            if (ok)
                emit q->success();
            else
                emit q->error();
        },
        Qt::QueuedConnection);
}
