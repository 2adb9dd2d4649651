// The join of a network and the way back to the one the printer left.
#include "wifi/WiFiJoin.h"

#include "printers/OrraDevice.h"
#include "wifi/WiFiJoinRetry.h"

#include <QFutureWatcher>

namespace {

// The firmware's connect results.
constexpr int kAuthFailed = -1;
constexpr int kNoSuchNetwork = -2;
constexpr int kRadioOff = -3;
constexpr int kUnsupportedSecurity = -4;

} // namespace

// Any code not listed becomes OtherError, and the raw code stays in Outcome::code for the message.
WiFiJoin::Cause WiFiJoin::causeOf(int result) {
    switch (result) {
    case 0:
        return Cause::Joined;
    case kAuthFailed:
        return Cause::WrongKey;
    case kNoSuchNetwork:
        return Cause::NotFound;
    case kRadioOff:
        return Cause::RadioOff;
    case kUnsupportedSecurity:
        return Cause::UnsupportedSecurity;
    case OrraDevice::WiFiNoAnswer:
        return Cause::NoAnswer;
    case OrraDevice::WiFiPrinterGone:
        return Cause::PrinterGone;
    default:
        return Cause::OtherError;
    }
}

QString WiFiJoin::leaveQuestion(const QString& previous, const QString& ssid) {
    // No question when the printer is on no network or already on ssid.
    if (previous.isEmpty() || previous == ssid)
        return QString();
    // The two-argument arg fills every %1 and %2 in one pass, so an SSID that itself contains "%2"
    // is not substituted again.
    return tr("The Vantix is on the WiFi network \"%1\" and leaves it to join \"%2\".\n"
              "If it cannot join \"%2\", it goes back to \"%1\" where it still knows the network.\n\n"
              "Join \"%2\"?")
        .arg(previous, ssid);
}

QString WiFiJoin::failureText(const Outcome& outcome) {
    QString why;
    switch (outcome.cause) {
    case Cause::Joined:
        return QString();
    case Cause::WrongKey:
        why = WiFiJoinRetry::failureText();
        break;
    case Cause::NotFound:
        why = tr("The Vantix could not find the WiFi network \"%1\".\n"
                 "Please check that the network is in range of the printer and works on 2.4GHz.")
                  .arg(outcome.ssid);
        break;
    case Cause::UnsupportedSecurity:
        why = tr("The Vantix cannot use the security of the WiFi network \"%1\": it joins open networks and "
                 "networks with a WEP, WPA or WPA2 key only.")
                  .arg(outcome.ssid);
        break;
    case Cause::RadioOff:
        why = tr("The Vantix could not join the WiFi network \"%1\": its WiFi is switched off.").arg(outcome.ssid);
        break;
    case Cause::NoAnswer:
        why = tr("The Vantix did not answer while it was joining the WiFi network \"%1\".\n"
                 "Please check that it is attached to the computer and try again.")
                  .arg(outcome.ssid);
        break;
    case Cause::PrinterGone:
        // The printer went away mid-join, so the text gives neither the cause nor the way back.
        return WiFiJoinRetry::lostText(); // nothing can be said of where it stands
    case Cause::OtherError:
        why = tr("The Vantix could not join the WiFi network \"%1\" (error %2).").arg(outcome.ssid).arg(outcome.code);
        break;
    }
    // Appends where the printer stands as to the network it left; e.g. WrongKey with Restored and
    // previous "Home" gives the password text, a blank line, then that it is back on "Home".
    switch (outcome.back) {
    case Back::NothingLeft:
        return why;
    case Back::Restored:
        return why + QStringLiteral("\n\n") + tr("The Vantix is back on \"%1\".").arg(outcome.previous);
    case Back::RestoreFailed:
        return why + QStringLiteral("\n\n") +
               tr("The Vantix could not go back to \"%1\" either and is on no WiFi network now.").arg(outcome.previous);
    case Back::NotKnown:
        return why + QStringLiteral("\n\n") +
               tr("The Vantix is no longer on \"%1\": it does not keep that network's key, so please join it "
                  "again from the list.")
                   .arg(outcome.previous);
    }
    // Reached only with a Back value the switch does not list.
    return why;
}

WiFiJoin::WiFiJoin(QSharedPointer<OrraDevice> device, QObject* parent) : QObject(parent), device_(std::move(device)) {}

template <typename T, typename Then> void WiFiJoin::after(const QFuture<T>& future, Then then) {
    // The watcher is a child of this join, so it goes with the join if the join is destroyed
    // first.
    auto* watcher = new QFutureWatcher<T>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, then] {
        // deleteLater rather than delete: the watcher is still read on the next line and is inside
        // its own signal.
        watcher->deleteLater();
        then(watcher->future());
    });
    // Set after the connect, so even a future that has already finished reaches the handler.
    watcher->setFuture(future);
}

void WiFiJoin::start(const QString& ssid, const QString& key, const QString& previous) {
    // Everything from an earlier start is reset, so a reused join never rests on a stale known
    // network or outcome.
    outcome_ = Outcome{};
    outcome_.ssid = ssid;
    outcome_.previous = previous;
    key_ = key;
    known_ = OrraWiFiKnownNetwork{};
    // With no network to go back to, the known network is not read at all.
    if (previous.isEmpty()) {
        after(device_->joinWifi(ssid, key), [this](const QFuture<int>& done) { joined(done.result()); });
        return;
    }
    // Read before the join: what the printer knows is the way back.
    after(device_->queryKnownWiFi(), [this](const QFuture<OrraWiFiKnownNetwork>& read) {
        known_ = read.result();
        // The lambda captures only this, so ssid and key come from the members that start stored.
        after(device_->joinWifi(outcome_.ssid, key_), [this](const QFuture<int>& done) { joined(done.result()); });
    });
}

void WiFiJoin::joined(int result) {
    outcome_.code = result;
    outcome_.cause = causeOf(result);
    // A join that works ends with nothing to go back to, whatever the config write answers.
    if (outcome_.cause == Cause::Joined) {
        // Now the printer knows the new network, and joins it by itself after a power cycle.
        after(device_->setWiFiConfig(outcome_.ssid, key_, true),
              [this](const QFuture<bool>&) { finish(Back::NothingLeft); });
        return;
    }
    // With no previous network, or no printer left to talk to, there is no way back to try.
    if (outcome_.previous.isEmpty() || outcome_.cause == Cause::PrinterGone) {
        finish(Back::NothingLeft);
        return;
    }
    // The way back needs the printer's answer to name previous; e.g. previous "Home" with known
    // ssid "Office" gives NotKnown, as no key for "Home" is at hand.
    if (!known_.answered || known_.ssid != outcome_.previous) {
        finish(Back::NotKnown);
        return;
    }
    // Rejoins with the key the printer stored; result 0 means it is on previous again.
    after(device_->joinWifi(known_.ssid, known_.key),
          [this](const QFuture<int>& back) { finish(back.result() == 0 ? Back::Restored : Back::RestoreFailed); });
}

// Back is set before the signal, so outcome() is complete when owners handle finished.
void WiFiJoin::finish(Back back) {
    outcome_.back = back;
    emit finished();
}
