// What a screen reader hears of a busy spinner: a progress bar with no known end, busy while it turns.
#pragma once

#include <QAccessibleWidget>

class Spinner;

class SpinnerAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SpinnerAccessible(Spinner* spinner);

    // Makes Qt build this interface for every spinner; safe to call more than once.
    static void install();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    // Minimum and maximum both 0: the way an indeterminate progress bar tells that no share is known.
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    Spinner* spinner() const;
};
