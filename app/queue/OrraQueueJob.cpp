// The queue job's naming and the printers it fits.
#include "queue/OrraQueueJob.h"

#include <QFileInfo>

QString OrraQueueJob::fileName() const {
    return QFileInfo(file).fileName();
}

// A job with a CPU id fits only that printer, whatever its model. Without one, the job needs a
// non-empty model equal to the printer's, so a job with neither fits no printer.
bool OrraQueueJob::fits(const QString& printerCpuId, const QString& printerModel) const {
    if (!cpuId.isEmpty())
        return cpuId == printerCpuId;
    return !model.isEmpty() && model == printerModel;
}

QString OrraQueueJob::stateWord(State state) {
    switch (state) {
    case Printing:
        return QStringLiteral("printing");
    case Failed:
        return QStringLiteral("failed");
    case Waiting:
        break;
    }
    return QStringLiteral("waiting");
}

// Any word it does not know reads back as Waiting, the same fallback stateWord uses.
OrraQueueJob::State OrraQueueJob::stateOf(const QString& word) {
    if (word == QLatin1String("printing"))
        return Printing;
    if (word == QLatin1String("failed"))
        return Failed;
    return Waiting;
}

// Compares all seven fields, so two reads of the same job differ once its state, printer or time
// changed.
bool OrraQueueJob::operator==(const OrraQueueJob& other) const {
    return id == other.id && file == other.file && cpuId == other.cpuId && model == other.model &&
           state == other.state && printerCpuId == other.printerCpuId && added == other.added;
}
