// Tests of the print statistics: the figures of a table of histories, and every print of the database counted,
// not only those the History page lists.
#include "printers/OrraPrintHistory.h"
#include "printers/OrraPrintStatistics.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_OrraPrintStatistics : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void figures_data();
    void figures();
    void countsEveryPrintOfTheDatabase();
};

namespace {

// A print started at noon on the day, so its month is the same in every time zone.
OrraPrintRecord print(const QString& cpuId, QDate day, qint64 seconds, OrraPrintRecord::Result result,
                      std::optional<double> grams = std::nullopt, std::optional<double> mm = std::nullopt) {
    OrraPrintRecord record;
    record.file = QStringLiteral("/prints/part.gcode");
    record.printer = QStringLiteral("M1 (%1)").arg(cpuId);
    record.cpuId = cpuId;
    record.started = QDateTime(day, QTime(12, 0));
    record.seconds = seconds;
    record.result = result;
    record.filamentG = grams;
    record.filamentMm = mm;
    return record;
}

using Records = QList<OrraPrintRecord>;
using Numbers = QList<double>;

} // namespace

void tst_OrraPrintStatistics::initTestCase() {
    QLocale::setDefault(QLocale::c());
}

void tst_OrraPrintStatistics::figures_data() {
    QTest::addColumn<Records>("records");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("filament");
    // Per month from the first to the last: prints, then filament in grams or metres.
    QTest::addColumn<QList<int>>("monthPrints");
    QTest::addColumn<Numbers>("monthFilament");
    QTest::addColumn<QStringList>("printers"); // most prints first: "name prints/finished/ended"

    QTest::newRow("none") << Records{} << "No prints yet" << "" << QList<int>{} << Numbers{} << QStringList{};

    // Only finished prints add filament; a lost connection is counted but not yet ended; a month without
    // prints stays on the chart.
    QTest::newRow("two printers")
        << Records{print("A", QDate(2026, 1, 15), 7200, OrraPrintRecord::Finished, 10, 3000),
                   print("A", QDate(2026, 1, 20), 3600, OrraPrintRecord::Cancelled, 50),
                   print("B", QDate(2026, 3, 10), 1800, OrraPrintRecord::Failed, 40),
                   print("B", QDate(2026, 3, 11), 600, OrraPrintRecord::ConnectionLost, 40),
                   print("B", QDate(2026, 3, 12), 5400, OrraPrintRecord::Finished, 20.7)}
        << "5 prints, 5 h, 50 % finished" << "31 g" << QList<int>{2, 0, 3} << Numbers{10, 0, 20.7}
        << QStringList{"M1 (B) 3/1/2", "M1 (A) 2/1/2"};

    // A slicer that gives metres only: the chart reads in metres.
    QTest::newRow("metres only")
        << Records{print("A", QDate(2026, 11, 2), 1200, OrraPrintRecord::Finished, std::nullopt, 2500),
                   print("A", QDate(2026, 12, 2), 300, OrraPrintRecord::OutOfFilament, std::nullopt, 900)}
        << "2 prints, 25 min, 50 % finished" << "2.5 m" << QList<int>{1, 1} << Numbers{2.5, 0}
        << QStringList{"M1 (A) 2/1/2"};

    // A print of no known date (a record that lost it) counts, on no month.
    OrraPrintRecord undated = print("A", QDate(2026, 2, 2), 7200, OrraPrintRecord::Finished, 5);
    undated.started = QDateTime();
    QTest::newRow("no date") << Records{undated, print("A", QDate(2026, 2, 2), 3600, OrraPrintRecord::Finished, 7)}
                             << "2 prints, 3 h, 100 % finished" << "12 g" << QList<int>{1} << Numbers{7}
                             << QStringList{"M1 (A) 2/2/2"};

    // Two printers of one model, each named by the model alone when it printed: told apart by their CPU ids.
    OrraPrintRecord first = print("A", QDate(2026, 4, 4), 600, OrraPrintRecord::Finished);
    OrraPrintRecord second = print("B", QDate(2026, 4, 5), 600, OrraPrintRecord::Cancelled);
    first.printer = second.printer = QStringLiteral("M1");
    QTest::newRow("one model") << Records{first, second} << "2 prints, 20 min, 50 % finished" << ""
                               << QList<int>{2} << Numbers{0} << QStringList{"M1 (B) 1/0/1", "M1 (A) 1/1/1"};

    QTest::newRow("nothing ended yet")
        << Records{print("C", QDate(2026, 5, 5), 4000, OrraPrintRecord::ConnectionLost)} << "1 print, 1 h" << ""
        << QList<int>{1} << Numbers{0} << QStringList{"M1 (C) 1/0/0"};
}

void tst_OrraPrintStatistics::figures() {
    QFETCH(Records, records);
    QFETCH(QString, summary);
    QFETCH(QString, filament);
    QFETCH(QList<int>, monthPrints);
    QFETCH(Numbers, monthFilament);
    QFETCH(QStringList, printers);

    const OrraPrintStatistics figures = OrraPrintStatistics::of(records);
    QCOMPARE(figures.summary(), summary);
    QCOMPARE(figures.filamentText(), filament);
    QList<int> prints;
    Numbers amounts;
    for (const OrraPrintStatistics::Month& month : figures.months) {
        QCOMPARE(month.month.day(), 1);
        prints.append(month.prints);
        amounts.append(figures.inGrams() ? month.grams : month.metres);
    }
    QCOMPARE(prints, monthPrints);
    QCOMPARE(amounts, monthFilament);
    QStringList seen;
    for (const OrraPrintStatistics::Printer& printer : figures.printers)
        seen.append(QStringLiteral("%1 %2/%3/%4").arg(printer.name).arg(printer.prints).arg(printer.finished).arg(
            printer.ended));
    QCOMPARE(seen, printers);
}

void tst_OrraPrintStatistics::countsEveryPrintOfTheDatabase() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int many = OrraPrintHistory::kLimit + 10;
    {
        OrraPrintHistory history(dir.filePath(QStringLiteral("print-history.json")));
        for (int n = 0; n < many; ++n)
            history.add(print("A", QDate(2026, 1, 1).addDays(n), 3600, OrraPrintRecord::Finished, 2));
    }
    OrraPrintHistory again(dir.filePath(QStringLiteral("print-history.json")));
    QCOMPARE(again.records().size(), OrraPrintHistory::kLimit);
    const OrraPrintStatistics figures = OrraPrintStatistics::of(again.everyPrint());
    QCOMPARE(figures.prints, many);
    QCOMPARE(figures.grams, 2.0 * many);
    QCOMPARE(figures.summary(), QStringLiteral("60 prints, 60 h, 100 % finished"));
}

QTEST_GUILESS_MAIN(tst_OrraPrintStatistics)
#include "tst_OrraPrintStatistics.moc"
