// The busy indicator: its trail of fading bars on rendered pixels, its size rules, and the veil that
// covers a page and keeps the keyboard focus from it.
#include "Screenshot.h"
#include "ui/Spinner.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The grey level of bar i (drawn i × 30 degrees clockwise from three o'clock) at the middle of the bar.
int barGrey(const QImage& image, int i, const Spinner& spinner) {
    // Bars are spaced evenly over a full turn. With 12 lines, bar 3 is at 90 degrees, which is
    // straight below the centre because image y grows downward.
    const double a = i * 2 * M_PI / spinner.numberOfLines();
    // Sampling at innerRadius plus half the line length hits the middle of a bar, away from both
    // its ends.
    const double r = spinner.innerRadius() + spinner.lineLength() / 2.0;
    const int cx = image.width() / 2;
    const int cy = image.height() / 2;
    return qGray(image.pixel(cx + int(std::lround(r * std::cos(a))), cy + int(std::lround(r * std::sin(a)))));
}

} // namespace

// Checks the spinner through its static colour rule, its size and focus behaviour, and rendered
// pixels taken with the timer stopped.
class tst_Spinner : public QObject {
    Q_OBJECT

private slots:
    // Expected alphas for 12 lines: each step behind the brightest bar takes 0.85/9 off, down to a
    // floor of 0.15. At distance 8 that gives 1 − 8×0.85/9 ≈ 0.244.
    void trailColor_data() {
        QTest::addColumn<int>("distance");
        QTest::addColumn<double>("alpha");
        QTest::newRow("brightest") << 0 << 1.0;
        QTest::newRow("one behind") << 1 << 1.0 - 0.85 / 9;
        QTest::newRow("last before the threshold") << 7 << 1.0 - 7 * 0.85 / 9;
        QTest::newRow("at the threshold") << 8 << 1.0 - 8 * 0.85 / 9;
        // Distance 9 reaches the floor exactly, since 1 − 9×0.85/9 = 0.15, and every farther bar
        // stays there.
        QTest::newRow("past the threshold") << 9 << 0.15;
        QTest::newRow("farthest") << 11 << 0.15;
    }

    void trailColor() {
        QFETCH(int, distance);
        QFETCH(double, alpha);
        const QColor color = Spinner::trailColor(distance, 12, 70.0, 15.0, Qt::black);
        // The message prints the actual alpha when it falls outside the 0.005 tolerance.
        QVERIFY2(qAbs(color.alphaF() - alpha) < 0.005, qPrintable(QString::number(color.alphaF())));
        // Only the alpha changes along the trail; the colour itself stays the line colour.
        QCOMPARE(color.rgb(), QColor(Qt::black).rgb());
    }

    // A half-transparent line colour fades from its own alpha, not from opaque.
    void trailStartsAtTheLineAlpha() {
        QColor line(Qt::black);
        line.setAlphaF(0.5);
        // The fade runs from the line's own 0.5 down to the same floor of 0.15, so each step is
        // 0.35/9 and distance 1 gives about 0.461.
        QVERIFY(qAbs(Spinner::trailColor(1, 12, 70.0, 15.0, line).alphaF() - (0.5 - 0.35 / 9)) < 0.005);
    }

    void defaults() {
        Spinner spinner;
        QVERIFY(spinner.isSpinning());
        QVERIFY(spinner.isVisible());
        QCOMPARE(spinner.timerInterval(), 83);
        QCOMPARE(spinner.minimumSize(), QSize(50, 50));
        QCOMPARE(spinner.fillColor(), QColor(255, 255, 255, 125));
        spinner.setInnerRadius(20);
        spinner.setLineLength(10);
        // The minimum size follows the geometry: an inner radius of 20 and lines of 10 give 2 ×
        // (20 + 10) = 60 on each side.
        QCOMPARE(spinner.minimumSize(), QSize(60, 60));
        // A bound the form sets stays through a restart.
        spinner.setMaximumSize(64, 64);
        // A stop followed by a start must keep a maximum size that was set from outside.
        spinner.stop();
        spinner.start();
        QCOMPARE(spinner.maximumSize(), QSize(64, 64));
    }

    // The brightest bar follows the counter; the one just behind it is almost as dark, the one ahead faint.
    void paintsTheTrail() {
        QWidget parent;
        parent.resize(100, 100);
        auto* spinner = new Spinner(&parent);
        // While stopped, the counter stays at 0, so bar 0 is known to be the brightest.
        spinner->stop();
        // An opaque white fill makes every pixel that no bar covers read as grey 255, as the
        // corner check confirms.
        spinner->setFillColor(255, 255, 255, 255);
        spinner->resize(100, 100);
        spinner->show();

        QImage image = spinner->grab().toImage();
        QVERIFY(barGrey(image, 0, *spinner) < 20);
        // Bar 11 is one step behind the brightest bar and so nearly as dark. Bar 1 is one step
        // ahead, at the far end of the trail, and faint.
        QVERIFY(barGrey(image, 11, *spinner) < 45);
        QVERIFY(barGrey(image, 1, *spinner) > 200);
        QCOMPARE(qGray(image.pixel(2, 2)), 255);

        // rotate advances the counter by one, and the whole trail moves one bar clockwise.
        spinner->rotate();
        image = spinner->grab().toImage();
        QVERIFY(barGrey(image, 1, *spinner) < 20);
        QVERIFY(barGrey(image, 0, *spinner) < 45);
        QVERIFY(barGrey(image, 2, *spinner) > 200);
        // Eleven more turns make twelve in all, and the counter wraps back to 0.
        for (int i = 1; i < spinner->numberOfLines(); ++i)
            spinner->rotate();
        QCOMPARE(spinner->currentCounter(), 0);
    }

    void turnsWhileSpinning() {
        Spinner spinner;
        // QTRY_VERIFY waits for the timer to advance the counter at least once.
        QTRY_VERIFY(spinner.currentCounter() != 0);
        spinner.stop();
        // stop both hides the spinner and resets the counter.
        QVERIFY(!spinner.isVisible());
        QCOMPARE(spinner.currentCounter(), 0);
        // Waiting three intervals shows the timer has really stopped and was not only reset.
        QTest::qWait(3 * spinner.timerInterval());
        QCOMPARE(spinner.currentCounter(), 0);
    }

    void veilFollowsTheParent() {
        QWidget page;
        page.resize(300, 200);
        page.show();
        // The overlay comes up shown and sized over the whole page at once.
        Spinner* veil = Spinner::createOverlay(&page);
        QVERIFY(veil->fillsParent());
        QVERIFY(veil->isVisible());
        QCOMPARE(veil->geometry(), QRect(0, 0, 300, 200));
        page.resize(420, 260);
        // It follows the parent both when the parent grows and when it shrinks.
        QCOMPARE(veil->size(), QSize(420, 260));
        page.resize(200, 100);
        QCOMPARE(veil->size(), QSize(200, 100));

        // Stopped, it no longer watches the parent.
        veil->stop();
        page.resize(500, 300);
        // While stopped, the veil keeps its last size.
        QCOMPARE(veil->size(), QSize(200, 100));
        veil->start();
        // start resizes the veil to the parent's current size at once, without waiting for the
        // next resize.
        QCOMPARE(veil->size(), QSize(500, 300));
    }

    void fillsParentChangesOnce() {
        QWidget page;
        page.resize(120, 90);
        Spinner spinner(&page);
        QSignalSpy changed(&spinner, &Spinner::fillsParentChanged);
        spinner.setFillsParent(false);
        // Setting the value it already has emits nothing, so the spinner does not fill its parent
        // by default.
        QCOMPARE(changed.count(), 0);
        spinner.setFillsParent(true);
        spinner.setFillsParent(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), true);
        // Filling the parent brings strong focus and the parent's size; switching it off gives up
        // focus and lets the spinner be sized freely.
        QCOMPARE(spinner.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(spinner.size(), QSize(120, 90));
        spinner.setFillsParent(false);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(spinner.focusPolicy(), Qt::NoFocus);
        spinner.resize(70, 70);
        QCOMPARE(spinner.size(), QSize(70, 70));
    }

    // While the veil is up, the page's fields cannot take the keyboard.
    void veilKeepsTheFocus() {
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        auto* field = new QLineEdit(&page);
        auto* button = new QPushButton(QStringLiteral("Sign In"), &page);
        layout->addWidget(field);
        layout->addWidget(button);
        page.resize(260, 140);
        page.show();
        // Focus moves only within an active window, so the test waits for activation first.
        QVERIFY(QTest::qWaitForWindowActive(&page));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());

        Spinner* veil = Spinner::createOverlay(&page);
        QTRY_VERIFY(veil->hasFocus());
        field->setFocus();
        // The veil takes the focus back when the field asks for it.
        QTRY_VERIFY(veil->hasFocus());
        QVERIFY(!field->hasFocus());
        // Keys go to whatever has focus, which is the veil, so the field stays empty.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
        QCOMPARE(field->text(), QString());

        QVERIFY(!saveScreenshot(&page, QStringLiteral("spinner-overlay")).isEmpty());

        // Once the veil is gone, the field can take focus again.
        delete veil;
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
    }

    void screenshot() {
        Spinner spinner;
        spinner.resize(80, 80);
        spinner.setFillColor(255, 255, 255, 255);
        // Three turns put the brightest bar at position 3, so the picture shows the trail away
        // from its rest position.
        spinner.rotate();
        spinner.rotate();
        spinner.rotate();
        QVERIFY(!saveScreenshot(&spinner, QStringLiteral("spinner")).isEmpty());
    }
};

QTEST_MAIN(tst_Spinner)
#include "tst_Spinner.moc"
