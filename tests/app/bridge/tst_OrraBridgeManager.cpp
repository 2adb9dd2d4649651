// Bridge management without a window: stand-in printers on the simulated bus, bridged over real TLS to the
// stand-in store's bridge endpoint.
#include "StoreStandIn.h"
#include "printers/PrinterTestSupport.h"

#include "cloud/OrraBridgeManager.h"

#include <QSignalSpy>
#include <QtTest>

using namespace printertest;

class tst_OrraBridgeManager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void bridgesFollowTheSwitchAndComeBackAfterADrop();
    void oldFirmwareIsReportedAndLeftAlone();

private:
    // Points the manager at the store's bridge port on the loopback address over https. The
    // certificate is accepted only because initTestCase made this process trust the store's
    // authority.
    std::unique_ptr<OrraBridgeManager> makeManager() {
        return std::make_unique<OrraBridgeManager>(
            OrraDeviceRegistry::instance(), QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(m_store.bridgePort())));
    }

    StoreStandIn m_store;
    std::shared_ptr<StandInPrinter> m_printer;
};

// This runs once for the class. The store child process must be running and its authority trusted
// before any manager tries TLS to it.
void tst_OrraBridgeManager::initTestCase() {
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
}

// Destroys the registry before dropping the printer and resetting the bus and the store, so the
// next test starts with an empty registry and a clean simulated bus.
void tst_OrraBridgeManager::cleanup() {
    OrraDeviceRegistry::destroyInstance();
    m_printer.reset();
    SimBus::instance().reset();
    m_store.reset();
}

void tst_OrraBridgeManager::bridgesFollowTheSwitchAndComeBackAfterADrop() {
    // Activates the printer on port 3, the same port number that manager->bridge(3) looks up
    // below.
    QSharedPointer<OrraDevice> device = activateWithFirmware(m_printer, 3, 20);
    QVERIFY(device);
    // Waits for the device to report its CPU id, because the attribution check and the close
    // request below both match connections by it.
    QTRY_VERIFY(!device->cpuId().isEmpty());
    std::unique_ptr<OrraBridgeManager> manager = makeManager();
    QSignalSpy busy(manager.get(), &OrraBridgeManager::busyChanged);
    QSignalSpy statuses(manager.get(), &OrraBridgeManager::statusChanged);

    // apply(true) sets busy at once, which is the first busyChanged. It creates the bridge, but
    // the bridge stays Disconnected until the printer's own network tasks are switched off.
    manager->apply(true);
    QVERIFY(manager->busy());
    QCOMPARE(busy.count(), 1);
    OrraNetBridge* bridge = manager->bridge(3);
    QVERIFY(bridge);
    // Not before the printer has let go of its own store connection.
    QCOMPARE(bridge->status(), OrraNetBridge::Disconnected);
    // Connected comes only after the printer's network tasks are off. Busy then falls back to
    // false, which is the second busyChanged.
    QTRY_COMPARE_WITH_TIMEOUT(bridge->status(), OrraNetBridge::Connected, 15000);
    QVERIFY(!m_printer->networkTasksEnabled());
    QVERIFY(!manager->busy());
    QCOMPARE(busy.count(), 2);
    QCOMPARE(manager->connectedCount(), 1);
    // Switching on again with the bridge up changes nothing.
    manager->apply(true);
    QCOMPARE(manager->bridge(3), bridge);
    QVERIFY(!manager->busy());

    // The store drops the connection (once it knows whose it is): the same bridge comes back by itself.
    const auto attributed = [this, &device] {
        for (const QJsonValue& connection :
             m_store.get(QStringLiteral("/control/bridge")).toObject()["connections"].toArray()) {
            if (connection.toObject()["printer"].toString() == device->cpuId())
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(attributed(), 15000);
    m_store.post("/control/bridge/close", {{"printer", device->cpuId()}});
    // After the store closes the connection, the bridge reports Disconnected and connectedCount
    // drops to 0. The manager then reconnects the same OrraNetBridge object, so the test allows a
    // longer timeout than for the first connect.
    QTRY_COMPARE_WITH_TIMEOUT(bridge->status(), OrraNetBridge::Disconnected, 15000);
    QCOMPARE(manager->connectedCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(bridge->status(), OrraNetBridge::Connected, 20000);
    QCOMPARE(manager->bridge(3), bridge);

    QSignalSpy changed(manager.get(), &OrraBridgeManager::bridgesChanged);
    // apply(false) removes the bridge with exactly one bridgesChanged. Re-enabling the printer's
    // network tasks happens asynchronously, hence the QTRY.
    manager->apply(false);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!manager->bridge(3));
    QCOMPARE(manager->connectedCount(), 0);
    QTRY_VERIFY(m_printer->networkTasksEnabled());
    // Switched off, a drop is not followed by a new bridge.
    QTest::qWait(OrraBridgeManager::RetryMs + OrraBridgeManager::SettleMs);
    QVERIFY(!manager->bridge(3));
}

void tst_OrraBridgeManager::oldFirmwareIsReportedAndLeftAlone() {
    QVERIFY(activate(m_printer, 3));
    pushStatus(*m_printer, statusReport(QStringLiteral("PRNST_IDLE"), 0, 0, QStringLiteral("0.9.5")));
    // The manager must already see the reported version when apply() runs, hence the wait for
    // fwVersion.
    QTRY_COMPARE(OrraDeviceRegistry::instance()->device(3)->fwVersion(), QStringLiteral("0.9.5"));
    std::unique_ptr<OrraBridgeManager> manager = makeManager();
    QSignalSpy tooOld(manager.get(), &OrraBridgeManager::firmwareTooOld);
    QSignalSpy busy(manager.get(), &OrraBridgeManager::busyChanged);

    // For this firmware, apply(true) emits firmwareTooOld synchronously with port 3 and still
    // creates a bridge entry. It never goes busy, and the bridge is still Disconnected after two
    // settle periods.
    manager->apply(true);
    QCOMPARE(tooOld.count(), 1);
    QCOMPARE(tooOld.at(0).at(0).toInt(), 3);
    QVERIFY(manager->bridge(3));
    QCOMPARE(busy.count(), 0);
    QTest::qWait(2 * OrraBridgeManager::SettleMs);
    QCOMPARE(manager->bridge(3)->status(), OrraNetBridge::Disconnected);
    QVERIFY(m_printer->networkTasksEnabled());

    // Switching off leaves such a printer's network tasks as they are.
    const size_t envelopes = m_printer->envelopes().size();
    manager->apply(false);
    QVERIFY(!manager->bridge(3));
    QTest::qWait(500);
    QCOMPARE(m_printer->envelopes().size(), envelopes);
}

QTEST_MAIN(tst_OrraBridgeManager)
#include "tst_OrraBridgeManager.moc"
