// What the test-print assistant shows for each printer state, temperature and remaining time.
#pragma once

#include "printers/OrraDevice.h"

#include <QString>

class OrraTestPrintSteps {
public:
    enum class Page { Introduction, PressButton, Calibration, Printing, Final };

    struct Step {
        bool change = false; // false: the state changes nothing
        Page page = Page::Introduction;
        QString text; // the calibration or printing label
    };

    // current is the page shown; error whether the printer reports one. Texts are translated under
    // "TestPrintDialog".
    static Step printerState(OrraDevice::State state, double celsius, Page current, bool error);
    // States whose text shows the temperature, so each new reading re-applies them.
    static bool showsTemperature(OrraDevice::State state);
    // The remaining-time label for the estimate in milliseconds; empty when there is no estimate.
    static QString remainingText(qint64 remainingMsec);
    // The printer is polled only while the print is under way.
    static bool pollsOn(Page page);
};
