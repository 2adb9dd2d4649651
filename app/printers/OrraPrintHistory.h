// The last prints, newest first, kept in the program's data folder across runs.
#pragma once

#include "printers/OrraPrintRecord.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>

// The file holds which files the owner printed on which printer: owner-only, like the log beside it. It
// is replaced whole on each change, so a crash or a full disk leaves the old one; a file that cannot be
// read as a history is moved aside (and named in the log) rather than lost or overwritten, and the
// history starts empty. Single entries that cannot be read are moved to such a file of their own, and the
// others kept.
class OrraPrintHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int kLimit = 50;

    // Reads the history at path at once.
    explicit OrraPrintHistory(const QString& path = defaultPath(), QObject* parent = nullptr);

    // "print-history.json" in the program's data folder.
    static QString defaultPath();
    QString path() const { return m_path; }

    // Newest first, at most kLimit.
    const QList<OrraPrintRecord>& records() const { return m_records; }

    // Adds a print as the newest, drops the oldest beyond the limit and writes the file. Kept in memory
    // even when the file cannot be written (the reason goes to the log). The end of a print recorded as
    // "connection lost" replaces that record.
    void add(const OrraPrintRecord& record);

signals:
    void changed();

private:
    void load();
    void setAside(const QString& reason);
    void setAsideRecords(const QJsonArray& damaged, const QString& reason);
    // A name beside the history for what cannot be read.
    QString asidePath() const;
    bool save();

    QString m_path;
    QList<OrraPrintRecord> m_records;
};
