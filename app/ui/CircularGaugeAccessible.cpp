// What a screen reader hears of a round gauge: a progress bar whose value reads as the gauge shows it.
#include "ui/CircularGaugeAccessible.h"

#include "ui/CircularGauge.h"

namespace {

QAccessibleInterface* gaugeFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("CircularGauge") && object && object->isWidgetType())
        return new CircularGaugeAccessible(static_cast<CircularGauge*>(object));
    return nullptr;
}

} // namespace

CircularGaugeAccessible::CircularGaugeAccessible(CircularGauge* gauge)
    : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}

void CircularGaugeAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(gaugeFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

CircularGauge* CircularGaugeAccessible::gauge() const {
    return static_cast<CircularGauge*>(widget());
}

void* CircularGaugeAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString CircularGaugeAccessible::text(QAccessible::Text t) const {
    // The dial shows no figure of its own; its format (say "%v °C") is what the owner would read off it.
    if (t == QAccessible::Value)
        return gauge()->text();
    if (t == QAccessible::Name && gauge()->accessibleName().isEmpty())
        return gauge()->toolTip();
    return QAccessibleWidget::text(t);
}

QVariant CircularGaugeAccessible::currentValue() const {
    return gauge()->value();
}

void CircularGaugeAccessible::setCurrentValue(const QVariant& value) {
    Q_UNUSED(value) // a gauge only shows
}

QVariant CircularGaugeAccessible::maximumValue() const {
    return gauge()->maximum();
}

QVariant CircularGaugeAccessible::minimumValue() const {
    return gauge()->minimum();
}

QVariant CircularGaugeAccessible::minimumStepSize() const {
    return 0;
}
