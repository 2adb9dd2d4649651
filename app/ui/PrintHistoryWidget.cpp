// The print history page: shows the history's table, its statistics on request, and hands a chosen file back
// to the window to print.
#include "ui/PrintHistoryWidget.h"

#include "ui_PrintHistoryWidget.h"

#include "printers/OrraPrintHistory.h"
#include "printers/OrraPrintHistoryModel.h"
#include "ui/PrintStatisticsWidget.h"

#include <QHeaderView>
#include <QItemSelectionModel>

PrintHistoryWidget::PrintHistoryWidget(QWidget* parent) : QWidget(parent), ui(new Ui::PrintHistoryWidget) {
    ui->setupUi(this);
    // Row numbers would say nothing about a print, so the vertical header is hidden.
    ui->printHistoryTable->verticalHeader()->hide();
    connect(ui->printHistoryBack, &QToolButton::clicked, this, &PrintHistoryWidget::back);
    connect(ui->statisticsButton, &QPushButton::clicked, this,
            [this] { ui->printHistoryStack->setCurrentWidget(ui->printStatisticsPage); });
    connect(ui->printStatisticsPage, &PrintStatisticsWidget::back, this,
            [this] { ui->printHistoryStack->setCurrentWidget(ui->printHistoryListPage); });
    // The row is checked again at the click, because the printer or the file may have changed
    // since the button was last enabled.
    connect(ui->printAgainButton, &QPushButton::clicked, this, [this] {
        const int row = selectedRow();
        if (m_model && m_model->canPrintAgain(row, m_printerReady))
            emit printAgain(m_model->record(row).file, m_model->record(row).cpuId);
    });
    // No history is set yet, so this shows the empty label and leaves Print Again off.
    updateControls();
}

PrintHistoryWidget::~PrintHistoryWidget() = default;

// Any earlier model is deleted; the selection connection is made again here because setModel gives
// the table a new selection model. Columns fit their contents while the file column takes the
// width left over.
void PrintHistoryWidget::setHistory(OrraPrintHistory* history) {
    delete m_model;
    m_model = new OrraPrintHistoryModel(history, this);
    ui->printStatisticsPage->setHistory(history);
    ui->printHistoryTable->setModel(m_model);
    QHeaderView* header = ui->printHistoryTable->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(OrraPrintHistoryModel::FileColumn, QHeaderView::Stretch);
    connect(ui->printHistoryTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PrintHistoryWidget::updateControls);
    connect(m_model, &QAbstractItemModel::modelReset, this, &PrintHistoryWidget::updateControls);
    updateControls();
}

void PrintHistoryWidget::setPrinterReady(bool ready) {
    m_printerReady = ready;
    updateControls();
}

void PrintHistoryWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The page opens on the list again, whatever was shown when the owner left it.
    ui->printHistoryStack->setCurrentWidget(ui->printHistoryListPage);
}

void PrintHistoryWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateControls();
}

// -1 stands for no selection model (before setHistory) or no selected row; with several selected,
// the first reported row wins.
int PrintHistoryWidget::selectedRow() const {
    const QItemSelectionModel* selection = ui->printHistoryTable->selectionModel();
    if (!selection)
        return -1;
    const QModelIndexList rows = selection->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// The table and the empty label swap places on whether there are rows, and the button's tool tip
// explains a disabled button when the selected row's file is gone; with no row selected the
// general tip is shown.
void PrintHistoryWidget::updateControls() {
    const bool empty = !m_model || m_model->rowCount() == 0;
    ui->printHistoryTable->setVisible(!empty);
    ui->printHistoryEmptyLabel->setVisible(empty);
    const int row = selectedRow();
    ui->printAgainButton->setEnabled(m_model && m_model->canPrintAgain(row, m_printerReady));
    if (row >= 0 && m_model && !m_model->record(row).canPrintAgain())
        ui->printAgainButton->setToolTip(tr("The file of this print is no longer there"));
    else
        ui->printAgainButton->setToolTip(tr("Prints the selected file once more"));
}
