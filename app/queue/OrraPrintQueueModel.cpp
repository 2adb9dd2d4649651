// The queue model's rows and roles, reset whenever the queue changes.
#include "queue/OrraPrintQueueModel.h"

#include "queue/OrraPrintQueue.h"

OrraPrintQueueModel::OrraPrintQueueModel(OrraPrintQueue* queue, QObject* parent)
    : QAbstractListModel(parent), m_queue(queue) {
    // A change may move, add or drop any number of rows at once; the queue is short enough to lay out anew.
    connect(queue, &OrraPrintQueue::changed, this, [this] {
        // A reset with nothing in between: views drop every row and ask rowCount and data afresh.
        beginResetModel();
        endResetModel();
    });
}

int OrraPrintQueueModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent has no children, and with no queue there are no rows.
    return parent.isValid() || !m_queue ? 0 : int(m_queue->jobs().size());
}

QVariant OrraPrintQueueModel::data(const QModelIndex& index, int role) const {
    // A row outside the queue's current length gives an empty value.
    if (!m_queue || !index.isValid() || index.row() >= m_queue->jobs().size())
        return QVariant();
    const OrraQueueJob& job = m_queue->jobs().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return job.fileName();
    case Qt::ToolTipRole:
    // The tooltip shows the whole path, while the display role shows only the file's name.
    case FileRole:
        return job.file;
    case IdRole:
        return job.id;
    case CpuIdRole:
        return job.cpuId;
    case ModelRole:
        return job.model;
    case StateRole:
        // The enum as an int, so QML compares numbers.
        return int(job.state);
    case StateTextRole:
        switch (job.state) {
        case OrraQueueJob::Waiting:
            return tr("waiting");
        case OrraQueueJob::Printing:
            return tr("printing");
        case OrraQueueJob::Failed:
            return tr("failed");
        }
        return QVariant();
    case TargetTextRole:
        // With no CPU id and model "X", this reads "any free X".
        return job.cpuId.isEmpty() ? tr("any free %1").arg(job.model) : job.cpuId;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> OrraPrintQueueModel::roleNames() const {
    // Built on the base names, so the display and tooltip roles stay reachable under Qt's own
    // names.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "jobId");
    names.insert(FileRole, "file");
    names.insert(CpuIdRole, "cpuId");
    names.insert(ModelRole, "model");
    names.insert(StateRole, "state");
    names.insert(StateTextRole, "stateText");
    names.insert(TargetTextRole, "target");
    return names;
}

qint64 OrraPrintQueueModel::jobId(int row) const {
    // 0 for a row outside the queue; the database's AUTOINCREMENT and the in-memory numbering both
    // start above 0.
    if (!m_queue || row < 0 || row >= m_queue->jobs().size())
        return 0;
    return m_queue->jobs().at(row).id;
}
