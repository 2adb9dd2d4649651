// Implicitly shared storage of OrraUpdateInfo.
#include "cloud/OrraUpdateInfo.h"

#include <QCoreApplication>
#include <QSharedData>

class OrraUpdateInfoData : public QSharedData {
public:
    OrraWebError error = OrraWebNoError;
    QUrl url;
    QString version;
    QString cpuId;
};

OrraUpdateInfo::OrraUpdateInfo() : d(new OrraUpdateInfoData) {}

OrraUpdateInfo::OrraUpdateInfo(OrraWebError error, const QUrl& url, const QString& version)
    : d(new OrraUpdateInfoData) {
    d->error = error;
    d->url = url;
    d->version = version;
}

OrraUpdateInfo::OrraUpdateInfo(const OrraUpdateInfo& other) = default;
OrraUpdateInfo& OrraUpdateInfo::operator=(const OrraUpdateInfo& other) = default;
OrraUpdateInfo::~OrraUpdateInfo() = default;

OrraWebError OrraUpdateInfo::error() const {
    return d->error;
}
void OrraUpdateInfo::setError(OrraWebError error) {
    d->error = error;
}
QUrl OrraUpdateInfo::url() const {
    return d->url;
}
void OrraUpdateInfo::setUrl(const QUrl& url) {
    d->url = url;
}
QString OrraUpdateInfo::version() const {
    return d->version;
}
void OrraUpdateInfo::setVersion(const QString& version) {
    d->version = version;
}

QString OrraUpdateInfo::cpuId() const {
    return d->cpuId;
}
void OrraUpdateInfo::setCpuId(const QString& cpuId) {
    d->cpuId = cpuId;
}

bool OrraUpdateInfo::isValid() const {
    return d->url.isValid();
}

// Queued signals (the windows may sit on another thread than a future caller) need both types known
// by name; registering here means any program that uses an update info has them.
static void registerOrraWebMetaTypes() {
    qRegisterMetaType<OrraWebError>("OrraWebError");
    qRegisterMetaType<OrraUpdateInfo>("OrraUpdateInfo");
}
Q_COREAPP_STARTUP_FUNCTION(registerOrraWebMetaTypes)
