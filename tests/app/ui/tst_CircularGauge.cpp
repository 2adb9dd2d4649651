// The round dial gauge: which part of the foreground it reveals and where the needle points, on rendered
// pixels, with test pictures and with the program's own dial from the style sheet.
#include "Screenshot.h"
#include "shell/OrraResources.h"
#include "ui/CircularGauge.h"

#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <cmath>

namespace {

const int kDial = 160;
const QColor kForeground(220, 20, 20);
const QColor kNeedle(20, 20, 220);

QIcon solid(const QColor& color) {
    QPixmap pixmap(kDial, kDial);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// A bar from the centre to the right edge: the needle at rest points to three o'clock.
QIcon needlePicture() {
    QPixmap pixmap(kDial, kDial);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(QRect(kDial / 2, kDial / 2 - 5, kDial / 2, 10), kNeedle);
    return QIcon(pixmap);
}

// Point at radius along a Qt arc angle (counter-clockwise from three o'clock) around the widget's centre.
QPoint onDial(const QImage& image, double degrees, double radius) {
    const double a = degrees * M_PI / 180.0;
    return QPoint(image.width() / 2 + int(std::lround(radius * std::cos(a))),
                  image.height() / 2 - int(std::lround(radius * std::sin(a))));
}

bool near(QRgb pixel, const QColor& color) {
    return qAbs(qRed(pixel) - color.red()) < 40 && qAbs(qGreen(pixel) - color.green()) < 40 &&
           qAbs(qBlue(pixel) - color.blue()) < 40;
}

QImage render(CircularGauge& gauge) {
    return gauge.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class tst_CircularGauge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { OrraResources::initialize(); }

    // foreground: Qt arc angles that must show the foreground colour; bare: angles that must not.
    void reveal_data() {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("startAngle");
        QTest::addColumn<int>("endAngle");
        QTest::addColumn<bool>("withBackground");
        QTest::addColumn<QVector<int>>("foreground");
        QTest::addColumn<QVector<int>>("bare");
        QTest::addColumn<int>("needleAngle");

        QTest::newRow("quarter: twelve to three o'clock")
            << 0 << 100 << 25 << 90 << -270 << true << QVector<int>{80, 45, 10} << QVector<int>{100, 135, 225, 315, -20}
            << 0;
        QTest::newRow("empty") << 0 << 100 << 0 << 90 << -270 << true << QVector<int>{}
                               << QVector<int>{45, 135, 225, 315} << 90;
        QTest::newRow("full") << 0 << 100 << 100 << 90 << -270 << true << QVector<int>{45, 135, 225, 315}
                              << QVector<int>{} << 90;
        QTest::newRow("empty range: start position, no foreground")
            << 50 << 50 << 50 << 90 << -270 << true << QVector<int>{} << QVector<int>{45, 135, 225, 315} << 90;
        QTest::newRow("below the minimum") << 10 << 20 << 10 << 90 << -270 << true << QVector<int>{}
                                           << QVector<int>{45, 135, 225, 315} << 90;
        QTest::newRow("half of a range that does not start at 0")
            << 100 << 300 << 200 << 90 << -270 << true << QVector<int>{45, -45, -80} << QVector<int>{135, 225} << -90;
        // The program's dial runs from eight o'clock over the top to four o'clock.
        QTest::newRow("dial 240..-60 at 0: needle at eight o'clock")
            << 0 << 100 << 0 << 240 << -60 << true << QVector<int>{} << QVector<int>{200, 90} << 240;
        QTest::newRow("dial 240..-60 at half: needle straight up")
            << 0 << 100 << 50 << 240 << -60 << true << QVector<int>{200, 150, 100} << QVector<int>{80, 0, -45} << 90;
        QTest::newRow("foreground without background")
            << 0 << 100 << 25 << 90 << -270 << false << QVector<int>{45} << QVector<int>{135} << 0;
    }

    void reveal() {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(int, startAngle);
        QFETCH(int, endAngle);
        QFETCH(bool, withBackground);
        QFETCH(QVector<int>, foreground);
        QFETCH(QVector<int>, bare);
        QFETCH(int, needleAngle);

        CircularGauge gauge;
        gauge.setTextVisible(false);
        gauge.resize(200, 200);
        gauge.setDialSize(QSize(kDial, kDial));
        if (withBackground)
            gauge.setBackground(solid(Qt::white));
        gauge.setForeground(solid(kForeground));
        gauge.setNeedle(needlePicture());
        gauge.setStartAngle(startAngle);
        gauge.setEndAngle(endAngle);
        gauge.setRange(minimum, maximum);
        gauge.setValue(value);
        const QImage image = render(gauge);

        // Sampled at 50 px, inside the dial and clear of the needle's bar.
        for (int angle : foreground)
            QVERIFY2(near(image.pixel(onDial(image, angle, 50)), kForeground), qPrintable(QString::number(angle)));
        for (int angle : bare) {
            if (qAbs(angle - needleAngle) < 10)
                continue;
            QVERIFY2(!near(image.pixel(onDial(image, angle, 50)), kForeground), qPrintable(QString::number(angle)));
        }
        QVERIFY(near(image.pixel(onDial(image, needleAngle, 60)), kNeedle));
        QVERIFY(!near(image.pixel(onDial(image, needleAngle + 90, 60)), kNeedle));
        QVERIFY(!near(image.pixel(onDial(image, needleAngle + 180, 60)), kNeedle));
    }

    void sizeHints_data() {
        QTest::addColumn<QSize>("dialSize");
        QTest::addColumn<QSize>("widgetSize");
        QTest::addColumn<QSize>("hint");
        QTest::newRow("dial size plus margins") << QSize(100, 80) << QSize(300, 300) << QSize(106, 88);
        QTest::newRow("no dial size: the widget's smaller side") << QSize() << QSize(300, 120) << QSize(126, 128);
    }

    void sizeHints() {
        QFETCH(QSize, dialSize);
        QFETCH(QSize, widgetSize);
        QFETCH(QSize, hint);
        CircularGauge gauge;
        gauge.setContentsMargins(2, 3, 4, 5);
        gauge.resize(widgetSize);
        gauge.setDialSize(dialSize);
        QCOMPARE(gauge.sizeHint(), hint);
        QCOMPARE(gauge.minimumSizeHint(), hint);
    }

    // The style sheet gives the temperature gauges their pictures and angles; pictures are kept at 0, 25
    // and 100 for people to look at.
    void programDial() {
        QWidget window;
        window.setStyleSheet(OrraResources::styleSheet(OrraResources::MainStyleSheet));
        auto* gauge = new CircularGauge(&window);
        gauge->setTextVisible(false);
        gauge->setRange(0, 100);
        gauge->setGeometry(0, 0, 160, 160);
        window.resize(160, 160);
        window.ensurePolished();
        gauge->ensurePolished();
        QVERIFY(!gauge->background().isNull());
        QVERIFY(!gauge->foreground().isNull());
        QCOMPARE(gauge->startAngle(), 240);
        QCOMPARE(gauge->endAngle(), -60);

        QImage shown[3];
        const int values[3] = {0, 25, 100};
        for (int i = 0; i < 3; ++i) {
            gauge->setValue(values[i]);
            shown[i] = gauge->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QVERIFY(!saveScreenshot(shown[i], QStringLiteral("gauge-%1").arg(values[i])).isEmpty());
        }
        // The dial's track at 200 degrees lies within the first quarter of its sweep; at 340 degrees, past it.
        const auto warm = [](QRgb pixel) { return qRed(pixel) - qGreen(pixel) > 60; };
        const QPoint early = onDial(shown[0], 200, 62);
        const QPoint late = onDial(shown[0], 30, 62);
        QVERIFY(!warm(shown[0].pixel(early)));
        QVERIFY(warm(shown[1].pixel(early)));
        QVERIFY(!warm(shown[1].pixel(late)));
        QVERIFY(warm(shown[2].pixel(late)));
    }

};

QTEST_MAIN(tst_CircularGauge)
#include "tst_CircularGauge.moc"
