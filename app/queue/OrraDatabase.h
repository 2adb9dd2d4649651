// The program's one database in its data folder: print history and print queue, owner-only, versioned.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

class QSqlDatabase;
class QSqlQuery;

// SQLite through Qt's driver, on the thread that made it. Every change runs in one transaction, so a crash or
// a full disk leaves the last whole state. A file that is not a database of this program (damaged, of a newer
// version, not a regular file) is moved aside under a name the log gives, never deleted, and a new empty
// database takes its place. When even that fails the database stays closed and callers keep their data in
// memory.
class OrraDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr int kSchemaVersion = 2;

    explicit OrraDatabase(const QString& path = defaultPath(), QObject* parent = nullptr);
    ~OrraDatabase() override;

    // "vantix.sqlite" in the program's data folder.
    static QString defaultPath();
    // The same name in the folder of path: what a store given only its old file's path opens.
    static QString pathBeside(const QString& path);
    QString path() const { return m_path; }
    bool isOpen() const { return m_open; }

    // A query on this database; valid only while it is open.
    QSqlQuery query() const;
    // Runs work in one transaction: committed when it returns true, rolled back when it returns false or a
    // statement fails. False (with the reason in the log) when the database is closed or nothing was kept.
    bool write(const std::function<bool(QSqlQuery&)>& work);
    // Runs one statement with the values bound in order; false (logged) when it fails.
    static bool exec(QSqlQuery& query, const QString& statement, const QVariantList& values = {});

    // A stored setting of this database, or fallback.
    QString setting(const QString& key, const QString& fallback = QString()) const;
    bool setSetting(const QString& key, const QString& value);

private:
    bool open();
    bool connectAndCheck(QString* problem);
    bool createSchema(int from, QString* problem);
    void disconnect();
    void setAside(const QString& reason);

    QString m_path;
    QString m_connection;
    bool m_open = false;
};
