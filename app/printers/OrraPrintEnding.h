// Follows one printer's reports and tells when a print ended and how: finished, cancelled, failed,
// out of filament or printer unplugged.
#pragma once

#include "printers/OrraDevice.h"
#include "printers/OrraPrintRecord.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Plain inputs, so every sequence a printer can produce is checked without a printer or a window. The
// printer's last report of a job and its first report after it can come in one go, and the one that
// ends it (Idle) already carries no progress and no file; so what ends a job is judged from what was
// seen while it ran.
class OrraPrintEnding {
public:
    // One status report as the device holds it after the report arrived.
    struct Report {
        bool connected = true;
        OrraDevice::State state = OrraDevice::Unknown;
        int progress = 0;
        int errorCode = 0;
        // The printer's name for the job's file; empty when it gives none.
        QString file;
        // The printer's id of the job; empty when it gives none.
        QString jobId;
        // Seconds the job has been running by the printer's clock; 0 when unknown.
        int elapsedSeconds = 0;
        QString model;
        QString cpuId;
    };

    // The program has started uploading path; the next job the printer takes is that file.
    void sent(const QString& path);
    // That upload failed before the printer took anything of it: its next job is not that file.
    void sendFailed();
    // The owner asked to cancel the job that runs.
    void cancelRequested();

    // Takes the report that arrived at now (a report repeated is harmless); returns the print that
    // ended with it, if one did.
    std::optional<OrraPrintRecord> observe(const Report& report, const QDateTime& now);

    bool tracking() const { return m_job.has_value(); }
    // The printer went away mid-print (a "connection lost" record was returned): the job is kept, so that a
    // printer that comes back with it (the same CPU id and job) goes on with the same print. The watch
    // hands the decision to the printer's next device.
    bool away() const { return m_job && m_job->away; }
    // The print the last report held for want of filament; once each time the printer runs dry.
    std::optional<OrraPrintRecord> takeRanOut();

private:
    struct Job {
        QString file;
        bool ours = false;
        OrraDevice::State lastState = OrraDevice::Unknown;
        QDateTime seenAt;
        QDateTime started; // invalid while it waits in the queue
        int progress = 0;
        bool outOfFilament = false;
        bool cancelRequested = false;
        bool away = false;
        QString model;
        QString cpuId;
        QString jobId;
    };

    OrraPrintRecord finish(OrraPrintRecord::Result result, int errorCode, const QDateTime& now);
    static OrraPrintRecord recordOf(const Job& job, OrraPrintRecord::Result result, int errorCode,
                                    const QDateTime& now);

    std::optional<Job> m_job;
    std::optional<OrraPrintRecord> m_ranOut;
    QString m_sentPath;
};
