// Guides the owner through unloading filament; it ends by itself when the printer is done.
#pragma once

#include "printers/OrraFilamentSteps.h"
#include "ui/FilamentAssistant.h"

namespace Ui {
class FilamentUnloadWidget;
}

class FilamentUnloadWidget : public FilamentAssistant {
    Q_OBJECT
public:
    explicit FilamentUnloadWidget(QWidget* parent = nullptr);
    ~FilamentUnloadWidget() override;

    void start() override;

public slots:
    void printerStateChanged(OrraDevice::State state, OrraDevice::State oldState) override;
    void printerError(OrraDevice::Error error) override;
    void on_failedCloseButton_clicked();

private:
    void apply(const OrraFilamentSteps::Step& step);

    Ui::FilamentUnloadWidget* ui;
};
