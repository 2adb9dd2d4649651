// Status requests to every attached printer, shown or not, one after another over the round.
#include "PrinterTestSupport.h"

#include "printers/OrraPrinterPoller.h"

#include <QMutex>
#include <QTest>

#include <algorithm>
#include <vector>

using namespace printertest;

class tst_OrraPrinterPoller : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void asksEveryPrinterInTurn();
    void followsPrintersComingAndGoing();

private:
    // Ports of the status requests on the bus since the last clear, in the order they were written.
    std::vector<uint8_t> asked() const;
    long timesAsked(uint8_t port) const;
    void clearAsked();

    mutable QMutex m_lock;
    std::vector<uint8_t> m_asked;
    std::shared_ptr<StandInPrinter> m_printers[4];
};

void tst_OrraPrinterPoller::init() {
    SimBus::instance().reset();
    SimBus::instance().setWriteObserver([this](uint8_t port, uint8_t endpoint, const korvosim::Bytes& bytes) {
        if (endpoint != 0x04 || std::string(bytes.begin(), bytes.end()) != statusRequestText())
            return;
        QMutexLocker lock(&m_lock);
        m_asked.push_back(port);
    });
}

void tst_OrraPrinterPoller::cleanup() {
    OrraDeviceRegistry::destroyInstance();
    SimBus::instance().setWriteObserver(nullptr);
    SimBus::instance().reset();
    for (auto& printer : m_printers)
        printer.reset();
}

std::vector<uint8_t> tst_OrraPrinterPoller::asked() const {
    QMutexLocker lock(&m_lock);
    return m_asked;
}

long tst_OrraPrinterPoller::timesAsked(uint8_t port) const {
    const std::vector<uint8_t> all = asked();
    return std::count(all.begin(), all.end(), port);
}

void tst_OrraPrinterPoller::clearAsked() {
    QMutexLocker lock(&m_lock);
    m_asked.clear();
}

// Muted printers answer nothing, so every request on the bus is the poller's (the registry asks only
// printers that have not answered yet). Each round asks each printer once: no printer is asked again
// before the others have had their turn.
void tst_OrraPrinterPoller::asksEveryPrinterInTurn() {
    for (uint8_t port : {1, 2, 3})
        QVERIFY(activate(m_printers[port], port));
    clearAsked();
    OrraPrinterPoller poller(OrraDeviceRegistry::instance());
    poller.setRoundMs(300);
    QTRY_VERIFY_WITH_TIMEOUT(asked().size() >= 9, 10000);
    const std::vector<uint8_t> order = asked();
    for (size_t i = 0; i + 3 <= order.size(); ++i) {
        const std::vector<uint8_t> round(order.begin() + long(i), order.begin() + long(i) + 3);
        for (uint8_t port : {1, 2, 3})
            QVERIFY2(std::count(round.begin(), round.end(), port) == 1,
                     qPrintable(QStringLiteral("requests %1..%2 ask printer %3 %4 times")
                                    .arg(i)
                                    .arg(i + 2)
                                    .arg(port)
                                    .arg(std::count(round.begin(), round.end(), port))));
    }
}

// A printer that arrives is asked from its first round on; one that left is not asked any more.
void tst_OrraPrinterPoller::followsPrintersComingAndGoing() {
    QVERIFY(activate(m_printers[1], 1));
    OrraPrinterPoller poller(OrraDeviceRegistry::instance());
    poller.setRoundMs(200);
    QVERIFY(activate(m_printers[2], 2));
    QTRY_VERIFY_WITH_TIMEOUT(timesAsked(2) >= 3, 10000);
    SimBus::instance().unplug(1);
    QTRY_VERIFY(OrraDeviceRegistry::instance()->activePorts() == QVector<uint8_t>{2});
    clearAsked();
    // Three more requests to the printer left, and none in between to the one that went.
    QTRY_VERIFY_WITH_TIMEOUT(asked().size() >= 3, 10000);
    QCOMPARE(timesAsked(1), 0L);
}

QTEST_GUILESS_MAIN(tst_OrraPrinterPoller)
#include "tst_OrraPrinterPoller.moc"
