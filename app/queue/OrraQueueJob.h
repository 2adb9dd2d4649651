// One file waiting in the print queue: for which printer, where it stands, and where it prints.
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// A job that finishes leaves the queue (the history keeps its print); one that fails or is cancelled stays,
// marked, so that the owner sees which one stopped its printer's queue.
class OrraQueueJob {
public:
    enum State {
        Waiting,
        Printing,
        Failed,
    };

    qint64 id = 0;
    QString file;
    // The printer the job is for, by CPU id; empty for any free printer of the model.
    QString cpuId;
    QString model;
    State state = Waiting;
    // The printer that took the job, once one did.
    QString printerCpuId;
    QDateTime added;

    QString fileName() const;
    // Whether the printer may take this job, were it free.
    bool fits(const QString& printerCpuId, const QString& printerModel) const;

    // The word the database keeps for a state; Waiting for one it does not know.
    static QString stateWord(State state);
    static State stateOf(const QString& word);

    bool operator==(const OrraQueueJob& other) const;
};

Q_DECLARE_METATYPE(OrraQueueJob)
