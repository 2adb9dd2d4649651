// Which file handed to the program is printed, and why another is not.
#include "printers/OrraHandedFiles.h"

#include <QFileInfo>

// waitForPrinterMs is how long hand() keeps a file waiting for setPrinterReady(true) before giveUp
// refuses it.
OrraHandedFiles::OrraHandedFiles(QObject* parent, int waitForPrinterMs)
    : QObject(parent), m_waitForPrinterMs(waitForPrinterMs) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &OrraHandedFiles::giveUp);
}

QStringList OrraHandedFiles::suffixes() {
    // Lower case and without dots; both isJobFileName and dialogFilter build on this list.
    return {QStringLiteral("gcode"), QStringLiteral("gco"), QStringLiteral("g")};
}

bool OrraHandedFiles::isJobFileName(const QString& path) {
    // Not QFileInfo::suffix(): "part.g" and "part.tar.gco" end in G-code names, ".gcode" alone does not.
    const QString name = QFileInfo(path).fileName();
    for (const QString& suffix : suffixes()) {
        const QString ending = QLatin1Char('.') + suffix;
        // The size test rejects a bare ".gcode". The case-insensitive match accepts "part.G" as
        // well as "part.gcode".
        if (name.size() > ending.size() && name.endsWith(ending, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString OrraHandedFiles::dialogFilter() {
    // The file dialog matches names case-sensitively where the file system does.
    QStringList patterns;
    for (const QString& suffix : suffixes())
        patterns << QStringLiteral("*.") + suffix << QStringLiteral("*.") + suffix.toUpper();
    return tr("G-code files (%1);;All files (*)").arg(patterns.join(QLatin1Char(' ')));
}

// Checks run in a fixed order: count, local file, folder, name, existence. The first that fails
// gives an empty path and its refusal. Because the name is checked before existence, a missing
// "notes.txt" is refused as not G-code. Success gives the absolute path and an empty refusal.
OrraHandedFiles::Verdict OrraHandedFiles::examine(const QList<QUrl>& urls) {
    if (urls.isEmpty())
        return {QString(), tr("Only a G-code file can be printed; nothing here names a file.")};
    if (urls.size() > 1)
        return {QString(), tr("The printer takes one file at a time; %1 were given. Print them one after the other.")
                               .arg(urls.size())};
    const QUrl& url = urls.first();
    if (!url.isLocalFile())
        return {QString(), tr("\"%1\" is not on this computer. Save it to a folder first, then print it from there.")
                               .arg(url.toDisplayString())};
    const QFileInfo file(url.toLocalFile());
    // A path whose file name is empty, such as "/", is shown as its whole path.
    const QString name = file.fileName().isEmpty() ? file.filePath() : file.fileName();
    if (file.isDir())
        return {QString(), tr("\"%1\" is a folder. Only a G-code file can be printed.").arg(name)};
    if (!isJobFileName(file.filePath()))
        return {QString(),
                tr("\"%1\" is not a G-code file: the program prints files ending in .gcode, .gco or .g.").arg(name)};
    if (!file.exists())
        return {QString(), tr("\"%1\" does not exist.").arg(file.absoluteFilePath())};
    return {file.absoluteFilePath(), QString()};
}

OrraHandedFiles::Verdict OrraHandedFiles::examineDrop(const QList<QUrl>& urls, bool printerReady) {
    Verdict verdict = examine(urls);
    // Only a file examine accepted can be turned down for a printer that is not ready, and the
    // path is then cleared.
    if (verdict.refusal.isEmpty() && !printerReady)
        verdict = {QString(), notReady(verdict.path)};
    return verdict;
}

QString OrraHandedFiles::notReady(const QString& path) {
    return tr("\"%1\" was not sent: no printer is ready to print. Attach one, or wait until the printer shown has "
              "finished, then print the file with Print File.")
        .arg(QFileInfo(path).fileName());
}

// Holds at most one waiting file. A ready printer gets the file at once; otherwise the file waits
// and the single-shot timer starts.
void OrraHandedFiles::hand(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    const Verdict verdict = examine(urls);
    if (!verdict.refusal.isEmpty()) {
        emit refused(verdict.refusal);
        return;
    }
    // The first waiting file keeps its place and the new one is refused.
    if (!m_waiting.isEmpty()) {
        emit refused(tr("\"%1\" was not sent: the program is still waiting for a printer to print \"%2\".")
                         .arg(QFileInfo(verdict.path).fileName(), QFileInfo(m_waiting).fileName()));
        return;
    }
    if (m_ready) {
        emit printRequested(verdict.path);
        return;
    }
    m_waiting = verdict.path;
    m_timer.start(m_waitForPrinterMs);
}

void OrraHandedFiles::setPrinterReady(bool ready) {
    m_ready = ready;
    if (!ready || m_waiting.isEmpty())
        return;
    // The timer is stopped and the waiting path cleared before the emit, so a slot that calls
    // hand() finds no file waiting.
    m_timer.stop();
    const QString path = m_waiting;
    m_waiting.clear();
    emit printRequested(path);
}

// Runs on the timer's time-out. If setPrinterReady already took the file, the path is empty and
// nothing is emitted.
void OrraHandedFiles::giveUp() {
    const QString path = m_waiting;
    m_waiting.clear();
    if (!path.isEmpty())
        emit refused(notReady(path));
}
