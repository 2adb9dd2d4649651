// Tests of the TLS warm-up thread.
// It speaks TLS to the page it is given, off the GUI thread, whatever the answer, and deletes itself.
#include "shell/SslThread.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

struct Logged {
    QString text;
    bool onGuiThread;
};

QMutex g_mutex;
QVector<Logged> g_logged;

void collect(QtMsgType, const QMessageLogContext&, const QString& text) {
    const bool gui = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    QMutexLocker lock(&g_mutex);
    g_logged.append({text, gui});
}

} // namespace

class tst_SslThread : public QObject {
    Q_OBJECT

private slots:
    void warmUp_data();
    void warmUp();
};

void tst_SslThread::warmUp_data() {
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("silent");
    // A peer that hangs up after the first bytes, and no peer at all: both end the warm-up.
    QTest::newRow("peer hangs up") << true << false;
    QTest::newRow("nothing listens") << false << false;
    // A portal that takes the connection and never answers: the time-out ends it.
    QTest::newRow("peer stays silent") << true << true;
}

void tst_SslThread::warmUp() {
    QFETCH(bool, listening);
    QFETCH(bool, silent);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    if (!listening)
        server.close();
    QByteArray firstBytes;
    connect(&server, &QTcpServer::newConnection, this, [&server, &firstBytes, silent] {
        QTcpSocket* socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, &firstBytes, silent] {
            firstBytes += socket->readAll();
            if (silent)
                return;
            socket->close();
            socket->deleteLater();
        });
    });

    {
        QMutexLocker lock(&g_mutex);
        g_logged.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(collect);

    SslThread* thread = loadSslAsync(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(port)));
    QVERIFY(thread);
    QCOMPARE(thread->parent(), nullptr);
    QVERIFY(!thread->isRunning());
    QVERIFY(!thread->isFinished());
    QCOMPARE(thread->timeout(), SslThread::DefaultTimeout);
    if (silent)
        thread->setTimeout(500);
    QPointer<SslThread> alive(thread);
    QSignalSpy finished(thread, &QThread::finished);
    thread->start();

    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 20000);
    qInstallMessageHandler(previous);
    QCOMPARE(finished.count(), 1);

    QMutexLocker lock(&g_mutex);
    QStringList texts;
    for (const Logged& entry : qAsConst(g_logged)) {
        if (entry.text.endsWith(QLatin1String("SSL")) || entry.text.contains(QLatin1String("SSL initialized"))) {
            texts << entry.text;
            QVERIFY2(!entry.onGuiThread, qPrintable(entry.text));
        }
    }
    QCOMPARE(texts, QStringList({QStringLiteral("Initializing SSL"), QStringLiteral("SSL initialized")}));

    if (listening) {
        QVERIFY(!firstBytes.isEmpty());
        if (QSslSocket::supportsSsl())
            QCOMPARE(firstBytes.at(0), char(0x16)); // a TLS handshake record: the TLS library is in use
    }
}

QTEST_GUILESS_MAIN(tst_SslThread)
#include "tst_SslThread.moc"
