// The print queue: jobs in order, per printer whether its plate is clear and whether it stopped, kept in
// the program's database.
#pragma once

#include "queue/OrraQueueJob.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class OrraDatabase;

// Each change is one transaction, so the queue a crash leaves is one the owner saw. The queue stays in
// memory when the database cannot be written (the reason goes to the log). The plate of a printer never
// seen is not known to be clear: the first job on it waits for the owner.
class OrraPrintQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultStaggerSeconds = 60;

    // The database must outlive the queue.
    explicit OrraPrintQueue(OrraDatabase* database, QObject* parent = nullptr);

    // Waiting, printing and failed jobs in the order they print.
    const QList<OrraQueueJob>& jobs() const { return m_jobs; }
    std::optional<OrraQueueJob> job(qint64 id) const;

    // Queues copies of the file at the end, for the printer with the CPU id or, with none given, for any
    // free printer of the model; the new ids, none for a file that is not an absolute path or no printer.
    QList<qint64> add(const QString& file, const QString& cpuId, const QString& model, int copies = 1);
    // Moves a job to the index (clamped to the queue); false for an unknown id.
    bool move(qint64 id, int index);
    // A printing job stays: the printer holds it and the end of its print is still to come.
    bool remove(qint64 id);
    // Removes every job that is not printing.
    void clear();
    // A failed job waits again where it stands.
    bool retry(qint64 id);

    // The first waiting job the printer may take.
    std::optional<OrraQueueJob> nextFor(const QString& cpuId, const QString& model) const;
    // The queue's job the printer holds, if any.
    std::optional<OrraQueueJob> printingOn(const QString& cpuId) const;

    // The owner says the printer's build plate is clear.
    void setPlateClear(const QString& cpuId);
    bool isPlateClear(const QString& cpuId) const;
    // What an idle printer reports of its plate: out and back in again counts as cleared.
    void notePlate(const QString& cpuId, const QString& buildPlate);
    // The printer took a job, the queue's or any other: whatever it prints will be on the plate.
    void notePrintStarted(const QString& cpuId);

    // Whether a failed or cancelled job stopped the printer's queue, and the owner's word that it goes on.
    bool isStopped(const QString& cpuId) const;
    void resume(const QString& cpuId);

    // The runner's side: the job went to the printer; it ended (finished leaves the queue; anything else
    // marks it failed and stops that printer's queue).
    void markPrinting(qint64 id, const QString& cpuId);
    void markEnded(qint64 id, bool finished);

    // Starts on several printers a pause apart, so that their heaters do not switch on together.
    bool isStaggered() const { return m_staggerSeconds > 0; }
    int staggerSeconds() const { return m_staggerSeconds; }
    void setStagger(bool on, int seconds = kDefaultStaggerSeconds);

signals:
    void changed();

private:
    struct PrinterMarks {
        bool plateClear = false;
        bool plateOut = false;
        bool stopped = false;
    };

    void load();
    int indexOf(qint64 id) const;
    bool writePositions();
    bool writeJob(const OrraQueueJob& job);
    void setMarks(const QString& cpuId, const PrinterMarks& marks);

    OrraDatabase* m_database;
    QList<OrraQueueJob> m_jobs;
    QHash<QString, PrinterMarks> m_printers;
    int m_staggerSeconds = 0;
};
