// Temperature bar animation shared by the filament assistants.
#include "ui/FilamentTemperatureBar.h"

#include <QProgressBar>
#include <QPropertyAnimation>

FilamentTemperatureBar::FilamentTemperatureBar(QProgressBar* bar, QObject* parent)
    : QObject(parent), m_bar(bar), m_animation(new QPropertyAnimation(bar, "value", this)) {}

void FilamentTemperatureBar::move(const OrraTemperatureRamp::Move& move) {
    // Stopping first lets the new glide start from wherever the bar stands now; fromZero snaps the
    // bar to 0 first, so the glide starts from empty.
    m_animation->stop();
    if (move.fromZero)
        m_bar->setValue(0);
    m_animation->setDuration(move.msec);
    m_animation->setStartValue(m_bar->value());
    m_animation->setEndValue(move.target);
    m_animation->start();
}
