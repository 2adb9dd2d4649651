// The print queue's changes, each written in one transaction, and its reading at start.
#include "queue/OrraPrintQueue.h"

#include "queue/OrraDatabase.h"
#include "queue/OrraQueueGate.h"

#include <QDir>
#include <QSqlQuery>

#include <algorithm>

namespace {
// The stagger in whole seconds, stored as text in the database's settings table.
const QString kStaggerKey = QStringLiteral("queue/stagger_seconds");
}

OrraPrintQueue::OrraPrintQueue(OrraDatabase* database, QObject* parent) : QObject(parent), m_database(database) {
    // Reads the stored queue once; the database has already tried to open in its own constructor.
    load();
}

void OrraPrintQueue::load() {
    // Read even when the database is closed, where setting gives the fallback "0"; a stored
    // negative number or text that is not a number ends up as 0.
    m_staggerSeconds = std::max(0, m_database->setting(kStaggerKey, QStringLiteral("0")).toInt());
    if (!m_database->isOpen())
        return;
    QSqlQuery q = m_database->query();
    // id breaks ties between equal positions, so the order is the same on every start.
    if (OrraDatabase::exec(q, QStringLiteral("SELECT id, file, cpu_id, model, state, printer_cpu_id, added "
                                             "FROM queue_jobs ORDER BY position, id"))) {
        while (q.next()) {
            OrraQueueJob job;
            job.id = q.value(0).toLongLong();
            job.file = q.value(1).toString();
            job.cpuId = q.value(2).toString();
            job.model = q.value(3).toString();
            job.state = OrraQueueJob::stateOf(q.value(4).toString());
            job.printerCpuId = q.value(5).toString();
            // The same format add writes.
            job.added = QDateTime::fromString(q.value(6).toString(), Qt::ISODateWithMs);
            m_jobs.append(job);
        }
    }
    // A printer without a row keeps the default marks: its plate is not known to be clear.
    if (OrraDatabase::exec(q, QStringLiteral("SELECT cpu_id, plate_clear, plate_out, stopped FROM queue_printers"))) {
        while (q.next())
            m_printers.insert(q.value(0).toString(), {q.value(1).toBool(), q.value(2).toBool(), q.value(3).toBool()});
    }
}

std::optional<OrraQueueJob> OrraPrintQueue::job(qint64 id) const {
    // Linear search; the queue is a plain list in print order.
    const int index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return m_jobs.at(index);
}

int OrraPrintQueue::indexOf(qint64 id) const {
    for (int i = 0; i < m_jobs.size(); ++i) {
        if (m_jobs.at(i).id == id)
            return i;
    }
    return -1;
}

// For a file that is not an absolute path, a job for neither a printer nor a model, or fewer than
// one copy, returns an empty list and emits nothing.
QList<qint64> OrraPrintQueue::add(const QString& file, const QString& cpuId, const QString& model, int copies) {
    // A relative name would print whatever lies in the folder the program happens to run in.
    if (!QDir::isAbsolutePath(file) || (cpuId.isEmpty() && model.isEmpty()) || copies < 1)
        return {};
    QList<OrraQueueJob> added;
    // The highest id in memory, used only when writing fails: ids 3, 7 and 5 give 7, and two
    // copies kept in memory then get 8 and 9.
    qint64 memoryId = m_jobs.isEmpty() ? 0 : std::max_element(m_jobs.cbegin(), m_jobs.cend(), [](auto& a, auto& b) {
                                                 return a.id < b.id;
                                             })->id;
    // All copies go in one transaction: one failed insert rolls back every copy, and none of them
    // is in the database.
    const bool written = m_database->write([&](QSqlQuery& q) {
        for (int i = 0; i < copies; ++i) {
            OrraQueueJob job;
            job.file = file;
            job.cpuId = cpuId;
            job.model = model;
            job.added = QDateTime::currentDateTimeUtc();
            // After the last, whatever gaps removals left in the numbering.
            if (!OrraDatabase::exec(
                    q,
                    QStringLiteral("INSERT INTO queue_jobs (position, file, cpu_id, model, state, added) VALUES "
                                   "((SELECT COALESCE(MAX(position), -1) + 1 FROM queue_jobs), ?, ?, ?, ?, ?)"),
                    {job.file, job.cpuId, job.model, OrraQueueJob::stateWord(job.state),
                     job.added.toString(Qt::ISODateWithMs)}))
                return false;
            // With AUTOINCREMENT SQLite never hands out the id of a removed row again, so an id
            // names one job for good.
            job.id = q.lastInsertId().toLongLong();
            added.append(job);
        }
        return true;
    });
    // Also taken when the database is closed, since write then refuses at once.
    if (!written) {
        // Kept for this run all the same, under ids of its own.
        added.clear();
        for (int i = 0; i < copies; ++i) {
            OrraQueueJob job;
            job.id = ++memoryId;
            job.file = file;
            job.cpuId = cpuId;
            job.model = model;
            job.added = QDateTime::currentDateTimeUtc();
            added.append(job);
        }
    }
    QList<qint64> ids;
    for (const OrraQueueJob& job : qAsConst(added)) {
        m_jobs.append(job);
        ids.append(job.id);
    }
    // One signal for all copies.
    emit changed();
    return ids;
}

bool OrraPrintQueue::writePositions() {
    // Rewrites each job's position as its list index, so positions run 0 to n−1 after a move; a
    // job kept only in memory matches no row, which is not a failure.
    return m_database->write([this](QSqlQuery& q) {
        for (int i = 0; i < m_jobs.size(); ++i) {
            if (!OrraDatabase::exec(q, QStringLiteral("UPDATE queue_jobs SET position = ? WHERE id = ?"),
                                    {i, m_jobs.at(i).id}))
                return false;
        }
        return true;
    });
}

bool OrraPrintQueue::writeJob(const OrraQueueJob& job) {
    return m_database->write([&](QSqlQuery& q) {
        return OrraDatabase::exec(q, QStringLiteral("UPDATE queue_jobs SET state = ?, printer_cpu_id = ? WHERE id = ?"),
                                  {OrraQueueJob::stateWord(job.state), job.printerCpuId, job.id});
    });
}

bool OrraPrintQueue::move(qint64 id, int index) {
    const int from = indexOf(id);
    if (from < 0)
        return false;
    // Clamps into the queue: index −5 goes to 0, index 99 in a four-job queue goes to 3. The queue
    // holds at least the found job here, so the upper bound is never below 0.
    const int to = std::clamp(index, 0, int(m_jobs.size()) - 1);
    if (from != to) {
        m_jobs.move(from, to);
        // The list order changes even when the write fails; the stored order then lags until the
        // next successful write.
        writePositions();
        emit changed();
    }
    return true;
}

bool OrraPrintQueue::remove(qint64 id) {
    const int index = indexOf(id);
    if (index < 0 || m_jobs.at(index).state == OrraQueueJob::Printing)
        return false;
    m_database->write([id](QSqlQuery& q) {
        return OrraDatabase::exec(q, QStringLiteral("DELETE FROM queue_jobs WHERE id = ?"), {id});
    });
    // Removed from memory whatever the write's result, so the queue keeps matching what the owner
    // sees.
    m_jobs.removeAt(index);
    emit changed();
    return true;
}

void OrraPrintQueue::clear() {
    // The printing state word keeps printing jobs in the table, as the remove_if below keeps them
    // in memory.
    m_database->write([](QSqlQuery& q) {
        return OrraDatabase::exec(q, QStringLiteral("DELETE FROM queue_jobs WHERE state != ?"),
                                  {OrraQueueJob::stateWord(OrraQueueJob::Printing)});
    });
    m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(),
                                [](const OrraQueueJob& job) { return job.state != OrraQueueJob::Printing; }),
                 m_jobs.end());
    emit changed();
}

bool OrraPrintQueue::retry(qint64 id) {
    const int index = indexOf(id);
    if (index < 0 || m_jobs.at(index).state != OrraQueueJob::Failed)
        return false;
    m_jobs[index].state = OrraQueueJob::Waiting;
    // The printer is forgotten, so the job waits at its old position for any printer it fits.
    m_jobs[index].printerCpuId.clear();
    writeJob(m_jobs.at(index));
    emit changed();
    return true;
}

std::optional<OrraQueueJob> OrraPrintQueue::nextFor(const QString& cpuId, const QString& model) const {
    // Queue order decides: the first waiting job that fits wins, wherever later ones stand.
    for (const OrraQueueJob& job : m_jobs) {
        if (job.state == OrraQueueJob::Waiting && job.fits(cpuId, model))
            return job;
    }
    return std::nullopt;
}

std::optional<OrraQueueJob> OrraPrintQueue::printingOn(const QString& cpuId) const {
    for (const OrraQueueJob& job : m_jobs) {
        if (job.state == OrraQueueJob::Printing && job.printerCpuId == cpuId)
            return job;
    }
    return std::nullopt;
}

void OrraPrintQueue::setMarks(const QString& cpuId, const PrinterMarks& marks) {
    const PrinterMarks old = m_printers.value(cpuId);
    // Skipped only when the printer already has an entry with the same three marks; a printer's
    // first marks are always written, even when all are false.
    if (m_printers.contains(cpuId) && old.plateClear == marks.plateClear && old.plateOut == marks.plateOut &&
        old.stopped == marks.stopped)
        return;
    m_printers.insert(cpuId, marks);
    // INSERT OR REPLACE rewrites the whole row, so the reason column goes back to its default
    // empty text.
    m_database->write([&](QSqlQuery& q) {
        return OrraDatabase::exec(
            q,
            QStringLiteral("INSERT OR REPLACE INTO queue_printers (cpu_id, plate_clear, plate_out, stopped) "
                           "VALUES (?, ?, ?, ?)"),
            {cpuId, int(marks.plateClear), int(marks.plateOut), int(marks.stopped)});
    });
    emit changed();
}

void OrraPrintQueue::setPlateClear(const QString& cpuId) {
    if (cpuId.isEmpty())
        return;
    PrinterMarks marks = m_printers.value(cpuId);
    marks.plateClear = true;
    // A cleared plate is also back in place.
    marks.plateOut = false;
    setMarks(cpuId, marks);
}

bool OrraPrintQueue::isPlateClear(const QString& cpuId) const {
    return m_printers.value(cpuId).plateClear;
}

void OrraPrintQueue::notePlate(const QString& cpuId, const QString& buildPlate) {
    if (cpuId.isEmpty() || buildPlate.isEmpty())
        return;
    PrinterMarks marks = m_printers.value(cpuId);
    // Out sets plateOut; a later report that is not out clears plateOut and sets plateClear. A
    // report that is not out, while the plate was never out, changes nothing.
    if (OrraQueueGate::plateOut(buildPlate)) {
        marks.plateOut = true;
    } else if (marks.plateOut) {
        // Back in after it was out: whatever was printed on it went with it.
        marks.plateOut = false;
        marks.plateClear = true;
    }
    setMarks(cpuId, marks);
}

void OrraPrintQueue::notePrintStarted(const QString& cpuId) {
    if (cpuId.isEmpty())
        return;
    PrinterMarks marks = m_printers.value(cpuId);
    marks.plateClear = false;
    marks.plateOut = false;
    setMarks(cpuId, marks);
}

bool OrraPrintQueue::isStopped(const QString& cpuId) const {
    return m_printers.value(cpuId).stopped;
}

void OrraPrintQueue::resume(const QString& cpuId) {
    PrinterMarks marks = m_printers.value(cpuId);
    marks.stopped = false;
    setMarks(cpuId, marks);
}

void OrraPrintQueue::markPrinting(qint64 id, const QString& cpuId) {
    const int index = indexOf(id);
    if (index < 0)
        return;
    m_jobs[index].state = OrraQueueJob::Printing;
    m_jobs[index].printerCpuId = cpuId;
    // The job's state and the printer's marks go in two transactions; setMarks emits changed too,
    // so a change of marks means two signals.
    writeJob(m_jobs.at(index));
    notePrintStarted(cpuId);
    emit changed();
}

void OrraPrintQueue::markEnded(qint64 id, bool finished) {
    const int index = indexOf(id);
    if (index < 0)
        return;
    // Copied before removeAt, so the printer's CPU id can still be read after the job is gone.
    const OrraQueueJob job = m_jobs.at(index);
    if (finished) {
        m_database->write([id](QSqlQuery& q) {
            return OrraDatabase::exec(q, QStringLiteral("DELETE FROM queue_jobs WHERE id = ?"), {id});
        });
        m_jobs.removeAt(index);
    } else {
        m_jobs[index].state = OrraQueueJob::Failed;
        writeJob(m_jobs.at(index));
    }
    PrinterMarks marks = m_printers.value(job.printerCpuId);
    marks.plateClear = false;
    marks.plateOut = false;
    // A finished print keeps an earlier stop; a failed one stops the printer's queue until resume.
    marks.stopped = marks.stopped || !finished;
    setMarks(job.printerCpuId, marks);
    emit changed();
}

void OrraPrintQueue::setStagger(bool on, int seconds) {
    // On with 0 seconds stores 1, so staggering stays on; off stores 0 whatever seconds says.
    m_staggerSeconds = on ? std::max(1, seconds) : 0;
    m_database->setSetting(kStaggerKey, QString::number(m_staggerSeconds));
    emit changed();
}
