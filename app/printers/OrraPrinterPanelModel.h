// What the home page's printer panel shows of the attached printer, and which of its job controls work.
#pragma once

#include "printers/OrraDevice.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

// Plain decisions over the printer's reported facts, kept apart from the panel so that every state and
// figure can be checked without a window.
class OrraPrinterPanelModel {
public:
    // What the panel knows when it draws: the printer's last report, the estimate and the program's own
    // knowledge (the store name, the job's target temperature, a request on its way).
    struct Facts {
        OrraDevice::State state = OrraDevice::Disconnected;
        bool fwValid = false;
        QString model;
        uint8_t port = 0;
        // The name the printer has at the store when it is linked to the signed-in account; else empty.
        QString storeName;
        int progress = 0;
        QString file;
        // The file this program sent for the job; empty for a job from elsewhere, which shows the
        // printer's own name for it.
        QString sentFile;
        QString jobId;
        // Seconds the printer says the job has run; 0 when it does not say.
        int elapsedSeconds = 0;
        // The estimator's milliseconds left, -1 for none.
        qint64 remainingMs = -1;
        double temperature = 0.0;
        // The job's own nozzle target in °C; 0 or less when unknown (the printer reports only the current
        // value).
        double targetTemperature = 0.0;
        // The job's filament as its slicer wrote it, in grams and millimetres; 0 or less when unknown.
        double filamentGrams = 0.0;
        double filamentMm = 0.0;
        QString filament;
        QString buildPlate;
        // A pause, resume or cancel has gone to the printer and not finished yet.
        bool requestPending = false;
        // The last such request failed (the printer went away or refused the write).
        bool requestFailed = false;
    };

    struct View {
        bool visible = false;
        QString name;
        QString state;
        // Whether there is a job whose progress and times mean anything.
        bool jobShown = false;
        int progress = 0;
        QString progressText;
        QString file;
        QString elapsed;
        QString left;
        QString endsAt;
        QString temperature;
        // The gauge's value in hundredths of a degree over 0 to 300 °C, the range the filament dialogs use.
        int gaugeValue = 0;
        QString filament;
        QString buildPlate;
        // What the job uses: "12.3 g (4.05 m)".
        QString jobFilament;
        // Shown under the controls: why the last request did not reach the printer.
        QString note;
        bool pause = false;
        bool resume = false;
        bool cancel = false;
        bool printFile = false;
    };

    static constexpr int kGaugeMaximum = 30000;

    static View view(const Facts& facts, const QDateTime& now);

    // The printer's name as the panel shows it: its store name, else its model and port.
    static QString name(const Facts& facts);

    // The printer's state in a few words; every state has some.
    static QString stateWords(OrraDevice::State state);
    // "less than a minute" under a minute, else hours and minutes; empty for a negative or zero span.
    static QString durationText(qint64 ms);
    // The clock time the print ends at, with the day when it is not today.
    static QString endText(const QDateTime& now, qint64 remainingMs);
    // The printer's filament and build-plate words in the owner's words; an unknown word as reported.
    static QString filamentText(const QString& reported);
    static QString buildPlateText(const QString& reported);
    // A job's filament from the slicer's figures: grams with the length beside them, or whichever is known;
    // empty when neither is.
    static QString filamentUseText(double grams, double mm);

    static QString cancelQuestion();
};
