// Busy indicator: a ring of bars with a fading trail; can veil its parent while a long operation runs.
#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

class Spinner : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool fillsParent READ fillsParent WRITE setFillsParent NOTIFY fillsParentChanged)

public:
    // Spins from construction on; stop() ends it.
    explicit Spinner(QWidget* parent = nullptr);

    // A spinner that covers parent, keeps the keyboard focus from the page underneath and is already
    // spinning. The parent owns it; deleting it uncovers the page.
    static Spinner* createOverlay(QWidget* parent);

    bool fillsParent() const { return m_fillsParent; }
    bool isSpinning() const { return m_spinning; }
    int innerRadius() const { return m_innerRadius; }
    int lineLength() const { return m_lineLength; }
    int lineWidth() const { return m_lineWidth; }
    int numberOfLines() const { return m_numberOfLines; }
    int currentCounter() const { return m_currentCounter; }
    QColor fillColor() const { return m_fillColor; }
    int timerInterval() const;

    void setFillColor(int red, int green, int blue, int alpha);
    void setInnerRadius(int radius);
    void setLineLength(int length);
    void setLineWidth(int width);

    // The colour of the bar distance steps behind the brightest one (0 is the brightest): the trail fades
    // linearly over trailFadePercent of the ring and never below minimumOpacityPercent.
    static QColor trailColor(int distance, int numberOfLines, double trailFadePercent, double minimumOpacityPercent,
                             const QColor& lineColor);

public slots:
    void start();
    void stop();
    void setFillsParent(bool fillsParent);
    void rotate();

signals:
    void fillsParentChanged(bool fillsParent);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updateSize();
    // Tells a screen reader that the spinner started or stopped.
    void announceBusy();

    QColor m_lineColor = Qt::black;
    QColor m_fillColor = QColor(255, 255, 255, 125);
    double m_roundness = 70.0;
    double m_minimumTrailOpacity = 15.0;
    double m_trailFadePercentage = 70.0;
    int m_revolutionsPerSecond = 1;
    int m_numberOfLines = 12;
    int m_lineLength = 15;
    int m_lineWidth = 5;
    int m_innerRadius = 10;
    QTimer* m_timer = nullptr;
    int m_currentCounter = 0;
    bool m_spinning = false;
    bool m_fillsParent = false;
    bool m_focusGuard = false;
};
