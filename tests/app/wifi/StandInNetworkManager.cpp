// Runs the stand-in NetworkManager for a test and talks to its control object.
#include "StandInNetworkManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// The control connection's name: start() opens the connection under it, control() looks it up by
// it and stop() closes it, so all three must use this one constant.
const char kControlConnection[] = "standin-control";
// Each wait in start() may take this long: one for the process to start, then one per read until a
// whole line has arrived, so a ready line that trickles in can take longer than 15 s in total.
constexpr int kStartMs = 15000;
} // namespace

// A test that returns early on a failed check still ends the process and drops the control
// connection here.
StandInNetworkManager::~StandInNetworkManager() {
    stop();
}

QString StandInNetworkManager::program() {
    // The path comes from the VANTIX_TEST_NM_STANDIN macro given at build time.
    return QStringLiteral(VANTIX_TEST_NM_STANDIN);
}

bool StandInNetworkManager::start() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program(), {QStringLiteral("--private-bus")});
    if (!process_.waitForStarted(kStartMs)) {
        error_ = QStringLiteral("cannot start the stand-in: ") + process_.errorString();
        return false;
    }
    // waitForReadyRead can return after part of a line, so the loop keeps waiting until a full
    // line is there or one wait times out.
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(kStartMs)) {
            error_ = QStringLiteral("the stand-in never said it was ready");
            return false;
        }
    }
    // Malformed JSON gives an empty object, and a missing or non-string "address" gives an empty
    // string, so both fail the check below.
    const QJsonObject ready = QJsonDocument::fromJson(process_.readLine()).object();
    address_ = ready.value(QStringLiteral("address")).toString();
    if (address_.isEmpty()) {
        error_ = QStringLiteral("no bus address in the stand-in's ready line");
        return false;
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    // If this fails, the variable stays set and the process keeps running until stop().
    if (!QDBusConnection::connectToBus(address_, QLatin1String(kControlConnection)).isConnected()) {
        error_ = QStringLiteral("cannot reach the stand-in's bus at ") + address_;
        return false;
    }
    return true;
}

void StandInNetworkManager::stop() {
    // address_ is set only once a ready line was read; clearing it makes a second stop(), as from
    // the destructor, skip the disconnect.
    if (!address_.isEmpty()) {
        QDBusConnection::disconnectFromBus(QLatin1String(kControlConnection));
        address_.clear();
    }
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate(); // lets it take its bus down with it
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

bool StandInNetworkManager::control(const QString& method, const QVariantList& arguments, QVariant* result) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.vantix.NetworkManagerStandIn"),
                                                       QStringLiteral("/org/vantix/NetworkManagerStandIn"),
                                                       QStringLiteral("org.vantix.NetworkManagerStandIn"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection(QLatin1String(kControlConnection)).call(call, QDBus::Block, 5000);
    // Error replies and timeouts both land here; error_ then reads "method: message", e.g. "Hang:
    // " followed by the bus's text.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        error_ = method + QStringLiteral(": ") + reply.errorMessage();
        return false;
    }
    if (result != nullptr)
        *result = reply.arguments().value(0);
    return true;
}

int StandInNetworkManager::held() {
    QVariant count;
    // -1 only when the call fails; a reply with no arguments gives an invalid QVariant, whose
    // toInt() is 0.
    return control(QStringLiteral("Held"), {}, &count) ? count.toInt() : -1;
}

bool StandInNetworkManager::hang(const QString& member) {
    // The member name travels as the call's only argument.
    return control(QStringLiteral("Hang"), {member});
}

bool StandInNetworkManager::release() {
    return control(QStringLiteral("Release"));
}

bool StandInNetworkManager::leave() {
    return control(QStringLiteral("Leave"));
}

bool StandInNetworkManager::join() {
    return control(QStringLiteral("Join"));
}
