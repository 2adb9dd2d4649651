// Runs the stand-in store (tools/store) as a child process for a test and talks to its control interface.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

class QNetworkAccessManager;

// One instance per test class: start() in initTestCase, reset() in init. Control calls block in a
// local event loop, so the program's own replies keep being served meanwhile.
class StoreStandIn {
public:
    StoreStandIn();
    ~StoreStandIn();

    // Starts the stand-in with the development deployment's credentials plus extraArguments and
    // waits for its ready line. On failure, errorText() says why.
    bool start(const QStringList& extraArguments = QStringList());
    void stop();
    QString errorText() const;

    QUrl webUrl() const;
    QUrl supportUrl() const;
    QUrl controlUrl() const;
    quint16 bridgePort() const;
    QString caFile() const;

    // Makes this test process trust the stand-in's certificate authority; product code is never
    // asked to relax its checks.
    void trustInThisProcess() const;

    // Control interface. status receives the HTTP status (0 when the call failed).
    QJsonValue get(const QString& path, const QUrlQuery& query = QUrlQuery(), int* status = nullptr);
    QJsonValue post(const QString& path, const QJsonObject& body = QJsonObject(), int* status = nullptr);

    void reset();
    // The next answer of path follows rule ("action": respond, hang, slow or drop; see tools/store).
    void scriptNext(const QString& path, const QJsonObject& rule);
    QJsonArray requests(const QString& path);
    QJsonObject lastRequest(const QString& path);
    QJsonObject file(const QString& pathPrefix);

private:
    QProcess m_process;
    QTemporaryDir m_dir;
    QJsonObject m_ready;
    QString m_error;
    QNetworkAccessManager* m_manager = nullptr;
};
