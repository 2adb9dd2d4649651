// The desktop's start-at-sign-in entry for a program: an XDG autostart file in the user's config directory.
#pragma once

#include <QString>
#include <QStringList>

class OrraAutostartEntry {
public:
    // The entry is <config>/autostart/<name>.desktop, <config> following XDG_CONFIG_HOME. The desktop
    // lists it under displayName (the file's name when empty), with the installed icon of that name.
    explicit OrraAutostartEntry(const QString& name, const QString& displayName = QString(),
                                const QString& icon = QString());

    QString filePath() const;
    bool exists() const;
    // Replaces the entry as a whole, so an older program path does not survive.
    bool write(const QString& program, const QStringList& arguments) const;
    // True when no entry is left, also when there was none.
    bool remove() const;

    // The Exec value: the program quoted, then the arguments, escaped for the desktop-entry format.
    static QString execLine(const QString& program, const QStringList& arguments);

private:
    QString m_name;
    QString m_displayName;
    QString m_icon;
};
