// The printers' names and states in words, worded as the printer panel words them.
#include "printers/OrraPrinterNaming.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

QString OrraPrinterNaming::Entry::text() const {
    if (progress.isEmpty())
        return tr("%1 \u2013 %2").arg(name, state);
    if (left.isEmpty())
        return tr("%1 \u2013 %2 %3").arg(name, state, progress);
    return tr("%1 \u2013 %2 %3, %4").arg(name, state, progress, left);
}

OrraPrinterNaming::Entry OrraPrinterNaming::entry(const OrraPrinterPanelModel::Facts& facts) {
    // The panel's own naming and wording, so the list and the panel never call one printer two things.
    const OrraPrinterPanelModel::View view = OrraPrinterPanelModel::view(facts, QDateTime());
    Entry entry;
    entry.port = facts.port;
    entry.name = view.name;
    entry.state = view.state;
    entry.progress = view.jobShown ? view.progressText : QString();
    // Only a figure: "estimating" and the like would crowd a one-line entry.
    if (view.jobShown && facts.remainingMs > 0 && view.left == OrraPrinterPanelModel::durationText(facts.remainingMs))
        entry.left = tr("%1 left").arg(view.left);
    return entry;
}

QString OrraPrinterNaming::summary(const QVector<Entry>& entries) {
    if (entries.isEmpty())
        return QString();
    if (entries.size() == 1)
        return entries.first().text();
    // States in the order they first appear, each with how many printers are in it.
    QStringList states;
    QHash<QString, int> counts;
    for (const Entry& entry : entries) {
        if (!counts.contains(entry.state))
            states.append(entry.state);
        ++counts[entry.state];
    }
    QStringList parts;
    for (const QString& state : qAsConst(states))
        parts.append(tr("%1 %2").arg(counts.value(state)).arg(state));
    QStringList lines{tr("%n printers: %1", nullptr, entries.size()).arg(parts.join(QStringLiteral(", ")))};
    for (const Entry& entry : entries)
        lines.append(entry.text());
    return lines.join(QLatin1Char('\n'));
}

QString OrraPrinterNaming::dialogTitle(const QString& title, const QString& printerName, int attached) {
    if (attached <= 1 || printerName.isEmpty())
        return title;
    return tr("%1 \u2013 %2").arg(title, printerName);
}

QString OrraPrinterNaming::goneText(const QString& printerName) {
    return tr("%1 is no longer attached, so this window can do nothing more with it.\nAttach it again and "
              "start over.")
        .arg(printerName);
}
