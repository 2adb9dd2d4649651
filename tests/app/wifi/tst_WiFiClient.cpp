// The scanner over a fake Wi-Fi service: how entries become networks, notices, and the service's failures.
#include "wifi/WiFiClient.h"
#include "wifi/WiFiFakeService.h"
#include "wifi/WiFiNetwork.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <stdexcept>

namespace {

using Network = WiFiService::Network;
using Auth = WiFiService::Authentication;

// Two interface ids: the clients under test run on kOwn, and notices for kOther must not reach
// them.
const QUuid kOwn(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
const QUuid kOther(QStringLiteral("{99999999-2222-3333-4444-555555555555}"));

// Frequencies are in kHz: at({2412000}) is one access point on 2412 MHz, and at({}) is none at
// all.
QList<WiFiService::AccessPoint> at(std::initializer_list<quint32> kHz) {
    QList<WiFiService::AccessPoint> list;
    for (quint32 frequency : kHz)
        list.append(WiFiService::AccessPoint{frequency});
    return list;
}

} // namespace

// Registered so these types can serve as QTest data columns and be taken out of QVariant.
Q_DECLARE_METATYPE(WiFiService::Network)
Q_DECLARE_METATYPE(QList<WiFiService::AccessPoint>)

class tst_WiFiClient : public QObject {
    Q_OBJECT

private slots:
    void init();

    void entryBecomesNetwork_data();
    void entryBecomesNetwork();
    void scanAndNotices();
    void serviceFailures_data();
    void serviceFailures();
    void failedNetworkQueryBringsNoList();
    void destroyedClientHearsNoMore();

private:
    // One state per test, made fresh in init(); the test writes results and counters into it and
    // fires notices through it, and every fake made over it reads the same values.
    std::shared_ptr<WiFiFakeService::State> state_;
    // Each call makes a new fake over the same state, so a client and a separate interfaces()
    // query see one set of data.
    std::unique_ptr<WiFiFakeService> service() { return std::make_unique<WiFiFakeService>(state_); }
};

void tst_WiFiClient::init() {
    state_ = std::make_shared<WiFiFakeService::State>();
    // Tests build their client on interfaces.at(0), wlan0 on kOwn.
    state_->interfaces = {WiFiInterface(QStringLiteral("wlan0"), kOwn), WiFiInterface(QStringLiteral("wlan1"), kOther)};
}

void tst_WiFiClient::entryBecomesNetwork_data() {
    QTest::addColumn<Network>("entry");
    QTest::addColumn<QList<WiFiService::AccessPoint>>("accessPoints");
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<int>("security");
    QTest::addColumn<int>("bands");

    // Every entry gets quality 70 and an empty profile name; entryBecomesNetwork replaces the name
    // with "Saved" before use.
    const auto entry = [](QByteArray ssid, bool secured, Auth auth) {
        return Network{QString(), std::move(ssid), 70, secured, auth};
    };
    // Bands form a mask, as the rows show: 2412 MHz gives 1, 5180 MHz gives 2 and both together
    // give 3.
    QTest::newRow("WPA2-Personal") << entry("a", true, Auth::RsnaPsk) << at({2412000}) << "a"
                                   << int(WiFiClient::WPA_PSK) << 1;
    QTest::newRow("WPA-Personal") << entry("a", true, Auth::WpaPsk) << at({2412000}) << "a" << int(WiFiClient::WPA_PSK)
                                  << 1;
    QTest::newRow("WPA2-Enterprise") << entry("a", true, Auth::Rsna) << at({2412000}) << "a" << int(WiFiClient::WPA_ENT)
                                     << 1;
    QTest::newRow("WPA-Enterprise") << entry("a", true, Auth::Wpa) << at({2412000}) << "a" << int(WiFiClient::WPA_ENT)
                                    << 1;
    // Only a secured entry with shared-key authentication counts as WEP; secured with open or
    // another algorithm, or not secured at all, it is OPEN.
    QTest::newRow("WEP, shared key") << entry("a", true, Auth::SharedKey) << at({2412000}) << "a"
                                     << int(WiFiClient::WEP) << 1;
    QTest::newRow("WEP, open authentication")
        << entry("a", true, Auth::Open) << at({2412000}) << "a" << int(WiFiClient::OPEN) << 1;
    QTest::newRow("other algorithm") << entry("a", true, Auth::Other) << at({2412000}) << "a" << int(WiFiClient::OPEN)
                                     << 1;
    QTest::newRow("security off") << entry("a", false, Auth::RsnaPsk) << at({2412000}) << "a" << int(WiFiClient::OPEN)
                                  << 1;
    QTest::newRow("5180 MHz") << entry("a", false, Auth::Open) << at({5180000}) << "a" << 0 << 2;
    // The band edges by the rows: 4915 MHz already counts as 5 GHz, while 5900 MHz counts as
    // neither and gives 0, the same as no access point.
    QTest::newRow("4915 MHz is 5 GHz") << entry("a", false, Auth::Open) << at({4915000}) << "a" << 0 << 2;
    QTest::newRow("5900 MHz is neither") << entry("a", false, Auth::Open) << at({5900000}) << "a" << 0 << 0;
    QTest::newRow("both bands") << entry("a", false, Auth::Open) << at({2437000, 5500000, 5180000}) << "a" << 0 << 3;
    QTest::newRow("no access point") << entry("a", false, Auth::Open) << at({}) << "a" << 0 << 0;
    // The SSID is raw bytes; the lone byte 0xE9 must come out as é, so bytes that are not UTF-8
    // are read as Latin-1.
    QTest::newRow("Latin-1 SSID") << entry(QByteArray("Caf\xe9", 4), false, Auth::Open) << at({2412000})
                                  << QStringLiteral("Caf\u00e9") << 0 << 1;
    // An empty SSID gives a null name, but the security and band are still worked out.
    QTest::newRow("hidden network") << entry(QByteArray(), true, Auth::RsnaPsk) << at({2412000}) << QString() << 2 << 1;
}

void tst_WiFiClient::entryBecomesNetwork() {
    QFETCH(Network, entry);
    QFETCH(QList<WiFiService::AccessPoint>, accessPoints);
    QFETCH(QString, ssid);
    QFETCH(int, security);
    QFETCH(int, bands);
    entry.profileName = QStringLiteral("Saved");
    // The fake lists this single entry for kOwn, and its access points are looked up by the
    // entry's SSID bytes.
    state_->networks[kOwn] = {entry};
    state_->accessPoints[entry.ssid] = accessPoints;

    WiFiClient client(state_->interfaces.at(0), service());
    QSignalSpy completed(&client, &WiFiClient::scanCompleted);
    // No startScan() is called: a completion notice on its own makes the client query the networks
    // and emit scanCompleted.
    state_->notifyScanComplete(kOwn);
    QVERIFY(completed.wait(5000));
    // The list is the first argument of the first emission.
    const auto networks = completed.at(0).at(0).value<QList<WiFiNetwork>>();
    QCOMPARE(networks.size(), 1);
    QCOMPARE(networks[0].ssid(), ssid);
    QCOMPARE(networks[0].profileName(), QStringLiteral("Saved"));
    QCOMPARE(int(networks[0].signalQuality()), 70);
    QCOMPARE(int(networks[0].security()), security);
    QCOMPARE(int(networks[0].bands()), bands);
}

void tst_WiFiClient::scanAndNotices() {
    // Two entries share the SSID "one", one of them with a saved profile; the client must pass on
    // both.
    state_->networks[kOwn] = {Network{QString(), "one", 50, false, Auth::Open},
                              Network{QStringLiteral("p"), "one", 50, false, Auth::Open}};
    WiFiClient client(state_->interfaces.at(0), service());
    QThread* own = QThread::currentThread();
    QThread* emittedOn = nullptr;
    // The lambda notes the thread of the emission, which must be the test's thread, where the
    // client lives.
    connect(&client, &WiFiClient::scanCompleted, this, [&] { emittedOn = QThread::currentThread(); });
    QSignalSpy completed(&client, &WiFiClient::scanCompleted);

    client.startScan();
    // startScan() asks the service to scan kOwn and no other interface.
    QCOMPARE(state_->scans, QList<QUuid>{kOwn});

    // Another interface's scan says nothing about this one.
    state_->notifyScanComplete(kOther);
    // Nothing can be waited for when no signal is meant to come, so a fixed 100 ms lets any stray
    // emission arrive.
    QTest::qWait(100);
    QCOMPARE(completed.count(), 0);

    // The debug line is both expected and hidden; if the client never logs it, the test fails.
    QTest::ignoreMessage(QtDebugMsg, "Wlan scan notification received");
    state_->notifyScanComplete(kOwn);
    QVERIFY(completed.wait(5000));
    QCOMPARE(emittedOn, own);
    // Both entries of the SSID, as listed: merging is the table's business.
    QCOMPARE(completed.at(0).at(0).value<QList<WiFiNetwork>>().size(), 2);
}

void tst_WiFiClient::serviceFailures_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("thrown");

    // Each row names the call the fake makes fail, the warning the client must log and the text of
    // the runtime_error it must throw.
    QTest::newRow("open") << "open"
                          << "Error obtaining Wlan handle - result 5- resultversion: 2"
                          << "Cannot obtain Wlan handle";
    // Opening succeeds with result 0 here, but the negotiated version 1 is refused all the same.
    QTest::newRow("version") << "version"
                             << "Error obtaining Wlan handle - result 0- resultversion: 1"
                             << "Cannot obtain Wlan handle";
    QTest::newRow("register") << "register"
                              << "Error registering Wlan notification - result: 5"
                              << "Cannot register Wlan notification";
    QTest::newRow("interfaces") << "interfaces"
                                << "Error querying Wlan interfaces - result: 5"
                                << "Cannot query Wlan interfaces";
}

void tst_WiFiClient::serviceFailures() {
    QFETCH(QString, failing);
    QFETCH(QString, warning);
    QFETCH(QString, thrown);
    // Any name but the first three sets enumResult, which is how the "interfaces" row works.
    if (failing == QLatin1String("open"))
        state_->openResult = 5;
    else if (failing == QLatin1String("version"))
        state_->negotiatedVersion = 1;
    else if (failing == QLatin1String("register"))
        state_->registerResult = 5;
    else
        state_->enumResult = 5;

    QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
    QString message;
    try {
        // The interface query fails in the static interfaces(), the other three in the client's
        // constructor.
        if (failing == QLatin1String("interfaces")) {
            WiFiFakeService fake(state_);
            WiFiClient::interfaces(fake);
        } else {
            // The constructor must throw; if it does not, message stays empty and the comparison
            // below fails.
            WiFiClient client(state_->interfaces.at(0), service());
        }
    } catch (const std::runtime_error& error) {
        message = QString::fromUtf8(error.what());
    }
    QCOMPARE(message, thrown);
    // openHandles counts handles the fake has open; 0 shows a handle opened before a later step
    // failed was closed again.
    QCOMPARE(state_->openHandles, 0); // nothing left open behind the failure
}

void tst_WiFiClient::failedNetworkQueryBringsNoList() {
    WiFiClient client(state_->interfaces.at(0), service());
    QSignalSpy completed(&client, &WiFiClient::scanCompleted);
    // Set after construction, so only the network query on the next notice fails, with result 87
    // shown in the warning.
    state_->networksResult = 87;
    QTest::ignoreMessage(QtWarningMsg, "Error querying available Wlan networks - result: 87");
    state_->notifyScanComplete(kOwn);
    // A fixed 200 ms, as no signal is expected to arrive.
    QTest::qWait(200);
    QCOMPARE(completed.count(), 0);

    // The next notice is answered as usual.
    state_->networksResult = 0;
    // After the result is back at 0, a notice must bring a list again, so one failed query does
    // not end the subscription.
    state_->notifyScanComplete(kOwn);
    QVERIFY(completed.wait(5000));
}

void tst_WiFiClient::destroyedClientHearsNoMore() {
    // The static query lists both interfaces set in init().
    QCOMPARE(WiFiClient::interfaces(*service()).size(), 2);
    auto* client = new WiFiClient(state_->interfaces.at(0), service());
    // A live client holds exactly one handle, and deleting it must give that handle back.
    QCOMPARE(state_->openHandles, 1);
    delete client;
    QCOMPARE(state_->openHandles, 0);
    state_->notifyScanComplete(kOwn); // would post to a deleted object if the subscription outlived it
    // The wait lets any delivery queued by the notice run; the test passes as long as nothing
    // crashes.
    QTest::qWait(50);
}

QTEST_GUILESS_MAIN(tst_WiFiClient)
#include "tst_WiFiClient.moc"
