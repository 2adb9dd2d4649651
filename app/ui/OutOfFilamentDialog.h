// Walks the owner through unloading and reloading filament while a print waits, paused, for new filament.
#pragma once

#include "printers/OrraDevice.h"
#include "printers/OrraOutOfFilamentSteps.h"

#include <QDialog>
#include <QSharedPointer>
#include <QUrl>

namespace Ui {
class OutOfFilamentDialog;
}

class OutOfFilamentDialog : public QDialog {
    Q_OBJECT
public:
    // brokenFilamentPage: the help article the load assistant links to.
    OutOfFilamentDialog(QSharedPointer<OrraDevice> device, const QUrl& brokenFilamentPage, QWidget* parent = nullptr);
    ~OutOfFilamentDialog() override;

public slots:
    void printerStateChanged(OrraDevice::State state);
    void on_unloadButton_clicked();
    void on_loadButton_clicked();

private:
    OrraOutOfFilamentSteps::Page currentPage() const;
    void apply(const OrraOutOfFilamentSteps::Step& step);

    Ui::OutOfFilamentDialog* ui;
    QSharedPointer<OrraDevice> m_device;
};
