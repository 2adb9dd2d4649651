// Joins the printer to a network the owner chose, and puts it back on the one it left when that fails.
#pragma once

#include "printers/OrraWiFiKnownNetwork.h"

#include <QFuture>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class OrraDevice;

// A join takes the printer off the network it is on before it tries the new one, so a failed join would
// leave it on none. The printer keeps one network to join by itself (the one it knows, with its key); when
// that is the network it left, the join goes back to it. The new network becomes the known one only once
// the printer is on it. Decides and sequences; the window asks the owner and shows the outcome.
class WiFiJoin : public QObject {
    Q_OBJECT

public:
    // Why a join ended as it did, from what the printer answered.
    enum class Cause { Joined, WrongKey, NotFound, UnsupportedSecurity, RadioOff, NoAnswer, PrinterGone, OtherError };
    Q_ENUM(Cause)
    // Where the printer stands after a failed join, as to the network it left.
    enum class Back { NothingLeft, Restored, RestoreFailed, NotKnown };
    Q_ENUM(Back)

    struct Outcome {
        Cause cause = Cause::NoAnswer;
        int code = 0; // the firmware's result
        QString ssid;
        QString previous; // the network the printer was on when the join started; empty for none
        Back back = Back::NothingLeft;
    };

    static Cause causeOf(int result);
    // The question to ask before joining ssid while the printer is on previous; empty when there is
    // nothing to ask (it is on no network, or on that one already).
    static QString leaveQuestion(const QString& previous, const QString& ssid);
    // What the owner is told after the join; empty when it worked.
    static QString failureText(const Outcome& outcome);

    WiFiJoin(QSharedPointer<OrraDevice> device, QObject* parent = nullptr);

    // previous is the network the printer is on now (empty for none). finished follows, once.
    void start(const QString& ssid, const QString& key, const QString& previous);
    Outcome outcome() const { return outcome_; }

signals:
    void finished();

private:
    template <typename T, typename Then> void after(const QFuture<T>& future, Then then);
    void joined(int result);
    void finish(Back back);

    QSharedPointer<OrraDevice> device_;
    QString key_;
    OrraWiFiKnownNetwork known_;
    Outcome outcome_;
};
