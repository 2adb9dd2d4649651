// Round dial gauge: geometry of the dial, the revealed wedge and the needle.
#include "ui/CircularGauge.h"

#include "ui/CircularGaugeAccessible.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

struct CircularGaugePrivate {
    QIcon foreground;
    QIcon background;
    QIcon needle;
    QSize dialSize;
    int startAngle = 90;
    // With the default start of 90, the sweep end minus start is -360, one full clockwise turn.
    int endAngle = -270;
};

CircularGauge::CircularGauge(QWidget* parent) : QProgressBar(parent), d(new CircularGaugePrivate) {
    // Each gauge calls install(), and its static flag registers the accessibility factory only on
    // the first call.
    CircularGaugeAccessible::install();
}

CircularGauge::~CircularGauge() = default;

QIcon CircularGauge::foreground() const {
    return d->foreground;
}

QIcon CircularGauge::background() const {
    return d->background;
}

QIcon CircularGauge::needle() const {
    return d->needle;
}

QSize CircularGauge::dialSize() const {
    return d->dialSize;
}

int CircularGauge::startAngle() const {
    return d->startAngle;
}

int CircularGauge::endAngle() const {
    return d->endAngle;
}

void CircularGauge::setForeground(const QIcon& foreground) {
    d->foreground = foreground;
    update();
}

void CircularGauge::setBackground(const QIcon& background) {
    d->background = background;
    update();
}

void CircularGauge::setNeedle(const QIcon& needle) {
    d->needle = needle;
    update();
}

void CircularGauge::setDialSize(const QSize& size) {
    if (size == d->dialSize)
        return;
    d->dialSize = size;
    // Only the dial size feeds sizeHint(), so only this setter asks the layout to recompute; the
    // angle setters need just a repaint.
    updateGeometry();
    update();
}

void CircularGauge::setStartAngle(int degrees) {
    if (degrees == d->startAngle)
        return;
    d->startAngle = degrees;
    update();
}

void CircularGauge::setEndAngle(int degrees) {
    if (degrees == d->endAngle)
        return;
    d->endAngle = degrees;
    update();
}

double CircularGauge::fraction() const {
    const int range = maximum() - minimum();
    if (range <= 0 || value() <= minimum())
        return 0.0;
    // With minimum 0, maximum 200 and value 50, this gives 50 / 200 = 0.25.
    return double(value() - minimum()) / range;
}

double CircularGauge::needleRotation() const {
    // Qt's arc angles run counter-clockwise and a painter turns clockwise, hence the sign; the picture
    // already points at angle 0.
    return -(d->startAngle + (d->endAngle - d->startAngle) * fraction());
}

QSize CircularGauge::sizeHint() const {
    QSize dial = d->dialSize;
    // Without a dial size, the hint is a square on the widget's shorter side: a 120x80 widget
    // hints 80x80 plus margins.
    if (!dial.isValid()) {
        const int side = qMin(width(), height());
        dial = QSize(side, side);
    }
    const QMargins margins = contentsMargins();
    return dial + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize CircularGauge::minimumSizeHint() const {
    // The minimum equals the hint, so a layout never squeezes the dial below its full size.
    return sizeHint();
}

QRect CircularGauge::dialRect() const {
    const QRect area = rect();
    const QPoint centre((area.left() + area.right()) / 2, (area.top() + area.bottom()) / 2);
    QSize size = d->dialSize;
    if (size.width() < 0 || size.height() < 0) {
        const int side = qMin(width(), height());
        size = QSize(side, side);
    }
    // The dial is centred in the whole widget rect, not in contentsRect(), and the margins are
    // ignored here.
    QRect dial(QPoint(0, 0), size);
    dial.moveCenter(centre);
    return dial;
}

void CircularGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QRect dial = dialRect();
    const QPoint centre = dial.center();
    d->background.paint(&painter, dial, Qt::AlignCenter, QIcon::Normal, QIcon::Off);

    const double f = fraction();
    // A zero fraction would give a zero-length arc, so the wedge is skipped altogether.
    if (f > 0 && !d->foreground.isNull()) {
        painter.save();
        // The wedge reaches past the dial's corners so that no part of a square picture is cut off.
        const double sqrt2 = std::sqrt(2.0);
        QRect reach(QPoint(0, 0), QSize(int(dial.width() * sqrt2), int(dial.height() * sqrt2)));
        reach.moveCenter(centre);
        QPainterPath wedge;
        wedge.moveTo(centre);
        // The sweep has the sign of end minus start. With the defaults and a fraction of 0.5, it
        // runs -180 degrees from twelve clockwise to six.
        wedge.arcTo(reach, d->startAngle, (d->endAngle - d->startAngle) * f);
        wedge.closeSubpath();
        // The clip replaces any earlier clip, and save/restore keeps it from reaching the needle.
        painter.setClipPath(wedge, Qt::ReplaceClip);
        d->foreground.paint(&painter, dial, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
        painter.restore();
    }

    if (!d->needle.isNull()) {
        painter.save();
        // The painter rotates about its origin, so the translate pair makes the needle turn about
        // the dial's centre instead.
        painter.translate(centre);
        painter.rotate(needleRotation());
        painter.translate(-centre);
        d->needle.paint(&painter, dial, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
        painter.restore();
    }

    // The text is drawn last, on top of the dial, in the progress bar's own alignment.
    if (isTextVisible())
        painter.drawText(contentsRect(), int(alignment()), text());
}
