// Support reports: the report text, the case body, the files to attach, and starting a send.
#include "cloud/OrraBugReporter.h"

#include "cloud/OrraBugReportUpload.h"
#include "cloud/OrraDeployment.h"
#include "cloud/OrraEmailAddress.h"
#include "shell/OrraLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QSysInfo>

Q_LOGGING_CATEGORY(lcBugReporter, "OrraBugReporter")

namespace {

// The future is already finished and holds false, so a refused send looks to the caller just like
// a failed one.
QFuture<bool> failedAtOnce() {
    QFutureInterface<bool> result;
    result.reportStarted();
    result.reportResult(false);
    result.reportFinished();
    return result.future();
}

QFileInfoList regularFiles(const QString& directory) {
    // Hidden files are included and symbolic links left out; a directory that does not exist
    // yields an empty list.
    return QDir(directory).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
}

} // namespace

// The Authorization value is built once: "Basic " followed by user:password, converted to Latin-1
// and base64-encoded.
OrraBugReporter::OrraBugReporter(const QUrl& supportUrl, const QString& user, const QString& password,
                                 const QString& mailbox, QObject* parent)
    : QObject(parent), m_supportUrl(supportUrl),
      m_authorization("Basic " + QStringLiteral("%1:%2").arg(user, password).toLatin1().toBase64()),
      m_mailbox(mailbox) {}

OrraBugReporter::OrraBugReporter(const OrraDeployment& deployment, QObject* parent)
    : OrraBugReporter(deployment.supportUrl(), deployment.supportUser(), deployment.supportPassword(),
                      deployment.supportMailbox(), parent) {}

OrraBugReporter::~OrraBugReporter() = default;

int OrraBugReporter::transferTimeout() const {
    return m_transferTimeout;
}

void OrraBugReporter::setTransferTimeout(int msec) {
    // A negative value is stored as 0.
    m_transferTimeout = qMax(msec, 0);
}

QByteArray OrraBugReporter::caseBody(const QString& eMail, const QString& reportText) const {
    // The message is filed as incoming e-mail from the user's address to the desk's mailbox, with
    // the report text as its body.
    const QJsonObject message{{QStringLiteral("direction"), QStringLiteral("in")},
                              {QStringLiteral("status"), QStringLiteral("received")},
                              {QStringLiteral("from"), eMail},
                              {QStringLiteral("to"), m_mailbox},
                              {QStringLiteral("subject"), QStringLiteral("Issue report from desktop application")},
                              {QStringLiteral("body"), reportText}};
    // The case wraps the message, is marked new and carries the label DesktopReport.
    const QJsonObject body{{QStringLiteral("type"), QStringLiteral("email")},
                           {QStringLiteral("status"), QStringLiteral("new")},
                           {QStringLiteral("labels"), QJsonArray{QStringLiteral("DesktopReport")}},
                           {QStringLiteral("message"), message}};
    return QJsonDocument(body).toJson(QJsonDocument::Indented);
}

QFuture<bool> OrraBugReporter::send(const QString& eMail, const QString& reportText, const QStringList& files) {
    // Both checks run before any upload exists, so a refused report starts no network traffic.
    if (!OrraEmailAddress::isValid(eMail)) {
        qCDebug(lcBugReporter) << "Error sending bug report: not an e-mail address:" << eMail;
        return failedAtOnce();
    }
    // The report carries the user's logs and the desk's password: never over plain text.
    if (!m_supportUrl.isValid() || m_supportUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        qCWarning(lcBugReporter) << "Error sending bug report: the support desk URL is not https:"
                                 << m_supportUrl.toString();
        return failedAtOnce();
    }
    qCDebug(lcBugReporter) << "Sending bug report with" << files.size() << "attachment(s)";
    // The upload is parented to this reporter, so destroying the reporter destroys running
    // uploads, which then report false; otherwise each upload deletes itself when done.
    auto* upload = new OrraBugReportUpload(m_supportUrl, m_authorization, m_transferTimeout, this);
    return upload->start(caseBody(eMail, reportText), files);
}

QString OrraBugReporter::reportText(const QString& description) {
    // For a description "Jams" the text is "Jams", a dashed separator line, then the version line,
    // the system as pretty name followed by "(type kernel version)", and the CPU line.
    return description + QStringLiteral("\n------------------------------\nApplication version: ") +
           QCoreApplication::applicationVersion() + QStringLiteral("\nOperating system: ") +
           QSysInfo::prettyProductName() + QLatin1Char('(') + QSysInfo::productType() + QLatin1Char(' ') +
           QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion() + QStringLiteral(")\nCPU: ") +
           QSysInfo::currentCpuArchitecture();
}

QString OrraBugReporter::dumpDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/dumps");
}

QStringList OrraBugReporter::attachmentFiles() {
    QStringList files;
    // Dump files come first, then log files; within a directory they keep the order QDir returns.
    for (const QString& directory : {dumpDirectory(), OrraLogging::logDirectory()}) {
        for (const QFileInfo& info : regularFiles(directory))
            files.append(info.absoluteFilePath());
    }
    return files;
}

void OrraBugReporter::removeDumps() {
    for (const QFileInfo& info : regularFiles(dumpDirectory())) {
        // A file that cannot be removed is logged, and the remaining files are still tried.
        if (!QFile::remove(info.absoluteFilePath()))
            qCDebug(lcBugReporter) << "Cannot remove" << info.absoluteFilePath();
    }
}
