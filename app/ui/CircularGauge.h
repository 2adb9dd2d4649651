// Progress bar drawn as a round dial: a background, a foreground revealed as a wedge, and a turning needle.
#pragma once

#include <QIcon>
#include <QProgressBar>

#include <memory>

struct CircularGaugePrivate;

// Angles follow Qt's arcs: degrees, 0 at three o'clock, counter-clockwise positive. The defaults (90, -270)
// start the dial at twelve o'clock and run it one full turn clockwise. The needle picture points to three
// o'clock; the gauge turns it to the value's place on the dial.
class CircularGauge : public QProgressBar {
    Q_OBJECT
    Q_PROPERTY(QIcon foreground READ foreground WRITE setForeground)
    Q_PROPERTY(QIcon background READ background WRITE setBackground)
    Q_PROPERTY(QIcon needle READ needle WRITE setNeedle)
    Q_PROPERTY(QSize dialSize READ dialSize WRITE setDialSize)
    Q_PROPERTY(int startAngle READ startAngle WRITE setStartAngle)
    Q_PROPERTY(int endAngle READ endAngle WRITE setEndAngle)

public:
    explicit CircularGauge(QWidget* parent = nullptr);
    ~CircularGauge() override;

    QIcon foreground() const;
    QIcon background() const;
    QIcon needle() const;
    // Invalid (the default) to fit the dial into the widget.
    QSize dialSize() const;
    int startAngle() const;
    int endAngle() const;

    void setForeground(const QIcon& foreground);
    void setBackground(const QIcon& background);
    void setNeedle(const QIcon& needle);
    void setDialSize(const QSize& size);
    void setStartAngle(int degrees);
    void setEndAngle(int degrees);

    // Share of the dial the value covers, 0 to 1: 0 for an empty range or a value at or below the minimum.
    double fraction() const;
    // Painter rotation, clockwise degrees, that turns the three-o'clock needle picture to the value.
    double needleRotation() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect dialRect() const;

    std::unique_ptr<CircularGaugePrivate> d;
};
