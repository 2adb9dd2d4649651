// An update offered by the store: the outcome of the query, the file to download and its version.
#pragma once

#include "cloud/OrraWebError.h"

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QUrl>

class OrraUpdateInfoData;

// Implicitly shared so that it travels cheaply through queued signals and copies held by dialogs.
// An info without a valid url means that nothing newer is offered (or that the query failed).
class OrraUpdateInfo {
public:
    OrraUpdateInfo();
    explicit OrraUpdateInfo(OrraWebError error, const QUrl& url = QUrl(), const QString& version = QString());
    OrraUpdateInfo(const OrraUpdateInfo& other);
    OrraUpdateInfo& operator=(const OrraUpdateInfo& other);
    ~OrraUpdateInfo();

    OrraWebError error() const;
    void setError(OrraWebError error);
    QUrl url() const;
    void setUrl(const QUrl& url);
    QString version() const;
    void setVersion(const QString& version);
    // The printer a firmware answer was asked for; empty for the program's own update.
    QString cpuId() const;
    void setCpuId(const QString& cpuId);

    bool isValid() const;

private:
    QSharedDataPointer<OrraUpdateInfoData> d;
};

Q_DECLARE_METATYPE(OrraUpdateInfo)
