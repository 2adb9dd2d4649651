// The Wi-Fi status line: what the printer did not say stays unsaid, and a join shows where to reach it.
#include "wifi/WiFiStatusText.h"

#include <QtTest>

class tst_WiFiStatusText : public QObject {
    Q_OBJECT

private slots:
    void text_data();
    void text();
};

void tst_WiFiStatusText::text_data() {
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("expected");

    // A lost answer carries zeroes, which are no facts about the printer.
    QTest::newRow("no answer") << false << true << "HomeNet"
                               << "192.168.1.7"
                               << "Vantix WiFi status: no answer";
    // A printer that is not connected has no ssid or address to report.
    QTest::newRow("disconnected") << true << false << QString() << QString() << "Vantix WiFi status: disconnected";
    QTest::newRow("joined") << true << true << "HomeNet"
                            << "192.168.1.7"
                            << "Vantix WiFi status: connected to \"HomeNet\", IP 192.168.1.7";
    // Connected with an empty ssid produces the hidden-network wording.
    QTest::newRow("joined the hidden network") << true << true << QString() << "10.0.0.5"
                                               << "Vantix WiFi status: connected on a hidden network, IP 10.0.0.5";
    QTest::newRow("no address from the router yet")
        << true << true << "HomeNet"
        << "0.0.0.0"
        << "Vantix WiFi status: connected to \"HomeNet\", no IP address yet";
}

void tst_WiFiStatusText::text() {
    QFETCH(bool, answered);
    QFETCH(bool, connected);
    QFETCH(QString, ssid);
    QFETCH(QString, ip);
    QFETCH(QString, expected);
    OrraWiFiStatus status;
    status.setAnswered(answered);
    status.setConnected(connected);
    status.setSsid(ssid);
    // An empty ip leaves the address unset rather than parsing an empty string.
    if (!ip.isEmpty())
        status.setIpAddress(QHostAddress(ip));
    QCOMPARE(WiFiStatusText::text(status), expected);
}

QTEST_APPLESS_MAIN(tst_WiFiStatusText)
#include "tst_WiFiStatusText.moc"
