// The device registry on the simulated bus: attach, activate, poll, unplug, bridged data, shutdown.
#include "PrinterTestSupport.h"

#include "printers/OrraConnectEvent.h"

#include <QCoreApplication>
#include <QFuture>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <mutex>

using namespace printertest;

class tst_OrraDeviceRegistry : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStatusMakesPrinterActive();
    void activeOrderFollowsFirstAnswers();
    void printersOnPortOneOfTwoHubsBothStay();
    void silentPrinterIsPolledEveryFiveSeconds();
    void unplugActiveDisconnectsDeviceBeforeListChanges();
    void unplugPendingIsSilent();
    void repeatedConnectReport_data();
    void repeatedConnectReport();
    void jobDataReachesOnlyBridgedDevices();
    void destroyingRegistryLeavesHeldDevicesInert();
};

// Each test starts from a reset bus, so plugged printers and per-device write counts from an
// earlier test cannot leak into its assertions.
void tst_OrraDeviceRegistry::init() { SimBus::instance().reset(); }

// The registry goes first while the bus still holds its devices. The write observer is cleared
// here as well because it may capture a test's stack locals by reference, and a test that fails
// early never reaches its own clearing line.
void tst_OrraDeviceRegistry::cleanup() {
    OrraDeviceRegistry::destroyInstance();
    SimBus::instance().setWriteObserver(nullptr);
    SimBus::instance().reset();
}

// A printer that does not answer is polled once and kept as a pending device: it reports port 255,
// it is Disconnected, and activePorts leaves it out. Only its first status report activates it and
// fires devicesChanged.
void tst_OrraDeviceRegistry::firstStatusMakesPrinterActive() {
    auto printer = plugMuted(3);
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    QSignalSpy changed(registry, &OrraDeviceRegistry::devicesChanged);

    // Waits for exactly one status request on port 3, which shows the registry asks for status as
    // soon as the printer attaches.
    QTRY_COMPARE(statusRequests(3), 1);
    QVERIFY(registry->activePorts().isEmpty());
    QCOMPARE(registry->device(3)->port(), uint8_t(255));
    QCOMPARE(registry->device(3)->state(), OrraDevice::Disconnected);

    // What a listener of devicesChanged sees must already be the reported state.
    OrraDevice::State stateSeen = OrraDevice::Unknown;
    QString modelSeen;
    // Reads the device inside the signal, so the test fails if devicesChanged is emitted before
    // the report has been applied to the device.
    connect(registry, &OrraDeviceRegistry::devicesChanged, this, [&] {
        stateSeen = registry->device(3)->state();
        modelSeen = registry->device(3)->model();
    });
    pushStatus(*printer, statusReport("PRNST_IDLE"));

    QTRY_COMPARE(changed.count(), 1);
    // The first argument of devicesChanged is the whole active port list, here just port 3.
    QCOMPARE(changed.at(0).at(0).value<QVector<uint8_t>>(), QVector<uint8_t>{3});
    QCOMPARE(registry->activePorts(), QVector<uint8_t>{3});
    QCOMPARE(stateSeen, OrraDevice::Idle);
    QCOMPARE(modelSeen, QStringLiteral("VX1"));

    // The model, firmware, protocol and temperature values asserted here all come from the report
    // built by the statusReport helper.
    const QSharedPointer<OrraDevice> device = registry->device(3);
    QCOMPARE(device->port(), uint8_t(3));
    QVERIFY(device->isConnected());
    QCOMPARE(device->fwVersion(), QStringLiteral("1.2.0"));
    QCOMPARE(device->protoVersion(), 2u);
    QCOMPARE(device->temperature(), 24.5);
    QVERIFY(device->isFwValid());

    // Later reports update the same device and leave the list alone.
    QSignalSpy progress(device.data(), &OrraDevice::printProgressChanged);
    // The progress signal marks the moment this second report has been processed. After it, the
    // registry must hand back the same QSharedPointer and must not have emitted devicesChanged
    // again.
    pushStatus(*printer, statusReport("PRNST_BUILDING", 12));
    QTRY_COMPARE(progress.count(), 1);
    QCOMPARE(device->state(), OrraDevice::Building);
    QCOMPARE(registry->device(3), device);
    QCOMPARE(changed.count(), 1);
}

// The active list follows the order in which printers first answered, not port number. Port 2
// answers first, so the lists are [2] and then [2, 1].
void tst_OrraDeviceRegistry::activeOrderFollowsFirstAnswers() {
    auto a = plugMuted(1);
    auto b = plugMuted(2);
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    QSignalSpy changed(registry, &OrraDeviceRegistry::devicesChanged);
    // Both printers must have been polled, and so be pending, before either answers. Otherwise the
    // answer order would not be the only thing that decides the list order.
    QTRY_VERIFY(statusRequests(1) >= 1 && statusRequests(2) >= 1);

    pushStatus(*b, statusReport("PRNST_IDLE"));
    QTRY_COMPARE(changed.count(), 1);
    pushStatus(*a, statusReport("PRNST_IDLE"));
    QTRY_COMPARE(changed.count(), 2);

    QCOMPARE(changed.at(0).at(0).value<QVector<uint8_t>>(), (QVector<uint8_t>{2}));
    QCOMPARE(changed.at(1).at(0).value<QVector<uint8_t>>(), (QVector<uint8_t>{2, 1}));
    QCOMPARE(registry->activePorts(), (QVector<uint8_t>{2, 1}));
}

// Two printers on port 1 of hubs on two buses: both stay in the registry under handles of their own
// across the link's scans, and the one pulled out comes back under its handle.
void tst_OrraDeviceRegistry::printersOnPortOneOfTwoHubsBothStay() {
    using korvosim::SimPort;
    SimBus& bus = SimBus::instance();
    // The two SimPorts differ only in their first field.
    auto a = StandInPrinter::plugInto(SimPort{1, {1, 1}});
    auto b = StandInPrinter::plugInto(SimPort{2, {1, 1}});
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    QSignalSpy changed(registry, &OrraDeviceRegistry::devicesChanged);
    QTRY_COMPARE(registry->activePorts().size(), 2);
    const QVector<uint8_t> ports = registry->activePorts();
    QVERIFY(ports.contains(1));
    // No active entry may be 255, the port a pending device reports. Both printers must have
    // received real handles.
    QVERIFY(!ports.contains(255));
    // Different CPU ids prove these are two devices, not one printer counted twice.
    QVERIFY(registry->device(ports[0])->cpuId() != registry->device(ports[1])->cpuId());

    // Once at least four more bus scans have run, neither the signal count nor the list may have
    // changed, so rescans keep the handles stable.
    const int changes = changed.count();
    const uint64_t lists = bus.deviceListCalls();
    QTRY_VERIFY(bus.deviceListCalls() >= lists + 4); // device lists of this process: the link's scans
    QCOMPARE(changed.count(), changes);
    QCOMPARE(registry->activePorts(), ports);

    // Picks the handle that is not 1. For example, if ports is {1, 2}, then ports[0] is 1 and
    // second is 2.
    const uint8_t second = ports[0] == 1 ? ports[1] : ports[0];
    const QString cpuId = registry->device(second)->cpuId();
    // The stand-ins' CPU ids tell which of them has handle 1.
    const bool aHasOne = QString::fromStdString(a->statusReport()).contains(registry->device(1)->cpuId());
    QVERIFY(aHasOne || QString::fromStdString(b->statusReport()).contains(registry->device(1)->cpuId()));
    const SimPort secondAt = aHasOne ? SimPort{2, {1, 1}} : SimPort{1, {1, 1}};
    // Unplugs whichever printer holds second, leaving only handle 1 active.
    bus.unplug(secondAt);
    QTRY_COMPARE(registry->activePorts(), QVector<uint8_t>{1});
    // A new printer on the same SimPort must come back under the same handle and after handle 1,
    // with the same CPU id as before.
    StandInPrinter::plugInto(secondAt);
    QTRY_COMPARE(registry->activePorts(), (QVector<uint8_t>{1, second}));
    QCOMPARE(registry->device(second)->cpuId(), cpuId);
}

// A printer that never answers stays pending and is asked again on a timer. Three requests fit
// within 14000 ms when they come at attach and about 5 s and 10 s later.
void tst_OrraDeviceRegistry::silentPrinterIsPolledEveryFiveSeconds() {
    using Clock = std::chrono::steady_clock;
    std::mutex lock;
    std::vector<Clock::time_point> requests;
    // Timestamps every status request written to port 4 on endpoint 0x04. The mutex guards the
    // vector, which both the observer and the test body touch.
    SimBus::instance().setWriteObserver([&](uint8_t port, uint8_t endpoint, const korvosim::Bytes& bytes) {
        if (port == 4 && endpoint == 0x04 && std::string(bytes.begin(), bytes.end()) == statusRequestText()) {
            std::lock_guard<std::mutex> guard(lock);
            requests.push_back(Clock::now());
        }
    });
    plugMuted(4);
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    QSignalSpy changed(registry, &OrraDeviceRegistry::devicesChanged);

    QTRY_COMPARE_WITH_TIMEOUT(statusRequests(4), 3, 14000);
    // Detaches the observer before the recorded times are read, so no more entries can be appended
    // during the checks.
    SimBus::instance().setWriteObserver(nullptr);

    QCOMPARE(changed.count(), 0);
    QVERIFY(registry->activePorts().isEmpty());
    QCOMPARE(registry->device(4)->port(), uint8_t(255));
    QCOMPARE(registry->device(4)->state(), OrraDevice::Disconnected);
    // The repeats come from the coarse 5-second timer, not from a tighter retry loop.
    std::lock_guard<std::mutex> guard(lock);
    QCOMPARE(int(requests.size()), 3);
    for (size_t i = 1; i < requests.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(requests[i] - requests[i - 1]);
        // The 2000 to 8000 ms window brackets the nominal 5000 ms gap. A fast retry loop would
        // produce far shorter gaps.
        QVERIFY2(gap.count() > 2000 && gap.count() < 8000, qPrintable(QString::number(gap.count())));
    }
}

// Unplugging an active printer must first move the device to Disconnected and then report it
// unconnected. Only after that may devicesChanged announce the shorter list.
void tst_OrraDeviceRegistry::unplugActiveDisconnectsDeviceBeforeListChanges() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activate(printer, 5, "PRNST_BUILDING");
    QVERIFY(device);
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();

    QStringList order;
    connect(device.data(), &OrraDevice::stateChanged, this,
            [&](OrraDevice::State state, OrraDevice::State old) {
                // The state enums are formatted as integers, so the expected string further down
                // is built with the same arg calls.
                order << QStringLiteral("state %1<-%2").arg(state).arg(old);
            });
    connect(device.data(), &OrraDevice::deviceConnected, this,
            [&](bool connected) { order << QStringLiteral("connected %1").arg(connected); });
    connect(registry, &OrraDeviceRegistry::devicesChanged, this,
            [&](const QVector<uint8_t>& ports) { order << QStringLiteral("devices %1").arg(ports.size()); });

    SimBus::instance().unplug(5);
    QTRY_VERIFY(order.contains("devices 0"));
    QCOMPARE(order, (QStringList{QStringLiteral("state %1<-%2").arg(OrraDevice::Disconnected).arg(OrraDevice::Building),
                                 "connected 0", "devices 0"}));
    QVERIFY(!device->isConnected());
    QVERIFY(device->model().isEmpty());
    // The registry still returns a device for port 5, but that device now reports port 255 like a
    // pending one.
    QCOMPARE(registry->device(5)->port(), uint8_t(255));
}

// A pending printer that disappears was never announced, so its removal is not announced either.
void tst_OrraDeviceRegistry::unplugPendingIsSilent() {
    plugMuted(6);
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    QSignalSpy changed(registry, &OrraDeviceRegistry::devicesChanged);
    QTRY_COMPARE(statusRequests(6), 1);

    SimBus::instance().unplug(6);
    QTest::qWait(1500); // a few bus scans, so the library reports the printer gone
    QCOMPARE(changed.count(), 0);
    // Plugged again, the printer is a new pending device; its answer activates it once.
    auto again = plugMuted(6);
    QTRY_COMPARE(statusRequests(6), 1); // the bus counts a new device's writes afresh
    QCOMPARE(changed.count(), 0);
    pushStatus(*again, statusReport("PRNST_IDLE"));
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(registry->activePorts(), QVector<uint8_t>{6});
}

// The pending row expects the repeated connect report to make a fresh device that requests status
// again. The active row expects no effect at all.
void tst_OrraDeviceRegistry::repeatedConnectReport_data() {
    QTest::addColumn<bool>("activeFirst");
    QTest::newRow("pending port gets a fresh device that asks again") << false;
    QTest::newRow("active port is left alone") << true;
}

void tst_OrraDeviceRegistry::repeatedConnectReport() {
    QFETCH(bool, activeFirst);
    std::shared_ptr<StandInPrinter> printer;
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    QSharedPointer<OrraDevice> before;
    if (activeFirst) {
        before = activate(printer, 7);
        QVERIFY(before);
    } else {
        printer = plugMuted(7);
        QTRY_COMPARE(statusRequests(7), 1);
    }
    // The spy is created after setup, so only the repeated connect report's effects are counted.
    QSignalSpy changed(registry, &OrraDeviceRegistry::devicesChanged);

    // Posts the connect event straight to the registry, as if the bus had reported port 7 attached
    // a second time.
    QCoreApplication::postEvent(registry, new OrraConnectEvent(7, true));
    if (!activeFirst) {
        QTRY_COMPARE(statusRequests(7), 2);
        return;
    }
    // A fixed wait is used because nothing is supposed to happen: no extra request, the same
    // device object, and no list change.
    QTest::qWait(300);
    QCOMPARE(statusRequests(7), 1);
    QCOMPARE(registry->device(7), before);
    QVERIFY(before->isConnected());
    QCOMPARE(changed.count(), 0);
}

// Data on 0x83 reaches jobDataReceived only once bridging is on. An object that arrives earlier is
// dropped, not queued.
void tst_OrraDeviceRegistry::jobDataReachesOnlyBridgedDevices() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activate(printer, 8);
    QVERIFY(device);
    QSignalSpy data(device.data(), &OrraDevice::jobDataReceived);

    const QByteArray first = R"({"metadata":{"type":"cloud"},"n":1})";
    printer->pushRaw(0x83, korvosim::Bytes(first.begin(), first.end()));
    // A status behind it proves the first object has been through the registry already.
    QSignalSpy progress(device.data(), &OrraDevice::printProgressChanged);
    pushStatus(*printer, statusReport("PRNST_IDLE", 1));
    QTRY_COMPARE(progress.count(), 1);
    // Nothing was delivered before bridging, and the single delivery checked later is the second
    // object. So the first one was not held back and replayed.
    QCOMPARE(data.count(), 0);

    // setBridging resolves asynchronously. Its true result and isBridging both have to hold before
    // the second object is pushed.
    QFuture<bool> bridging = device->setBridging(true);
    QTRY_VERIFY(bridging.isFinished());
    QVERIFY(bridging.result());
    QVERIFY(device->isBridging());

    const QByteArray second = R"({"metadata":{"type":"cloud"},"n":2})";
    printer->pushRaw(0x83, korvosim::Bytes(second.begin(), second.end()));
    QTRY_COMPARE(data.count(), 1);
    QCOMPARE(data.at(0).at(0).toByteArray(), second);
}

void tst_OrraDeviceRegistry::destroyingRegistryLeavesHeldDevicesInert() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activate(printer, 9);
    QVERIFY(device);

    // A command the printer never answers is in flight, and reports keep arriving, while the registry
    // goes: the shutdown must wake the command rather than wait out its reply time-out, and must not
    // let a call-back reach the registry.
    printer->setReplyMode(StandInPrinter::ReplyMode::Drop);
    QFuture<bool> store = device->queryStoreConnected();
    // Waits until the printer has actually received the command, so the shutdown really finds it
    // in flight.
    QVERIFY(printer->waitForEnvelopes(1, std::chrono::milliseconds(5000)));
    // Twenty queued reports keep call-backs arriving while the registry is being destroyed.
    for (int i = 0; i < 20; ++i)
        pushStatus(*printer, statusReport("PRNST_IDLE", i));
    // Shutdown diagnostics go to stdout. They must show the in-flight command failed with no
    // response, and must not mention a time-out.
    const QString diagnostics = capturingStdout([] { OrraDeviceRegistry::destroyInstance(); });
    QVERIFY2(diagnostics.contains("Transport Error - No response received."), qPrintable(diagnostics));
    QVERIFY2(!diagnostics.contains("timed out"), qPrintable(diagnostics));

    // The command future is already finished with false as soon as destroyInstance returns.
    QVERIFY(store.isFinished());
    QCOMPARE(store.result(), false);
    QVERIFY(!device->isConnected());
    // The held device stays usable but inert. Commands resolve to false, sendJob gives nullptr, no
    // printers are counted, and the bus has no live contexts left.
    QFuture<bool> later = device->connectWifi("net", "key");
    later.waitForFinished();
    QCOMPARE(later.result(), false);
    QVERIFY(device->sendJob(QStringLiteral("/dev/null")) == nullptr);
    QCOMPARE(device->attachedCounts().printers, 0);
    QCOMPARE(SimBus::instance().liveContexts(), 0);
}

// Runs the tests under a QCoreApplication with no GUI, which is enough for the event loop the QTRY
// macros spin.
QTEST_GUILESS_MAIN(tst_OrraDeviceRegistry)
#include "tst_OrraDeviceRegistry.moc"
