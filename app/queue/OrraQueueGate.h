// Whether a printer may start its next queued job now, and if not, why: the queue's one rule.
#pragma once

#include <QCoreApplication>
#include <QString>

// Never an automatic start onto a part still on the plate: the plate counts as clear only when the owner
// said so, or when the printer reported it taken out and put back since its last print. Every other doubt
// (a printer that is not idle, without filament, stopped after a failure) waits as well.
class OrraQueueGate {
    Q_DECLARE_TR_FUNCTIONS(OrraQueueGate)
public:
    enum Decision {
        Start,
        NoJob,
        Stopped, // a job failed or was cancelled: the owner looks first
        Disconnected,
        Busy, // not idle, or a job of the queue still holds it
        NoFilament,
        PlateOut, // the printer reports its build plate missing right now
        PlateNotClear,
        Staggered, // another printer started moments ago
    };

    struct Printer {
        bool connected = false;
        // Idle as the printer reports it: anything else (a job, filament loading, homing) holds it.
        bool idle = false;
        QString filament;
        QString buildPlate;
        bool plateClear = false;
        bool stopped = false;
        bool printingQueueJob = false;
    };

    // msSinceLastStart: since any printer last started a queued job, negative when none has; staggerMs: the
    // pause between starts, 0 for none.
    static Decision decide(const Printer& printer, bool hasJob, qint64 msSinceLastStart, qint64 staggerMs);

    // The end of the panel's queue line: "waiting for a clear plate", ...
    static QString text(Decision decision);

    // Whether the printer reports its build plate out.
    static bool plateOut(const QString& buildPlate);
};
