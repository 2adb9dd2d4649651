// Real desktop notices on screen: the notifier's notices drawn by dunst on the X server the test runs under,
// grabbed into the build's screenshots for people to look at.
#include "NotificationServerMock.h"
#include "Screenshot.h"

#include "shell/OrraDesktopNotifier.h"
#include "shell/OrraNoticeDecision.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

namespace {

constexpr int kWaitMs = 10000;

OrraPrintRecord recordOf(OrraPrintRecord::Result result) {
    OrraPrintRecord record;
    record.file = QStringLiteral("calibration-square.gcode");
    record.printer = QStringLiteral("VX1");
    record.cpuId = QStringLiteral("0042A1");
    record.result = result;
    return record;
}

QImage screen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// The notice is drawn: the screen is no longer the bare root window it was, nor the picture before.
bool drawnOver(const QImage& before, QImage* now) {
    *now = screen();
    return *now != before;
}

} // namespace

class tst_NoticeScreenshots : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void printFinishedThenOutOfFilament();

private:
    NotificationServerMock m_server;
};

void tst_NoticeScreenshots::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs under the test harness's X server");
    const QString dunst = QStandardPaths::findExecutable(QStringLiteral("dunst"));
    if (dunst.isEmpty())
        QSKIP("dunst is not installed (scripts/install-deps.sh installs it)");
    QVERIFY2(m_server.startBus(), qPrintable(m_server.errorText()));
    QVERIFY2(m_server.startServerProgram(dunst, {}), qPrintable(m_server.errorText()));
}

void tst_NoticeScreenshots::printFinishedThenOutOfFilament() {
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vantix Printer Tool"));
    OrraDesktopNotifier notifier(QDBusConnection::connectToBus(m_server.address(), QStringLiteral("screenshots")));
    QSignalSpy undelivered(&notifier, &OrraNotifier::undelivered);
    const QImage bare = screen();

    QImage finished;
    notifier.notify(OrraNoticeDecision::printEnded(recordOf(OrraPrintRecord::Finished), "Print finished"));
    QTRY_VERIFY_WITH_TIMEOUT(drawnOver(bare, &finished), kWaitMs);
    QVERIFY(!saveScreenshot(finished, QStringLiteral("notice-print-finished")).isEmpty());

    // The same printer's next notice takes the place of the last.
    QImage ranOut;
    notifier.notify(OrraNoticeDecision::filamentRanOut(recordOf(OrraPrintRecord::OutOfFilament), "Out of filament"));
    QTRY_VERIFY_WITH_TIMEOUT(drawnOver(finished, &ranOut), kWaitMs);
    QVERIFY(!saveScreenshot(ranOut, QStringLiteral("notice-out-of-filament")).isEmpty());
    QCOMPARE(undelivered.size(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("screenshots"));
}

int main(int argc, char** argv) {
    // The notices are drawn on the X server, so the test reads that screen, not an offscreen one.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    tst_NoticeScreenshots test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_NoticeScreenshots.moc"
