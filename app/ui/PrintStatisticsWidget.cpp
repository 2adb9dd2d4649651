// The statistics page: reads every print of the history and shows the figures an owner asks for.
#include "ui/PrintStatisticsWidget.h"

#include "ui_PrintStatisticsWidget.h"

#include "printers/OrraPrintHistory.h"
#include "printers/OrraPrintStatistics.h"

#include <QHeaderView>
#include <QLocale>

#include <cmath>

// The first column stretches and the rest fit their contents. The closing refresh shows the
// figures of an empty history.
PrintStatisticsWidget::PrintStatisticsWidget(QWidget* parent) : QWidget(parent), ui(new Ui::PrintStatisticsWidget) {
    ui->setupUi(this);
    ui->statisticsPrinterTable->verticalHeader()->hide();
    ui->statisticsPrinterTable->setColumnCount(5);
    ui->statisticsPrinterTable->setHorizontalHeaderLabels(
        {tr("Printer"), tr("Prints"), tr("Time"), tr("Finished"), tr("Filament")});
    QHeaderView* header = ui->statisticsPrinterTable->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    connect(ui->statisticsBack, &QToolButton::clicked, this, &PrintStatisticsWidget::back);
    refresh();
}

PrintStatisticsWidget::~PrintStatisticsWidget() = default;

// The old history's signals to this page are dropped before the new one is connected. While the
// page is hidden, changes are skipped, and showEvent catches up.
void PrintStatisticsWidget::setHistory(OrraPrintHistory* history) {
    if (m_history)
        disconnect(m_history, nullptr, this, nullptr);
    m_history = history;
    if (history) {
        connect(history, &OrraPrintHistory::changed, this, [this] {
            if (isVisible())
                refresh();
        });
    }
    if (isVisible())
        refresh();
}

void PrintStatisticsWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

// Without a history the figures come from an empty list. Every row is rebuilt each time, and
// setItem replaces the item that was there.
void PrintStatisticsWidget::refresh() {
    const OrraPrintStatistics figures =
        OrraPrintStatistics::of(m_history ? m_history->everyPrint() : QList<OrraPrintRecord>());
    ui->statisticsSummary->setText(figures.summary());
    const QString filament = figures.filamentText();
    ui->statisticsFilament->setText(filament.isEmpty() ? tr("No filament amounts known yet")
                                                       : tr("%1 of filament in finished prints").arg(filament));
    ui->filamentChart->setFigures(figures);

    const QLocale locale;
    QTableWidget* table = ui->statisticsPrinterTable;
    table->setRowCount(figures.printers.size());
    for (int row = 0; row < figures.printers.size(); ++row) {
        const OrraPrintStatistics::Printer& printer = figures.printers.at(row);
        // A statistics object holding only this printer's grams and metres, so filamentText words
        // one printer's amount the same way it words the totals.
        OrraPrintStatistics alone;
        alone.grams = printer.grams;
        alone.metres = printer.metres;
        // For example, 7 finished out of 9 ended gives 77.8, shown as "78 %". The dash covers a
        // printer with no ended prints, where the division would be by zero.
        const QString finished = printer.ended == 0
                                     ? QStringLiteral("–")
                                     : tr("%1 %").arg(std::lround(100.0 * printer.finished / printer.ended));
        const QStringList cells{printer.name, locale.toString(printer.prints),
                                OrraPrintStatistics::hoursText(printer.seconds), finished, alone.filamentText()};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells.at(column));
            if (column == 0 && !printer.cpuId.isEmpty())
                item->setToolTip(tr("CPU id %1").arg(printer.cpuId));
            if (column > 0)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(row, column, item);
        }
    }
    // The table is hidden when the history names no printer.
    table->setVisible(!figures.printers.isEmpty());
}
