// Glides a filament assistant's temperature bar to where OrraTemperatureRamp says it should go.
#pragma once

#include "printers/OrraTemperatureRamp.h"

#include <QObject>

class QProgressBar;
class QPropertyAnimation;

class FilamentTemperatureBar : public QObject {
    Q_OBJECT
public:
    // The bar's value is in hundredths of a degree.
    FilamentTemperatureBar(QProgressBar* bar, QObject* parent);

    void move(const OrraTemperatureRamp::Move& move);
    QPropertyAnimation* animation() const { return m_animation; }

private:
    QProgressBar* m_bar;
    QPropertyAnimation* m_animation;
};
