// What a screen reader hears of a round gauge: a progress bar whose value reads as the gauge shows it.
#pragma once

#include <QAccessibleWidget>

class CircularGauge;

class CircularGaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit CircularGaugeAccessible(CircularGauge* gauge);

    // Makes Qt build this interface for every gauge; safe to call more than once.
    static void install();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    CircularGauge* gauge() const;
};
