// What the printer list, the tray icon and one-printer windows call each printer and how they word its state.
#include "printers/OrraPrinterNaming.h"

#include <QtTest>

using Entry = OrraPrinterNaming::Entry;
using Facts = OrraPrinterPanelModel::Facts;

// Each slot feeds OrraPrinterNaming's static functions fixed inputs and compares the exact
// wording, so no device, bus or registry is needed.
class tst_OrraPrinterNaming : public QObject {
    Q_OBJECT

private slots:
    void entry_data();
    void entry();
    void summary();
    void dialogTitle();
};

void tst_OrraPrinterNaming::entry_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("remainingMs");
    QTest::addColumn<QString>("text");

    // A remainingMs of -1 stands for no estimate, so only the state is worded; name and state are
    // joined by an en dash (U+2013).
    QTest::newRow("idle") << int(OrraDevice::Idle) << "VX1" << 0 << -1 << "VX1 on port 4 \u2013 Idle";
    QTest::newRow("printing, estimating")
        << int(OrraDevice::Building) << "VX1" << 40 << -1 << "VX1 on port 4 \u2013 Printing 40%";
    // 25 * 60000 ms is 1,500,000 ms, worded as "25 min left" after the percentage.
    QTest::newRow("printing") << int(OrraDevice::Building) << "VX1" << 40 << 25 * 60000
                              << "VX1 on port 4 \u2013 Printing 40%, 25 min left";
    // 90 * 60000 ms is 5,400,000 ms, which is split into hours and minutes as "1 h 30 min".
    QTest::newRow("paused") << int(OrraDevice::Paused) << "VX1" << 55 << 90 * 60000
                            << "VX1 on port 4 \u2013 Paused 55%, 1 h 30 min left";
    // Progress and an estimate of a job that is not there mean nothing.
    QTest::newRow("idle with stale figures")
        << int(OrraDevice::Idle) << "VX1" << 100 << 60000 << "VX1 on port 4 \u2013 Idle";
    // With no model the name falls back to "Printer", and the Unknown state is worded
    // "Connecting".
    QTest::newRow("no model yet") << int(OrraDevice::Unknown) << "" << 0 << -1 << "Printer on port 4 \u2013 Connecting";
}

void tst_OrraPrinterNaming::entry() {
    QFETCH(int, state);
    QFETCH(QString, model);
    QFETCH(int, progress);
    QFETCH(int, remainingMs);
    QFETCH(QString, text);
    // Only the fields the naming reads are filled; the port is fixed at 4 so that the rows need
    // not carry it.
    Facts facts;
    facts.remainingMs = remainingMs;
    facts.state = OrraDevice::State(state);
    facts.model = model;
    facts.port = 4;
    facts.progress = progress;
    const Entry entry = OrraPrinterNaming::entry(facts);
    QCOMPARE(entry.port, uint8_t(4));
    QCOMPARE(entry.text(), text);
}

void tst_OrraPrinterNaming::summary() {
    // Builds an Entry directly from its three text fields, so summary is tested apart from
    // entry(); progress defaults to empty.
    auto make = [](const QString& name, const QString& state, const QString& progress = QString()) {
        Entry entry;
        entry.name = name;
        entry.state = state;
        entry.progress = progress;
        return entry;
    };
    QCOMPARE(OrraPrinterNaming::summary({}), QString());
    QCOMPARE(OrraPrinterNaming::summary({make("VX1 on port 1", "Idle")}), QStringLiteral("VX1 on port 1 \u2013 Idle"));
    // The first line counts the entries by state; then each entry follows on its own line in the
    // given order, with any progress after the state.
    QCOMPARE(
        OrraPrinterNaming::summary({make("A", "Printing", "10%"), make("B", "Idle"), make("C", "Printing", "70%")}),
        QStringLiteral("3 printers: 2 Printing, 1 Idle\nA \u2013 Printing 10%\nB \u2013 Idle\nC \u2013 Printing 70%"));
}

void tst_OrraPrinterNaming::dialogTitle() {
    const QString title = QStringLiteral("Load filament");
    // Alone, the printer needs no name: the window reads as it always did.
    QCOMPARE(OrraPrinterNaming::dialogTitle(title, "VX1 on port 2", 1), title);
    QCOMPARE(OrraPrinterNaming::dialogTitle(title, "VX1 on port 2", 3),
             QStringLiteral("Load filament \u2013 VX1 on port 2"));
    // Without a printer name the title stays as it is, even with several printers attached.
    QCOMPARE(OrraPrinterNaming::dialogTitle(title, QString(), 3), title);
    QVERIFY(
        OrraPrinterNaming::goneText("VX1 on port 2").startsWith(QStringLiteral("VX1 on port 2 is no longer attached")));
}

QTEST_GUILESS_MAIN(tst_OrraPrinterNaming)
#include "tst_OrraPrinterNaming.moc"
