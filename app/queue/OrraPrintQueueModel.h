// The print queue as a list for the window: one row per job, in the order the jobs print.
#pragma once

#include <QAbstractListModel>
#include <QPointer>

class OrraPrintQueue;

class OrraPrintQueueModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        FileRole,  // the absolute path
        CpuIdRole, // the printer it is for; empty for any printer of the model
        ModelRole,
        StateRole,     // OrraQueueJob::State
        StateTextRole, // "waiting", "printing", "failed"
        TargetTextRole,
    };

    explicit OrraPrintQueueModel(OrraPrintQueue* queue, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display: the file's name; tool tip: its path.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The job on the row; 0 for a row that is not there.
    qint64 jobId(int row) const;

private:
    QPointer<OrraPrintQueue> m_queue;
};
