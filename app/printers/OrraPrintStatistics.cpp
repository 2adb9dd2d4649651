// Adds up the print history by month and by printer, and words the totals for the owner.
#include "printers/OrraPrintStatistics.h"

#include <QHash>
#include <QLocale>
#include <QMap>

#include <algorithm>
#include <cmath>

namespace {

// A clock set wrong once must not make the chart ten thousand months wide.
constexpr int kMaxMonths = 120;

QDate monthOf(const QDateTime& started) {
    const QDate day = started.toLocalTime().date();
    return QDate(day.year(), day.month(), 1);
}

bool hasEnded(OrraPrintRecord::Result result) {
    return result != OrraPrintRecord::ConnectionLost;
}

} // namespace

OrraPrintStatistics OrraPrintStatistics::of(const QList<OrraPrintRecord>& records) {
    OrraPrintStatistics figures;
    QMap<QDate, Month> months;
    QHash<QString, int> printerRow;
    // Newest first, as the history gives them, so each printer takes the name of its newest print.
    QList<OrraPrintRecord> newestFirst = records;
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
                     [](const OrraPrintRecord& a, const OrraPrintRecord& b) { return a.started > b.started; });
    for (const OrraPrintRecord& print : newestFirst) {
        const bool finished = print.result == OrraPrintRecord::Finished;
        const double grams = finished ? print.filamentG.value_or(0) : 0;
        const double metres = finished ? print.filamentMm.value_or(0) / 1000.0 : 0;
        ++figures.prints;
        figures.ended += hasEnded(print.result) ? 1 : 0;
        figures.finished += finished ? 1 : 0;
        figures.seconds += print.seconds;
        figures.grams += grams;
        figures.metres += metres;

        // A print of no known date counts in the totals, in no month.
        if (print.started.isValid()) {
            Month& month = months[monthOf(print.started)];
            ++month.prints;
            month.grams += grams;
            month.metres += metres;
        }

        // Printers of one model apart by their CPU id; a print that names none goes by its printer's name.
        const QString key = print.cpuId.isEmpty() ? QLatin1Char('#') + print.printer : print.cpuId;
        auto row = printerRow.find(key);
        if (row == printerRow.end()) {
            row = printerRow.insert(key, figures.printers.size());
            Printer printer;
            printer.cpuId = print.cpuId;
            printer.name = print.printer.isEmpty() ? print.cpuId : print.printer;
            figures.printers.append(printer);
        }
        Printer& printer = figures.printers[*row];
        ++printer.prints;
        printer.ended += hasEnded(print.result) ? 1 : 0;
        printer.finished += finished ? 1 : 0;
        printer.seconds += print.seconds;
        printer.grams += grams;
        printer.metres += metres;
    }
    // Printers of one model recorded while each was alone carry the model's name alone: the CPU id tells them
    // apart.
    QHash<QString, int> named;
    for (const Printer& printer : figures.printers)
        ++named[printer.name];
    for (Printer& printer : figures.printers) {
        if (named.value(printer.name) > 1 && !printer.cpuId.isEmpty())
            printer.name = OrraPrintRecord::printerName(printer.name, QString(), printer.cpuId);
    }
    std::stable_sort(figures.printers.begin(), figures.printers.end(),
                     [](const Printer& a, const Printer& b) { return a.prints > b.prints; });
    if (months.isEmpty())
        return figures;
    const QDate last = months.lastKey();
    const QDate first = std::max(months.firstKey(), last.addMonths(1 - kMaxMonths));
    for (QDate month = first; month.isValid() && month <= last; month = month.addMonths(1)) {
        Month figure = months.value(month);
        figure.month = month;
        figures.months.append(figure);
    }
    return figures;
}

std::optional<double> OrraPrintStatistics::successRate() const {
    if (ended == 0)
        return std::nullopt;
    return double(finished) / ended;
}

QString OrraPrintStatistics::hoursText(qint64 length) {
    if (length < 60)
        return tr("%1 s").arg(qMax<qint64>(0, length));
    if (length < 3600)
        return tr("%1 min").arg(length / 60);
    return tr("%1 h").arg(std::lround(length / 3600.0));
}

QString OrraPrintStatistics::filamentText() const {
    const QLocale locale;
    if (grams >= 1000)
        return tr("%1 kg").arg(locale.toString(grams / 1000.0, 'f', 2));
    // A small part's few grams keep a decimal, or they would read as nothing.
    if (grams > 0)
        return tr("%1 g").arg(locale.toString(grams, 'f', grams < 10 ? 1 : 0));
    if (metres > 0)
        return tr("%1 m").arg(locale.toString(metres, 'f', metres < 10 ? 1 : 0));
    return QString();
}

QString OrraPrintStatistics::summary() const {
    if (prints == 0)
        return tr("No prints yet");
    QString text = prints == 1 ? tr("1 print, %1").arg(hoursText(seconds))
                               : tr("%1 prints, %2").arg(prints).arg(hoursText(seconds));
    if (const std::optional<double> rate = successRate())
        text = tr("%1, %2 % finished").arg(text).arg(std::lround(*rate * 100));
    return text;
}
