// What a screen reader hears of a busy spinner: a progress bar with no known end, busy while it turns.
#include "ui/SpinnerAccessible.h"

#include "ui/Spinner.h"

#include <QCoreApplication>

namespace {

QAccessibleInterface* spinnerFactory(const QString& className, QObject* object) {
    // Answering nullptr for any other class name or a non-widget leaves the object to other
    // factories or Qt's default.
    if (className == QLatin1String("Spinner") && object && object->isWidgetType())
        return new SpinnerAccessible(static_cast<Spinner*>(object));
    return nullptr;
}

} // namespace

SpinnerAccessible::SpinnerAccessible(Spinner* spinner) : QAccessibleWidget(spinner, QAccessible::ProgressBar) {}

void SpinnerAccessible::install() {
    // A function-local static is initialised only once per process, so the factory is registered
    // once however many spinners are built.
    static const bool installed = [] {
        QAccessible::installFactory(spinnerFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

Spinner* SpinnerAccessible::spinner() const {
    return static_cast<Spinner*>(widget());
}

void* SpinnerAccessible::interface_cast(QAccessible::InterfaceType type) {
    // Handing out the value interface lets a screen reader see a range, which for a progress bar
    // with minimum and maximum both 0 means no known end.
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString SpinnerAccessible::text(QAccessible::Text t) const {
    // A default name only when none was set on the widget; a name set there is passed on by the
    // base class.
    if (t == QAccessible::Name && spinner()->accessibleName().isEmpty())
        return QCoreApplication::translate("Spinner", "Working");
    // The value text is Busy while spinning and empty once stopped.
    if (t == QAccessible::Value)
        return spinner()->isSpinning() ? QCoreApplication::translate("Spinner", "Busy") : QString();
    return QAccessibleWidget::text(t);
}

QAccessible::State SpinnerAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    // Overrides only busy; every other state flag comes from the widget.
    state.busy = spinner()->isSpinning();
    return state;
}

QVariant SpinnerAccessible::currentValue() const {
    return 0;
}

void SpinnerAccessible::setCurrentValue(const QVariant& value) {
    Q_UNUSED(value) // a spinner only shows
}

QVariant SpinnerAccessible::maximumValue() const {
    return 0;
}

QVariant SpinnerAccessible::minimumValue() const {
    return 0;
}

QVariant SpinnerAccessible::minimumStepSize() const {
    return 0;
}
