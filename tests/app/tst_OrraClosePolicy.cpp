// Closing the main window decided without a window: the question, and where the window goes after it.
#include "shell/OrraClosePolicy.h"

#include <QtTest>

class tst_OrraClosePolicy : public QObject {
    Q_OBJECT

private slots:
    void onClose_data() {
        QTest::addColumn<bool>("bridging");
        QTest::addColumn<bool>("quitConfirmed");
        QTest::addColumn<int>("action");
        QTest::newRow("no bridge") << false << false << int(OrraClosePolicy::Close);
        QTest::newRow("bridge") << true << false << int(OrraClosePolicy::Ask);
        QTest::newRow("bridge, quit confirmed") << true << true << int(OrraClosePolicy::Close);
    }
    void onClose() {
        QFETCH(bool, bridging);
        QFETCH(bool, quitConfirmed);
        QFETCH(int, action);
        QCOMPARE(int(OrraClosePolicy::onClose(bridging, quitConfirmed)), action);
    }

    void afterAnswer_data() {
        QTest::addColumn<bool>("keepRunning");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<int>("result");
        QTest::newRow("keep, tray") << true << true << int(OrraClosePolicy::Hide);
        // Hidden with no tray icon, nothing could bring the window back.
        QTest::newRow("keep, no tray") << true << false << int(OrraClosePolicy::Minimise);
        QTest::newRow("quit, tray") << false << true << int(OrraClosePolicy::Quit);
        QTest::newRow("quit, no tray") << false << false << int(OrraClosePolicy::Quit);
    }
    void afterAnswer() {
        QFETCH(bool, keepRunning);
        QFETCH(bool, tray);
        QFETCH(int, result);
        QCOMPARE(int(OrraClosePolicy::afterAnswer(keepRunning, tray)), result);
    }
};

QTEST_GUILESS_MAIN(tst_OrraClosePolicy)
#include "tst_OrraClosePolicy.moc"
