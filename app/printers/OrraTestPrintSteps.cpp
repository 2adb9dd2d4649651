// Texts and pages of the test-print assistant.
#include "printers/OrraTestPrintSteps.h"

#include "printers/OrraTemperatureRamp.h"

#include <QCoreApplication>

#include <cmath>

namespace {

// Texts are looked up in the "TestPrintDialog" context, the same one remainingText() uses.
QString tr(const char* text) {
    return QCoreApplication::translate("TestPrintDialog", text);
}

// A Step that switches to the Calibration page with the given label.
OrraTestPrintSteps::Step calibration(const QString& text) {
    return {true, OrraTestPrintSteps::Page::Calibration, text};
}

// Readings up to the ramp's top are too coarse to be worth a number.
bool readingShown(double celsius) {
    return celsius > OrraTemperatureRamp::kRampTop;
}

} // namespace

OrraTestPrintSteps::Step OrraTestPrintSteps::printerState(OrraDevice::State state, double celsius, Page current,
                                                          bool error) {
    switch (state) {
    case OrraDevice::PreparingBuild:
        // The reading is rounded to whole degrees, so 212.6 shows as 213; at or below the ramp's
        // top the number is replaced by dashes.
        return calibration(readingShown(celsius) ? tr("Calibrating - Temperature: %1°C").arg(std::lround(celsius))
                                                 : tr("Calibrating - Temperature: ---"));
    case OrraDevice::HomingInit:
        return calibration(tr("Calibration started"));
    case OrraDevice::HomingHeating:
    case OrraDevice::HomingCooling:
        return calibration(readingShown(celsius) ? tr("Adjusting hot-end temperature: %1°C").arg(std::lround(celsius))
                                                 : tr("Adjusting hot-end temperature"));
    case OrraDevice::HomingXY:
        return calibration(tr("Calibrating build plate"));
    case OrraDevice::HomingZRough:
    case OrraDevice::HomingZFine:
        return calibration(tr("Calibrating carriage"));
    case OrraDevice::HomingComplete:
        return calibration(tr("Calibration complete"));
    case OrraDevice::Building:
        // Every Building report returns the Printing page.
        return {true, Page::Printing, tr("Printing")};
    case OrraDevice::Idle:
        // Idle after the Printing page without an error means the print ended, so the Final page
        // follows; Idle from any other page, or with an error, changes nothing.
        if (current == Page::Printing && !error)
            return {true, Page::Final, QString()};
        return {};
    // Every other state leaves the page as it is.
    default:
        return {};
    }
}

bool OrraTestPrintSteps::showsTemperature(OrraDevice::State state) {
    // The same three states whose labels in printerState() carry the reading.
    return state == OrraDevice::PreparingBuild || state == OrraDevice::HomingHeating ||
           state == OrraDevice::HomingCooling;
}

QString OrraTestPrintSteps::remainingText(qint64 remainingMsec) {
    // Zero or a negative value, including -1 for no estimate, gives no label.
    if (remainingMsec <= 0)
        return QString();
    // Whole minutes by integer division: 90000 ms reads "about 1 minutes" through the plural form,
    // and 59000 ms reads 0 minutes.
    return QCoreApplication::translate("TestPrintDialog", "The print will complete in about %n minutes.", nullptr,
                                       int(remainingMsec / 60000));
}

bool OrraTestPrintSteps::pollsOn(Page page) {
    // The Introduction and Final pages stop polling.
    return page == Page::PressButton || page == Page::Calibration || page == Page::Printing;
}
