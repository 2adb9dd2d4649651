// The desktop's start-at-sign-in entry for a program: an XDG autostart file in the user's config directory.
#include "shell/OrraAutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Inside a quoted Exec argument '"', '`', '$' and '\' take a backslash; '%' would start a field code.
QString quoteArgument(const QString& argument) {
    // Always wraps the argument in double quotes. For example, a$b%c becomes "a\$b%%c", with a
    // backslash before '$' and the '%' doubled.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

bool needsQuotes(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`%");
    // An empty argument is quoted so that it stays in the line as "" instead of vanishing.
    if (argument.isEmpty())
        return true;
    for (const QChar c : argument) {
        if (reserved.contains(c))
            return true;
    }
    return false;
}

// The string-value escapes of the desktop-entry format apply on top of the Exec quoting.
QString escapeValue(const QString& value) {
    // Runs after the Exec quoting, so each backslash that quoteArgument added is doubled again.
    // For example, "\$HOME" is written to the file as "\\$HOME".
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

// An empty displayName falls back to the entry's name.
OrraAutostartEntry::OrraAutostartEntry(const QString& name, const QString& displayName, const QString& icon)
    : m_name(name), m_displayName(displayName.isEmpty() ? name : displayName), m_icon(icon) {}

QString OrraAutostartEntry::filePath() const {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
           m_name + QStringLiteral(".desktop");
}

bool OrraAutostartEntry::exists() const {
    return QFileInfo::exists(filePath());
}

bool OrraAutostartEntry::write(const QString& program, const QStringList& arguments) const {
    const QString path = filePath();
    // The autostart folder may not exist yet, so it is created before the file is opened.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and only replaces the entry on commit. A failed write
    // therefore leaves any earlier entry untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QString content = QStringLiteral("[Desktop Entry]\n"
                                     "Type=Application\n"
                                     "Version=1.0\n"
                                     "Name=%1\n"
                                     "Exec=%2\n")
                          .arg(escapeValue(m_displayName), execLine(program, arguments));
    // Without an icon the Icon key is left out altogether.
    if (!m_icon.isEmpty())
        content += QStringLiteral("Icon=%1\n").arg(escapeValue(m_icon));
    content += QStringLiteral("Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n");
    file.write(content.toUtf8());
    // Any write error is reported here, because QSaveFile refuses to commit after a failed write.
    return file.commit();
}

bool OrraAutostartEntry::remove() const {
    const QString path = filePath();
    // A failed removal still counts as success when the file is already gone.
    return QFile::remove(path) || !QFileInfo::exists(path);
}

QString OrraAutostartEntry::execLine(const QString& program, const QStringList& arguments) {
    // The program is always quoted, even when it holds no reserved character. Arguments are quoted
    // only when needsQuotes finds a reason.
    QString line = quoteArgument(program);
    for (const QString& argument : arguments)
        line += QLatin1Char(' ') + (needsQuotes(argument) ? quoteArgument(argument) : argument);
    // The escapes apply to the whole line at once, the program included.
    return escapeValue(line);
}
