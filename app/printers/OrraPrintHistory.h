// The last prints, newest first, kept in the program's database across runs.
#pragma once

#include "printers/OrraPrintRecord.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class OrraDatabase;

// The database holds every print, which file on which printer, for the statistics; the list shows the
// newest. Earlier versions kept the history in a JSON file: its prints are taken over once, in the same
// transaction that records it, and the file is renamed aside as migrated rather than deleted. A file that
// cannot be read as a history is moved aside (and named in the log) rather than lost, and the history
// starts empty; single entries that cannot be read are moved to such a file of their own, and the others
// taken over. Without a usable database the prints are kept in memory for this run.
class OrraPrintHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int kLimit = 50;

    // Reads the history from the database beside path (the old history file, taken over if there).
    explicit OrraPrintHistory(const QString& path = defaultPath(), QObject* parent = nullptr);
    // The same with a database the caller opened and keeps open while the history lives.
    explicit OrraPrintHistory(OrraDatabase* database, QObject* parent = nullptr);
    ~OrraPrintHistory() override;

    // "print-history.json" in the program's data folder: the file of earlier versions.
    static QString defaultPath();
    QString path() const { return m_path; }
    QString databasePath() const;

    // Newest first, at most kLimit.
    const QList<OrraPrintRecord>& records() const { return m_records; }
    // Every print the database holds, for the statistics, without their pictures; those of this run the
    // database could not take come first.
    QList<OrraPrintRecord> everyPrint() const;

    // Adds a print as the newest, drops the oldest beyond the limit from the list and writes it to the
    // database. Kept in memory even when the database cannot be written (the reason goes to the log). The end of a
    // print recorded as "connection lost" replaces that record, and keeps what the slicer wrote if it knows
    // nothing of it.
    void add(const OrraPrintRecord& ended);

signals:
    void changed();

private:
    void load();
    // The prints of the old file, newest first; empty when it is gone or set aside.
    QList<OrraPrintRecord> readOldFile();
    void takeOver(const QList<OrraPrintRecord>& records);
    void setAside(const QString& reason);
    void setAsideRecords(const QJsonArray& damaged, const QString& reason);
    // A name beside the old file for what cannot be read or was taken over.
    QString asidePath(const QString& why) const;

    std::unique_ptr<OrraDatabase> m_ownDatabase;
    OrraDatabase* m_database;
    QString m_path;
    QList<OrraPrintRecord> m_records;
    // The database row of each record; 0 for one kept in memory only.
    QList<qint64> m_ids;
};
