// OrraUpdateInfo as a value: sharing, validity, and travel through queued signals with OrraWebError.
#include "cloud/OrraUpdateInfo.h"

#include <QThread>
#include <QtTest>

// Emits from a worker thread, so the connection to the test object is queued and the values must be
// copied through the meta-type system.
class InfoSender : public QObject {
    Q_OBJECT
signals:
    void info(OrraUpdateInfo info);
    void error(OrraWebError error);
};

// Connected by signature text, as forms and older code do: only a type registered under its name
// can be queued that way.
class InfoReceiver : public QObject {
    Q_OBJECT
public slots:
    void takeInfo(OrraUpdateInfo info) { received = info; }
    void takeError(OrraWebError error) { receivedError = error; }

public:
    OrraUpdateInfo received;
    OrraWebError receivedError = OrraWebNoError;
};

class TestOrraUpdateInfo : public QObject {
    Q_OBJECT
private slots:
    void copiesAreIndependent();
    void validWhenUrlIsValid();
    void travelsThroughQueuedSignals();
};

void TestOrraUpdateInfo::copiesAreIndependent() {
    OrraUpdateInfo original(OrraWebNoError, QUrl("https://store.test/fw.dfu"), "1.2.3");
    OrraUpdateInfo copy = original;
    copy.setVersion("2.0.0");
    copy.setError(OrraWebFailure);
    copy.setUrl(QUrl());
    QCOMPARE(original.version(), QStringLiteral("1.2.3"));
    QCOMPARE(int(original.error()), int(OrraWebNoError));
    QCOMPARE(original.url(), QUrl("https://store.test/fw.dfu"));
    QCOMPARE(copy.version(), QStringLiteral("2.0.0"));
    QCOMPARE(int(copy.error()), int(OrraWebFailure));

    copy = original;
    QCOMPARE(copy.url(), original.url());
}

void TestOrraUpdateInfo::validWhenUrlIsValid() {
    QVERIFY(!OrraUpdateInfo().isValid());
    QVERIFY(!OrraUpdateInfo(OrraWebNoError, QUrl(), "9.9.9").isValid());
    QVERIFY(OrraUpdateInfo(OrraWebNoError, QUrl("https://store.test/a")).isValid());
    QCOMPARE(int(OrraUpdateInfo().error()), 0);
}

void TestOrraUpdateInfo::travelsThroughQueuedSignals() {
    QThread worker;
    InfoSender sender;
    sender.moveToThread(&worker);
    worker.start();

    InfoReceiver receiver;
    QVERIFY(connect(&sender, SIGNAL(info(OrraUpdateInfo)), &receiver, SLOT(takeInfo(OrraUpdateInfo)),
                    Qt::QueuedConnection));
    QVERIFY(
        connect(&sender, SIGNAL(error(OrraWebError)), &receiver, SLOT(takeError(OrraWebError)), Qt::QueuedConnection));
    QMetaObject::invokeMethod(&sender, [&sender] {
        emit sender.info(OrraUpdateInfo(OrraWebPrinterLinkedElsewhere, QUrl("https://store.test/x"), "3.1.4"));
        emit sender.error(OrraWebAlreadyRegistered);
    });

    QTRY_COMPARE(receiver.received.version(), QStringLiteral("3.1.4"));
    QCOMPARE(receiver.received.url(), QUrl("https://store.test/x"));
    QCOMPARE(int(receiver.received.error()), int(OrraWebPrinterLinkedElsewhere));
    QTRY_COMPARE(int(receiver.receivedError), int(OrraWebAlreadyRegistered));

    QThread* home = thread();
    QMetaObject::invokeMethod(
        &sender, [&sender, home] { sender.moveToThread(home); }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
}

QTEST_GUILESS_MAIN(TestOrraUpdateInfo)
#include "tst_OrraUpdateInfo.moc"
