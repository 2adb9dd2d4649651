// Which printer the window shows among several, and that the owner's choice outlives re-plugging and the
// program.
#include "PrinterTestSupport.h"

#include "printers/OrraPrinterChoice.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace printertest;
using Facts = OrraPrinterPanelModel::Facts;
using Ports = QVector<uint8_t>;
using CpuIds = QHash<uint8_t, QString>;

Q_DECLARE_METATYPE(Ports)
Q_DECLARE_METATYPE(CpuIds)

class tst_OrraPrinterChoice : public QObject {
    Q_OBJECT

private slots:
    void pick_data();
    void pick();
    void choiceFollowsCpuIdAcrossReplugAndRestart();
    void cleanupTestCase();

private:
    QTemporaryDir m_dir;
};

void tst_OrraPrinterChoice::pick_data() {
    QTest::addColumn<Ports>("ports");
    QTest::addColumn<CpuIds>("cpuIds");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("shown");

    const CpuIds ids{{1, "A"}, {2, "B"}, {3, "C"}};
    QTest::newRow("none attached") << Ports{} << CpuIds{} << "A" << 255;
    // One printer is shown as it always was, whatever was chosen before.
    QTest::newRow("one, nothing chosen") << Ports{2} << ids << "" << 2;
    QTest::newRow("one, another chosen") << Ports{2} << ids << "A" << 2;
    QTest::newRow("several, nothing chosen") << Ports{1, 2, 3} << ids << "" << 255;
    QTest::newRow("several, one chosen") << Ports{1, 2, 3} << ids << "C" << 3;
    QTest::newRow("several, chosen one gone") << Ports{1, 2} << ids << "C" << 255;
    // The CPU id decides, not the port: the chosen printer moved to port 7.
    QTest::newRow("chosen on another port") << Ports{1, 7} << CpuIds{{1, "A"}, {7, "C"}} << "C" << 7;
    // A printer whose identity has not come yet is nobody's choice.
    QTest::newRow("no identity yet") << Ports{1, 2} << CpuIds{{1, ""}, {2, "B"}} << "" << 255;
}

void tst_OrraPrinterChoice::pick() {
    QFETCH(Ports, ports);
    QFETCH(CpuIds, cpuIds);
    QFETCH(QString, chosen);
    QFETCH(int, shown);
    QCOMPARE(int(OrraPrinterChoice::pick(ports, cpuIds, chosen)), shown);
}

// On the simulated bus: the registry's real devices, a settings file of the test's own.
void tst_OrraPrinterChoice::choiceFollowsCpuIdAcrossReplugAndRestart() {
    const QString file = m_dir.filePath(QStringLiteral("choice.ini"));
    QSettings settings(file, QSettings::IniFormat);
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    auto choice = std::make_unique<OrraPrinterChoice>(registry, &settings);
    QSignalSpy chosen(choice.get(), &OrraPrinterChoice::choiceChanged);

    std::shared_ptr<StandInPrinter> first;
    std::shared_ptr<StandInPrinter> second;
    QVERIFY(activateWithFirmware(first, 1, 50));
    QCOMPARE(int(choice->portFor(registry->activePorts())), 1);
    QVERIFY(!choice->listShown());
    QVERIFY(activateWithFirmware(second, 2, 50));
    QTRY_VERIFY(choice->listShown());
    QCOMPARE(int(choice->portFor(registry->activePorts())), 255);
    QTRY_COMPARE(choice->entries().size(), 2);
    QVERIFY(!choice->entries().at(0).chosen && !choice->entries().at(1).chosen);

    // A port that is not attached is no choice.
    choice->choose(9);
    QCOMPARE(chosen.count(), 0);
    choice->choose(2);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(int(choice->portFor(registry->activePorts())), 2);
    QVERIFY(choice->entries().at(1).chosen);

    // Unplugged, the chosen printer leaves one behind, which is shown; back, it is chosen again.
    const QString cpuId = registry->device(2)->cpuId();
    SimBus::instance().unplug(2);
    QTRY_COMPARE(registry->activePorts().size(), 1);
    QCOMPARE(int(choice->portFor(registry->activePorts())), 1);
    QVERIFY(activateWithFirmware(second, 2, 50));
    QCOMPARE(int(choice->portFor(registry->activePorts())), 2);

    // A restart: a new choice over the same settings file remembers it.
    choice.reset();
    settings.sync();
    QSettings reread(file, QSettings::IniFormat);
    OrraPrinterChoice again(registry, &reread);
    QCOMPARE(again.chosenCpuId(), cpuId);
    QCOMPARE(int(again.portFor(registry->activePorts())), 2);

    SimBus::instance().reset();
    QTRY_VERIFY(registry->activePorts().isEmpty());
}

void tst_OrraPrinterChoice::cleanupTestCase() {
    OrraDeviceRegistry::destroyInstance();
}

QTEST_GUILESS_MAIN(tst_OrraPrinterChoice)
#include "tst_OrraPrinterChoice.moc"
