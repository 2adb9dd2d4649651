// The print queue page: wires the queue's list and the owner's controls; the queue decides what starts.
#include "ui/PrintQueueWidget.h"

#include "ui_PrintQueueWidget.h"

#include "printers/OrraHandedFiles.h"
#include "printers/OrraJobPictures.h"
#include "queue/OrraPrintQueue.h"
#include "queue/OrraPrintQueueModel.h"
#include "queue/OrraQueueRunner.h"
#include "shell/OrraMessageBox.h"

#include <QFileDialog>
#include <QIdentityProxyModel>
#include <QImage>
#include <QItemSelectionModel>

namespace {

// One line per job that says all a row holds, for the eye and for a screen reader alike:
// "bracket.gcode — M1 on port 2 — waiting".
// Each row shows its part's picture once the file has been read.
class QueueRows : public QIdentityProxyModel {
public:
    // Holds a pointer to the widget's own m_nameOf rather than a copy, so names given later
    // through setPrinterNames reach rows that already exist; both that function and the pictures
    // belong to the widget that owns this proxy.
    QueueRows(std::function<QString(const QString&)>* nameOf, OrraJobPictures* pictures, QObject* parent)
        : QIdentityProxyModel(parent), m_nameOf(nameOf), m_pictures(pictures) {
        // A picture finishing its read repaints the icon of every row for that file, so two jobs
        // of the same file both get it; the scan is linear in the number of rows.
        connect(pictures, &OrraJobPictures::ready, this, [this](const QString& path) {
            for (int row = 0; row < rowCount(); ++row) {
                const QModelIndex at = index(row, 0);
                if (at.data(OrraPrintQueueModel::FileRole).toString() == path)
                    emit dataChanged(at, at, {Qt::DecorationRole});
            }
        });
    }

    // Builds the picture and the one-line text here; every other role passes straight through to
    // the queue model.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DecorationRole) {
            const QImage picture = m_pictures->picture(index.data(OrraPrintQueueModel::FileRole).toString());
            // A null image gives an empty variant, so a row has no icon until its file has been
            // read.
            return picture.isNull() ? QVariant() : QVariant(picture);
        }
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
            return QIdentityProxyModel::data(index, role);
        // The text roles are read from the source index: asking the proxy index for its
        // DisplayRole would call this same override again, with no end.
        const QModelIndex source = mapToSource(index);
        const QString cpuId = source.data(OrraPrintQueueModel::CpuIdRole).toString();
        // With an empty CPU id and model "M1" this is "any free M1"; otherwise it is the name
        // function's answer, or the bare CPU id while no name function is set.
        const QString target =
            cpuId.isEmpty()
                ? PrintQueueWidget::tr("any free %1").arg(source.data(OrraPrintQueueModel::ModelRole).toString())
                : (*m_nameOf ? (*m_nameOf)(cpuId) : cpuId);
        // Joins the three parts, for example "bracket.gcode — any free M1 — waiting".
        return PrintQueueWidget::tr("%1 \u2014 %2 \u2014 %3")
            .arg(source.data(Qt::DisplayRole).toString(), target,
                 source.data(OrraPrintQueueModel::StateTextRole).toString());
    }

private:
    std::function<QString(const QString&)>* m_nameOf;
    OrraJobPictures* m_pictures;
};

} // namespace

// Until setQueue is called, the buttons below find no queue and do nothing, and the closing
// refresh disables most of them.
PrintQueueWidget::PrintQueueWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::PrintQueueWidget), m_pictures(new OrraJobPictures(this)) {
    ui->setupUi(this);
    ui->queueTargetCombo->setAccessibleName(tr("Print on"));
    ui->queueCopiesSpin->setAccessibleName(tr("Copies"));
    connect(ui->printQueueBack, &QToolButton::clicked, this, &PrintQueueWidget::back);
    connect(ui->queueAddButton, &QPushButton::clicked, this, &PrintQueueWidget::addFiles);
    connect(ui->queueUpButton, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(ui->queueDownButton, &QPushButton::clicked, this, [this] { moveSelected(+1); });
    // Remove is enabled only for a selected row that is not printing, as refresh decides.
    connect(ui->queueRemoveButton, &QPushButton::clicked, this, [this] {
        if (m_queue)
            m_queue->remove(selectedJob());
    });
    connect(ui->queueRetryButton, &QPushButton::clicked, this, [this] {
        if (m_queue)
            m_queue->retry(selectedJob());
    });
    connect(ui->queueClearButton, &QPushButton::clicked, this, &PrintQueueWidget::clearQueue);
    connect(ui->queuePlateClearButton, &QPushButton::clicked, this, [this] {
        if (m_queue && !m_cpuId.isEmpty())
            m_queue->setPlateClear(m_cpuId);
    });
    connect(ui->queueResumeButton, &QPushButton::clicked, this, [this] {
        if (m_queue && !m_cpuId.isEmpty())
            m_queue->resume(m_cpuId);
    });
    // The comparison matters because refresh's setChecked also emits toggled; without it, each
    // refresh would write the setting back to the queue.
    connect(ui->queueStaggerCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (m_queue && on != m_queue->isStaggered())
            m_queue->setStagger(on);
    });
    refresh();
}

PrintQueueWidget::~PrintQueueWidget() = default;

// The list view replaces its selection model on setModel, so selectionChanged is connected again
// after every model swap.
void PrintQueueWidget::setQueue(OrraPrintQueue* queue, OrraQueueRunner* runner) {
    m_queue = queue;
    m_runner = runner;
    // The proxy goes before the model it reads, so it never points at a deleted source.
    delete m_rows;
    delete m_model;
    m_model = new OrraPrintQueueModel(queue, this);
    m_rows = new QueueRows(&m_nameOf, m_pictures, this);
    m_rows->setSourceModel(m_model);
    ui->queueList->setModel(m_rows);
    connect(ui->queueList->selectionModel(), &QItemSelectionModel::selectionChanged, this, &PrintQueueWidget::refresh);
    connect(queue, &OrraPrintQueue::changed, this, &PrintQueueWidget::refresh);
    refresh();
}

// The same printer only refreshes, which keeps the owner's current pick in the target box; any
// change rebuilds the targets.
void PrintQueueWidget::setPrinter(const QString& cpuId, const QString& model, const QString& name) {
    if (cpuId == m_cpuId && model == m_printerModel && name == m_name) {
        refresh();
        return;
    }
    m_cpuId = cpuId;
    m_printerModel = model;
    m_name = name;
    updateTargets();
    refresh();
}

// layoutChanged makes the list ask every row for its text again, now with the new names.
void PrintQueueWidget::setPrinterNames(std::function<QString(const QString&)> nameOf) {
    m_nameOf = std::move(nameOf);
    if (m_rows)
        emit m_rows->layoutChanged();
}

void PrintQueueWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

// Builds at most two targets: the shown printer, with its CPU id as data, then "Any free …" with
// an empty string, which addFiles hands to the queue as the CPU id. The box stays empty while no
// printer is shown.
void PrintQueueWidget::updateTargets() {
    ui->queueTargetCombo->clear();
    if (m_cpuId.isEmpty())
        return;
    ui->queueTargetCombo->addItem(m_name, m_cpuId);
    if (!m_printerModel.isEmpty())
        ui->queueTargetCombo->addItem(tr("Any free %1").arg(m_printerModel), QString());
}

// A cancelled dialog returns no files, so nothing is added. The target is read once, so every
// picked file goes to the same target with the same number of copies.
void PrintQueueWidget::addFiles() {
    if (!m_queue || m_cpuId.isEmpty())
        return;
    const QStringList files = QFileDialog::getOpenFileNames(this, tr("Please select the files to print"), QString(),
                                                            OrraHandedFiles::dialogFilter());
    const QString cpuId = ui->queueTargetCombo->currentData().toString();
    for (const QString& file : files)
        m_queue->add(file, cpuId, m_printerModel, ui->queueCopiesSpin->value());
}

// With row 2 and by -1 the target is 1. A target past either end, or a move the queue refuses,
// leaves the selection where it was; otherwise the selection follows the job.
void PrintQueueWidget::moveSelected(int by) {
    const int row = selectedRow();
    if (!m_queue || row < 0)
        return;
    const qint64 id = selectedJob();
    const int target = row + by;
    if (target < 0 || target >= m_model->rowCount() || !m_queue->move(id, target))
        return;
    ui->queueList->setCurrentIndex(m_rows->index(target, 0));
}

void PrintQueueWidget::clearQueue() {
    if (!m_queue)
        return;
    if (OrraMessageBox::question(this, window()->windowTitle(),
                                 tr("Remove every job from the queue that is not printing?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    m_queue->clear();
}

// Gives -1 before any model is set, because the view has no selection model then, and also when
// nothing is selected.
int PrintQueueWidget::selectedRow() const {
    const QItemSelectionModel* selection = ui->queueList->selectionModel();
    if (!selection)
        return -1;
    const QModelIndexList rows = selection->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
}

qint64 PrintQueueWidget::selectedJob() const {
    return m_model ? m_model->jobId(selectedRow()) : 0;
}

// The proxy is an identity proxy, so a row number from the list names the same row in m_model.
// With three rows and row 2 selected, Up is enabled and Down is not. With no selection, state is
// -1.
void PrintQueueWidget::refresh() {
    const bool empty = !m_model || m_model->rowCount() == 0;
    ui->queueList->setVisible(!empty);
    ui->queueEmptyLabel->setVisible(empty);
    const int row = selectedRow();
    const QModelIndex index = m_model && row >= 0 ? m_model->index(row, 0) : QModelIndex();
    const int state = index.isValid() ? index.data(OrraPrintQueueModel::StateRole).toInt() : -1;
    ui->queueUpButton->setEnabled(row > 0);
    ui->queueDownButton->setEnabled(row >= 0 && m_model && row + 1 < m_model->rowCount());
    ui->queueRemoveButton->setEnabled(row >= 0 && state != OrraQueueJob::Printing);
    ui->queueRetryButton->setEnabled(state == OrraQueueJob::Failed);
    ui->queueClearButton->setEnabled(!empty);
    const bool shown = !m_cpuId.isEmpty();
    ui->queueAddButton->setEnabled(shown && m_queue);
    ui->queueTargetCombo->setEnabled(shown);
    ui->queuePlateClearButton->setEnabled(shown && m_queue && !m_queue->isPlateClear(m_cpuId));
    ui->queueResumeButton->setVisible(shown && m_queue && m_queue->isStopped(m_cpuId));
    // setChecked emits toggled; the guard in the constructor keeps this from writing back to the
    // queue.
    ui->queueStaggerCheck->setChecked(m_queue && m_queue->isStaggered());
    const QString next = shown && m_runner ? m_runner->nextLine(m_cpuId) : QString();
    ui->queueNextLabel->setText(next);
    ui->queueNextLabel->setVisible(!next.isEmpty());
}
