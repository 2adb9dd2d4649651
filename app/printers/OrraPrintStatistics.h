// Figures an owner reads off the print history: how many prints, how long, how much filament, how many finished.
#pragma once

#include "printers/OrraPrintRecord.h"

#include <QCoreApplication>
#include <QDate>
#include <QList>
#include <QString>

#include <optional>

// Every print counts and adds its real duration. A print whose connection was lost has no end yet: it is
// in the count, but neither finished nor failed. Filament is what the slicer planned for the prints that
// finished; how much a cancelled or failed print used is not known.
class OrraPrintStatistics {
    Q_DECLARE_TR_FUNCTIONS(OrraPrintStatistics)
public:
    struct Month {
        QDate month; // the first day of the month, in local time
        int prints = 0;
        double grams = 0;
        double metres = 0;
    };
    struct Printer {
        QString cpuId;
        // As its newest print names it.
        QString name;
        int prints = 0;
        int ended = 0;
        int finished = 0;
        qint64 seconds = 0;
        double grams = 0;
        double metres = 0;
    };

    int prints = 0;
    // Prints that ended one way or another, and those of them that finished.
    int ended = 0;
    int finished = 0;
    qint64 seconds = 0;
    double grams = 0;
    double metres = 0;
    // From the month of the first print to that of the last, the months without prints included.
    QList<Month> months;
    // The most prints first.
    QList<Printer> printers;

    static OrraPrintStatistics of(const QList<OrraPrintRecord>& records);

    // Finished of all ended, 0 to 1; nothing before a print has ended.
    std::optional<double> successRate() const;
    // Whether the filament by month reads in grams: as soon as a slicer gave grams for a finished print.
    bool inGrams() const { return grams > 0; }
    // "42 prints, 87 h, 91 % finished"
    QString summary() const;
    // "1.25 kg" or "310 m"; nothing known: an empty text.
    QString filamentText() const;
    // Hours when there are some, else minutes.
    static QString hoursText(qint64 seconds);
};
