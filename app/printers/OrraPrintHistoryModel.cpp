// Rows of the print history, newest first, with the texts the history page shows.
#include "printers/OrraPrintHistoryModel.h"

#include "printers/OrraPrintHistory.h"

#include <QLocale>

// Pictures are decoded before any view asks, and again inside a model reset on each change the
// history signals, so m_pictures follows the records row by row.
OrraPrintHistoryModel::OrraPrintHistoryModel(OrraPrintHistory* history, QObject* parent)
    : QAbstractTableModel(parent), m_history(history) {
    decodePictures();
    connect(history, &OrraPrintHistory::changed, this, [this] {
        beginResetModel();
        decodePictures();
        endResetModel();
    });
}

// Cleared first, so a history that is gone (the QPointer turned null) leaves no pictures of its
// old rows. A record without a picture appends a null image, which keeps the indices aligned with
// the rows.
void OrraPrintHistoryModel::decodePictures() {
    m_pictures.clear();
    if (!m_history)
        return;
    for (const OrraPrintRecord& print : m_history->records())
        m_pictures.append(print.pictureImage());
}

int OrraPrintHistoryModel::rowCount(const QModelIndex& parent) const {
    // This is a flat table, so only the invisible root has rows. A deleted history reads as empty.
    return parent.isValid() || !m_history ? 0 : m_history->records().size();
}

int OrraPrintHistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Returns a copy. A row out of range gives a default record, whose empty file makes canPrintAgain
// false.
OrraPrintRecord OrraPrintHistoryModel::record(int row) const {
    if (!m_history || row < 0 || row >= m_history->records().size())
        return OrraPrintRecord();
    return m_history->records().at(row);
}

bool OrraPrintHistoryModel::canPrintAgain(int row, bool printerReady) const {
    // The printer's readiness is tested first, so the file is not looked up on disk when the
    // printer cannot take a job.
    return printerReady && row >= 0 && row < rowCount() && record(row).canPrintAgain();
}

QVariant OrraPrintHistoryModel::data(const QModelIndex& index, int role) const {
    // Rows past the end give nothing; a valid index never has a negative row.
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const OrraPrintRecord print = record(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case FileColumn:
            return print.fileName();
        case PrinterColumn:
            // A record without a printer name falls back to the CPU id, so the cell is blank only
            // when both are empty.
            return print.printer.isEmpty() ? print.cpuId : print.printer;
        case StartColumn:
            // Stored in UTC by toJson, and shown here in local time in the locale's short format.
            return QLocale().toString(print.started.toLocalTime(), QLocale::ShortFormat);
        case DurationColumn:
            return print.durationText();
        case PlannedColumn:
            return print.plannedText();
        case FilamentColumn:
            return print.filamentText();
        case ResultColumn:
            return print.resultText();
        }
    } else if (role == Qt::DecorationRole && index.column() == FileColumn) {
        // An image, not a pixmap: the model is read without a screen too.
        const QImage picture = m_pictures.value(index.row());
        // A null image, from no picture or from a PNG that did not decode, gives no decoration at
        // all.
        return picture.isNull() ? QVariant() : QVariant(picture);
    } else if (role == Qt::ToolTipRole) {
        switch (index.column()) {
        case FileColumn:
            return print.file;
        case PrinterColumn:
            // With no CPU id the tip is the printer name alone, for example "Desk"; otherwise it
            // reads "Desk, CPU id 1A2B".
            return print.cpuId.isEmpty() ? print.printer : tr("%1, CPU id %2").arg(print.printer, print.cpuId);
        case ResultColumn:
            // The full sentence from message(), which adds the error's meaning to the short
            // result.
            return print.message();
        default:
            return QVariant();
        }
    }
    return QVariant();
}

QVariant OrraPrintHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers get nothing, so the model supplies no row numbers.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case FileColumn:
        return tr("File");
    case PrinterColumn:
        return tr("Printer");
    case StartColumn:
        return tr("Started");
    case DurationColumn:
        return tr("Duration");
    case PlannedColumn:
        return tr("Planned");
    case FilamentColumn:
        return tr("Filament");
    case ResultColumn:
        return tr("Result");
    }
    return QVariant();
}
