// Runs the stand-in NetworkManager (tools/networkmanager-standin) on a private bus for a test and points
// this process's system bus at it.
#pragma once

#include <QProcess>
#include <QString>
#include <QVariantList>

// Start it before anything in the process touches the system bus: Qt keeps the first system-bus
// connection for the rest of the process, so one stand-in serves a whole test program. The control
// calls go over a connection of their own and return once the stand-in has acted.
class StandInNetworkManager {
public:
    StandInNetworkManager() = default;
    ~StandInNetworkManager();

    // The stand-in's program, for tests that start it their own way.
    static QString program();

    // Starts the stand-in and its bus, waits for its ready line and sets DBUS_SYSTEM_BUS_ADDRESS.
    // On failure, errorText() says why.
    bool start();
    void stop();
    QString errorText() const { return error_; }
    QString address() const { return address_; }

    // Calls of the member stay unanswered ("*": every NetworkManager call) until release().
    bool hang(const QString& member);
    bool release();
    // Calls held unanswered now; -1 when the stand-in cannot be asked.
    int held();
    // NetworkManager's name leaves the bus (the service is absent) and comes back.
    bool leave();
    bool join();

private:
    bool control(const QString& method, const QVariantList& arguments = {}, QVariant* result = nullptr);

    QProcess process_;
    QString address_;
    QString error_;
};
