// The queue's start rule, checked in the order an owner would look.
#include "queue/OrraQueueGate.h"

// The checks run in a fixed order, and the first that fails names the decision, so a printer that
// is both stopped and disconnected reads Stopped, and with no job everything else goes unasked.
OrraQueueGate::Decision OrraQueueGate::decide(const Printer& printer, bool hasJob, qint64 msSinceLastStart,
                                              qint64 staggerMs) {
    if (!hasJob)
        return NoJob;
    if (printer.stopped)
        return Stopped;
    if (!printer.connected)
        return Disconnected;
    if (!printer.idle || printer.printingQueueJob)
        return Busy;
    // A printer that does not say its filament is loaded would start a job that prints nothing.
    if (printer.filament != QLatin1String("LOADED"))
        return NoFilament;
    if (plateOut(printer.buildPlate))
        return PlateOut;
    if (!printer.plateClear)
        return PlateNotClear;
    // Waits only after a start in this run and inside the pause: with staggerMs 60000 and 45000 ms
    // elapsed it returns Staggered. A negative elapsed time means no start yet, and a zero stagger
    // means no pause, so neither ever waits.
    if (staggerMs > 0 && msSinceLastStart >= 0 && msSinceLastStart < staggerMs)
        return Staggered;
    return Start;
}

bool OrraQueueGate::plateOut(const QString& buildPlate) {
    // Any other report counts as the plate being in.
    return buildPlate == QLatin1String("MISSING") || buildPlate == QLatin1String("ABSENT");
}

QString OrraQueueGate::text(Decision decision) {
    switch (decision) {
    case Start:
        return tr("starting");
    case NoJob:
        return tr("nothing queued");
    case Stopped:
        return tr("stopped after a failed print");
    case Disconnected:
        return tr("waiting for the printer");
    case Busy:
        return tr("waiting for the printer to finish");
    case NoFilament:
        return tr("waiting for filament");
    case PlateOut:
        return tr("waiting for the build plate");
    case PlateNotClear:
        return tr("waiting for a clear plate");
    case Staggered:
        return tr("waiting for the next start slot");
    }
    // Reached only for a value outside the enum, which gets an empty text.
    return QString();
}
