// Tests of holding back answers while the window's dialogs are open.
#include "shell/OrraDialogQueue.h"

#include <QtTest>

class tst_OrraDialogQueue : public QObject {
    Q_OBJECT

private slots:
    void heldUntilLastDialogCloses();
    void actionOpeningADialogHoldsTheRest();
};

void tst_OrraDialogQueue::heldUntilLastDialogCloses() {
    OrraDialogQueue queue;
    QStringList ran;
    QVERIFY(queue.runOrHold([&] { ran << "now"; }));
    queue.opened();
    queue.opened(); // a dialog opened from a dialog
    QVERIFY(!queue.runOrHold([&] { ran << "firmware"; }));
    QVERIFY(!queue.runOrHold([&] { ran << "application"; }));
    queue.closed();
    QCoreApplication::processEvents();
    QCOMPARE(ran, QStringList{"now"});
    queue.closed();
    // What the caller does with the dialog it ran comes first; the held answers follow from the event loop.
    ran << "caller";
    QCOMPARE(ran, (QStringList{"now", "caller"}));
    QTRY_COMPARE(ran, (QStringList{"now", "caller", "firmware", "application"}));
    queue.closed(); // one close too many changes nothing
    QVERIFY(!queue.dialogOpen());
}

void tst_OrraDialogQueue::actionOpeningADialogHoldsTheRest() {
    OrraDialogQueue queue;
    QStringList ran;
    queue.opened();
    queue.runOrHold([&] {
        ran << "first";
        queue.opened(); // its own question box
    });
    queue.runOrHold([&] { ran << "second"; });
    queue.closed();
    QTRY_COMPARE(ran, QStringList{"first"});
    QCoreApplication::processEvents();
    QCOMPARE(ran, QStringList{"first"});
    queue.closed();
    QTRY_COMPARE(ran, (QStringList{"first", "second"}));
}

QTEST_GUILESS_MAIN(tst_OrraDialogQueue)
#include "tst_OrraDialogQueue.moc"
