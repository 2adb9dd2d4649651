// python3-dbusmock's logind on a private bus of the test's own, and what it holds.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// Both the bus and the mock end with the test process, also when it crashes.
class LogindStandIn {
public:
    struct Inhibitor {
        QString what;
        QString who;
        QString why;
        QString mode;
    };

    LogindStandIn() = default;
    ~LogindStandIn();
    LogindStandIn(const LogindStandIn&) = delete;
    LogindStandIn& operator=(const LogindStandIn&) = delete;

    // Starts the bus, and with withLogind the mock on it; waits until logind's name is on the bus.
    bool start(bool withLogind = true);
    // The mock alone, on a bus another stand-in already runs as the system bus (one process keeps one).
    bool startOn(const QString& address);
    void stop();
    QString address() const { return address_; }
    QString errorText() const { return error_; }
    // A connection of the program under test to this bus, as it would have to the system bus.
    QDBusConnection programConnection(const QString& name) const;

    // The locks logind holds now, asked over a connection of the test's own.
    QList<Inhibitor> inhibitors();
    // How many of them have a reason containing the text.
    int count(const QString& whyPart);

private:
    bool startMock();

    class ChildProcess : public QProcess {
    protected:
        void setupChildProcess() override;
    };

    ChildProcess daemon_;
    ChildProcess mock_;
    QString address_;
    QString control_;
    QString error_;
};
