// Serves the stand-in objects on a bus under NetworkManager's name, and a control object for tests.
#pragma once

#include "StandInObjects.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QSet>

class NetworkManagerStandIn : public QDBusVirtualObject {
    Q_OBJECT

public:
    static constexpr const char* kControlService = "org.vantix.NetworkManagerStandIn";
    static constexpr const char* kControlInterface = "org.vantix.NetworkManagerStandIn";
    static constexpr const char* kControlPath = "/org/vantix/NetworkManagerStandIn";

    explicit NetworkManagerStandIn(const QDBusConnection& bus, QObject* parent = nullptr);

    // Registers the objects and both names; false with the bus's error otherwise.
    bool start(QString* error);

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

private:
    struct Method {
        QString name;
        QStringList in; // argument signatures
        QStringList out;
    };

    static QList<Method> methodsOf(const QString& interface);
    QStringList interfacesAt(const QString& path) const;
    void answer(const QDBusMessage& message);
    QDBusMessage reply(const QDBusMessage& message);
    QDBusMessage properties(const QDBusMessage& message);
    bool control(const QDBusMessage& message);
    void finishScan(const QString& device);

    QDBusConnection bus_;
    StandInObjects world_;
    QSet<QString> hanging_; // members held without answer; "*" holds every NetworkManager call
    QList<QDBusMessage> held_;
    qlonglong scans_ = 0;
};
