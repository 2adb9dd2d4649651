// The main window's rule for waiting on a printer that was told to join a network, without a window.
#include "wifi/WiFiJoinRetry.h"

#include <QTest>

using Action = WiFiJoinRetry::Action;
Q_DECLARE_METATYPE(Action)

class tst_WiFiJoinRetry : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void printerGoneDuringJoin();
};

void tst_WiFiJoinRetry::answers_data() {
    QTest::addColumn<bool>("join");
    QTest::addColumn<QList<bool>>("connected");
    QTest::addColumn<QList<Action>>("actions");
    QTest::newRow("three looks without a network")
        << true << QList<bool>{false, false, false, false}
        << QList<Action>{Action::QueryAgain, Action::QueryAgain, Action::ReportFailure, Action::Done};
    QTest::newRow("joined at the second look")
        << true << QList<bool>{false, true, false} << QList<Action>{Action::QueryAgain, Action::Done, Action::Done};
    QTest::newRow("no join asked for") << false << QList<bool>{false, true}
                                       << QList<Action>{Action::Done, Action::Done};
}

void tst_WiFiJoinRetry::answers() {
    QFETCH(bool, join);
    QFETCH(QList<bool>, connected);
    QFETCH(QList<Action>, actions);
    WiFiJoinRetry retry;
    if (join)
        retry.joinStarted();
    QCOMPARE(retry.joining(), join);
    for (int i = 0; i < connected.size(); ++i)
        QCOMPARE(retry.statusReceived(connected.at(i)), actions.at(i));
    QVERIFY(!retry.joining());
}

void tst_WiFiJoinRetry::printerGoneDuringJoin() {
    WiFiJoinRetry retry;
    QCOMPARE(retry.printerGone(), Action::Done);
    retry.joinStarted();
    QCOMPARE(retry.statusReceived(false), Action::QueryAgain);
    QCOMPARE(retry.printerGone(), Action::ReportLost);
    QVERIFY(!retry.joining());
    // Told once: the answer still on its way, or the next look, has nothing left to report.
    QCOMPARE(retry.printerGone(), Action::Done);
    QCOMPARE(retry.statusReceived(false), Action::Done);
}

QTEST_GUILESS_MAIN(tst_WiFiJoinRetry)
#include "tst_WiFiJoinRetry.moc"
