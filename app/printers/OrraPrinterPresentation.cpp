// The main window's status line and control states, decided from the printer's state alone.
#include "printers/OrraPrinterPresentation.h"

#include <QCoreApplication>

namespace {

// Looks texts up in the "MainWindow" context; n picks the plural form of a "%n" text, and -1 means
// the text has none.
QString tr(const char* text, int n = -1) {
    return QCoreApplication::translate("MainWindow", text, nullptr, n);
}

} // namespace

QString OrraPrinterPresentation::statusText(OrraDevice::State state, int activePrinters, int progress,
                                            qint64 remainingMs) {
    switch (state) {
    case OrraDevice::Unknown:
        return tr("Connecting");
    case OrraDevice::Disconnected:
        // With more than one printer ready the window shows none of them, so "Disconnected" would
        // mislead and the count is named instead.
        return activePrinters > 1 ? tr("More than one printer connected") : tr("Disconnected");
    case OrraDevice::PreInit:
        return tr("Press the button to start calibration");
    case OrraDevice::Initializing:
    case OrraDevice::PreparingBuild:
        return tr("Calibrating");
    case OrraDevice::Idle:
        return tr("Idle");
    case OrraDevice::Pausing:
        return tr("Pausing");
    case OrraDevice::Paused:
        return tr("Paused");
    case OrraDevice::Unpaused:
        return tr("Restarting");
    case OrraDevice::FileRx:
        return tr("Sending print job");
    case OrraDevice::JobQueued:
        return tr("Press button to start printing");
    case OrraDevice::Building:
        // Under a minute still counts as "0 minutes left": an estimate exists, it is just short.
        if (remainingMs > 0)
            return tr("Printing (%1% - %n minutes left)", int(remainingMs / 60000)).arg(progress);
        // Without an estimate (-1 or 0) only the progress is shown.
        return tr("Printing (%1%)").arg(progress);
    case OrraDevice::LoadHeating:
    case OrraDevice::LoadExtruding:
        return tr("Loading filament");
    case OrraDevice::UnloadHeating:
    case OrraDevice::UnloadRetracting:
        return tr("Unloading filament");
    case OrraDevice::HomingInit:
        return tr("Calibration started");
    case OrraDevice::HomingHeating:
    case OrraDevice::HomingCooling:
        return tr("Adjusting hot-end temperature");
    case OrraDevice::HomingXY:
        return tr("Calibrating build plate");
    case OrraDevice::HomingZRough:
    case OrraDevice::HomingZFine:
        return tr("Calibrating carriage");
    case OrraDevice::HomingComplete:
        return tr("Calibration complete");
    case OrraDevice::OutOfFilament:
        return tr("Filament broken or run out");
    }
    // Reached only for a state value outside the listed cases.
    return QString();
}

OrraPrinterPresentation::Controls OrraPrinterPresentation::controls(OrraDevice::State state, bool fwValid) {
    Controls controls;
    // Printing a file and the test print both need usable firmware and an idle printer.
    controls.printFile = fwValid && state == OrraDevice::Idle;
    controls.testPrint = controls.printFile;
    controls.wifi = fwValid;
    // Unlike the other controls, the firmware update does not require fwValid, so firmware too old
    // to drive can still be replaced, in Idle or PreInit only.
    controls.firmwareUpdate = state == OrraDevice::Idle || state == OrraDevice::PreInit;
    // Idle and Paused allow both filament actions; during a load only loading stays enabled,
    // during an unload only retracting, and every other state enables neither.
    switch (state) {
    case OrraDevice::Idle:
    case OrraDevice::Paused:
        controls.filamentLoad = fwValid;
        controls.filamentRetract = fwValid;
        break;
    case OrraDevice::LoadHeating:
    case OrraDevice::LoadExtruding:
        controls.filamentLoad = fwValid;
        break;
    case OrraDevice::UnloadHeating:
    case OrraDevice::UnloadRetracting:
        controls.filamentRetract = fwValid;
        break;
    default:
        break;
    }
    return controls;
}

bool OrraPrinterPresentation::opensOutOfFilament(OrraDevice::State state, OrraDevice::State oldState) {
    // True only on the transition into OutOfFilament; a second report of the same state gives
    // false.
    return state == OrraDevice::OutOfFilament && oldState != OrraDevice::OutOfFilament;
}

bool OrraPrinterPresentation::holdsJob(OrraDevice::State state) {
    // Homing, filament load and unload, Idle and the other unlisted states count as no job.
    switch (state) {
    case OrraDevice::FileRx:
    case OrraDevice::JobQueued:
    case OrraDevice::PreparingBuild:
    case OrraDevice::Building:
    case OrraDevice::Pausing:
    case OrraDevice::Paused:
    case OrraDevice::Unpaused:
    case OrraDevice::OutOfFilament:
        return true;
    default:
        return false;
    }
}
