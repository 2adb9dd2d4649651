// The print history as a table for the window: file (with the part's picture), printer, start, duration, planned
// time, filament, result.
#pragma once

#include "printers/OrraPrintRecord.h"

#include <QAbstractTableModel>
#include <QImage>
#include <QPointer>
#include <QVector>

class OrraPrintHistory;

class OrraPrintHistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        FileColumn,
        PrinterColumn,
        StartColumn,
        DurationColumn,
        PlannedColumn,
        FilamentColumn,
        ResultColumn,
        ColumnCount
    };

    explicit OrraPrintHistoryModel(OrraPrintHistory* history, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The print on the row; a default record for a row that is not there.
    OrraPrintRecord record(int row) const;
    // The owner may print the row's file again: this program sent it, it is still there, and the printer
    // is ready to take a job.
    bool canPrintAgain(int row, bool printerReady) const;

private:
    void decodePictures();

    QPointer<OrraPrintHistory> m_history;
    // The rows' pictures, decoded once per change rather than each time a view paints.
    QVector<QImage> m_pictures;
};
