// The print queue page: the jobs in the order they print, adding files for the shown printer or any free one
// of its model, reordering, and the owner's word that the build plate is clear.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class OrraJobPictures;
class OrraPrintQueue;
class OrraPrintQueueModel;
class OrraQueueRunner;
class QIdentityProxyModel;

namespace Ui {
class PrintQueueWidget;
}

class PrintQueueWidget : public QWidget {
    Q_OBJECT
public:
    explicit PrintQueueWidget(QWidget* parent = nullptr);
    ~PrintQueueWidget() override;

    // Both must outlive the page.
    void setQueue(OrraPrintQueue* queue, OrraQueueRunner* runner);
    // The printer shown, where added files go; an empty CPU id while none is.
    void setPrinter(const QString& cpuId, const QString& model, const QString& name);
    // How rows name the printer a job is for, by its CPU id.
    void setPrinterNames(std::function<QString(const QString&)> nameOf);

public slots:
    // The printers' states moved on: what the next job waits for may have changed.
    void refresh();

signals:
    void back();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void addFiles();
    void moveSelected(int by);
    void clearQueue();
    qint64 selectedJob() const;
    int selectedRow() const;
    void updateTargets();

    std::unique_ptr<Ui::PrintQueueWidget> ui;
    // The rows' pictures, read once per file off the GUI thread.
    OrraJobPictures* m_pictures;
    QPointer<OrraPrintQueue> m_queue;
    QPointer<OrraQueueRunner> m_runner;
    OrraPrintQueueModel* m_model = nullptr;
    QIdentityProxyModel* m_rows = nullptr;
    std::function<QString(const QString&)> m_nameOf;
    QString m_cpuId;
    QString m_printerModel;
    QString m_name;
};
