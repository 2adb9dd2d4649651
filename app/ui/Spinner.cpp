// Busy indicator: painting of the bar ring, its timer, and the veil over the parent.
#include "ui/Spinner.h"

#include "ui/SpinnerAccessible.h"

#include <QAccessible>

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

Spinner::Spinner(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
    // The factory goes in before this widget can be asked for its accessible interface; install()
    // registers it only on the first call.
    SpinnerAccessible::install();
    connect(m_timer, &QTimer::timeout, this, &Spinner::rotate);
    m_timer->setInterval(timerInterval());
    // Starts with the default geometry; setters called later resize through updateSize().
    start();
}

Spinner* Spinner::createOverlay(QWidget* parent) {
    auto* spinner = new Spinner(parent);
    spinner->setFillsParent(true);
    spinner->start();
    return spinner;
}

int Spinner::timerInterval() const {
    // With the defaults, 12 lines at one revolution a second give 1000 / 12 = 83 ms per step
    // (integer division); both factors must be non-zero.
    return 1000 / (m_numberOfLines * m_revolutionsPerSecond);
}

void Spinner::setFillColor(int red, int green, int blue, int alpha) {
    m_fillColor = QColor(red, green, blue, alpha);
    updateSize();
    update();
}

void Spinner::setInnerRadius(int radius) {
    m_innerRadius = radius;
    updateSize();
    update();
}

void Spinner::setLineLength(int length) {
    m_lineLength = length;
    updateSize();
    update();
}

void Spinner::setLineWidth(int width) {
    m_lineWidth = width;
    updateSize();
    update();
}

QColor Spinner::trailColor(int distance, int numberOfLines, double trailFadePercent, double minimumOpacityPercent,
                           const QColor& lineColor) {
    // Distance 0 is the bar the counter points at, drawn at the line colour's own opacity.
    if (distance == 0)
        return lineColor;
    QColor color = lineColor;
    const double minimumAlpha = minimumOpacityPercent / 100.0;
    // With the defaults (12 lines, 70 % fade) this is ceil(11 * 0.7) = ceil(7.7) = 8, so bars 9 to
    // 11 steps back sit at the floor.
    const int threshold = static_cast<int>(std::ceil((numberOfLines - 1) * trailFadePercent / 100.0));
    if (distance > threshold) {
        color.setAlphaF(minimumAlpha);
        return color;
    }
    const double lineAlpha = lineColor.alphaF();
    // Dividing by threshold + 1 keeps the last faded bar above the floor. Black (alpha 1.0), floor
    // 0.15, threshold 8: distance 4 gives 1 - 4 * 0.85 / 9 = 0.62, distance 8 gives 0.24.
    const double alpha = lineAlpha - distance * (lineAlpha - minimumAlpha) / (threshold + 1);
    // setAlphaF takes 0 to 1, so any percentages passed in end up within that range.
    color.setAlphaF(std::clamp(alpha, 0.0, 1.0));
    return color;
}

void Spinner::start() {
    m_spinning = true;
    // Called before show() and on every start, including a start on a spinner that is already
    // turning.
    announceBusy();
    updateSize();
    show();
    if (m_fillsParent) {
        // A veil under its siblings would leave them usable.
        raise();
        // createOverlay calls start() a second time after setFillsParent(true); the timer is
        // already running then, so that call only raises, focuses and resizes.
        setFocus(Qt::OtherFocusReason);
    }
    if (!m_timer->isActive()) {
        // The parent's resizes reach eventFilter from here on, so a veil follows the parent's
        // size.
        if (parentWidget())
            parentWidget()->installEventFilter(this);
        m_timer->start();
        m_currentCounter = 0;
    }
}

void Spinner::stop() {
    m_spinning = false;
    announceBusy();
    hide();
    // The spinner is always hidden; the filter, the timer and the counter reset apply only to a
    // running spinner.
    if (m_timer->isActive()) {
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
        m_timer->stop();
        m_currentCounter = 0;
    }
}

void Spinner::setFillsParent(bool fillsParent) {
    if (fillsParent == m_fillsParent)
        return;
    m_fillsParent = fillsParent;
    // StrongFocus lets the veil hold the keyboard focus (see focusOutEvent); a plain spinner takes
    // none.
    setFocusPolicy(fillsParent ? Qt::StrongFocus : Qt::NoFocus);
    // Leaving the veil must not keep the parent's size as a bound.
    if (!fillsParent) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    updateSize();
    emit fillsParentChanged(fillsParent);
}

void Spinner::announceBusy() {
    // Only the busy flag is marked as changed; its new value comes from
    // SpinnerAccessible::state(), which reads isSpinning().
    QAccessible::State changed;
    changed.busy = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void Spinner::rotate() {
    // With 12 lines the counter runs 0 to 11 and then wraps to 0.
    if (++m_currentCounter >= m_numberOfLines)
        m_currentCounter = 0;
    update();
}

void Spinner::updateSize() {
    QWidget* parent = parentWidget();
    // Without a parent the flag has no effect and the ring's minimum size applies.
    if (m_fillsParent && parent) {
        move(0, 0);
        setFixedSize(parent->size());
        return;
    }
    // The largest size a form gives the spinner stays: a spinner in a row of text must not make the row
    // jump each time it starts.
    const int side = (m_innerRadius + m_lineLength) * 2;
    // With the defaults the side is (10 + 15) * 2 = 50 pixels, the ring's diameter to the bars'
    // outer ends.
    setMinimumSize(side, side);
}

bool Spinner::eventFilter(QObject* watched, QEvent* event) {
    // Only the parent's resize events are handled; every other event is let through.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        updateSize();
    // False lets the parent handle its own resize as usual.
    return false;
}

void Spinner::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // A plain spinner lets the focus go, and a refocus already in progress is not repeated.
    if (!m_fillsParent || m_focusGuard)
        return;
    // Taking the focus back sends focus events of its own; the guard keeps this from recursing.
    m_focusGuard = true;
    setFocus(Qt::OtherFocusReason);
    m_focusGuard = false;
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The fill goes under the bars; by default it is white at alpha 125, which is what greys the
    // page under a veil.
    painter.fillRect(rect(), m_fillColor);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    // Keeps the counter within 0 to m_numberOfLines - 1 before distances are measured from it.
    if (m_currentCounter >= m_numberOfLines)
        m_currentCounter = 0;

    const QRect area = rect();
    // Half of the width and height in local coordinates, e.g. 50, 50 for a 100 by 100 widget.
    const int centreX = (area.right() - area.left() + 1) / 2;
    const int centreY = (area.bottom() - area.top() + 1) / 2;
    for (int i = 0; i < m_numberOfLines; ++i) {
        painter.save();
        painter.translate(centreX, centreY);
        // With 12 lines, bar i points 30 * i degrees from the x axis and begins m_innerRadius away
        // from the centre.
        painter.rotate(360.0 * i / m_numberOfLines);
        painter.translate(m_innerRadius, 0);
        // Steps behind the brightest bar, wrapped round the ring: counter 2 and i 5 give 2 - 5 =
        // -3, plus 12 is 9, which is past the fade and drawn at the floor.
        int distance = m_currentCounter - i;
        if (distance < 0)
            distance += m_numberOfLines;
        painter.setBrush(
            trailColor(distance, m_numberOfLines, m_trailFadePercentage, m_minimumTrailOpacity, m_lineColor));
        // Shifted up by half the width so the bar is centred on its ray; RelativeSize reads 70 as
        // percent of half the bar's width and height.
        painter.drawRoundedRect(QRect(0, -(m_lineWidth / 2), m_lineLength, m_lineWidth), m_roundness, m_roundness,
                                Qt::RelativeSize);
        painter.restore();
    }
}
