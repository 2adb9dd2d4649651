// Filament unload assistant: pages follow the printer's unload states.
#include "ui/FilamentUnloadWidget.h"

#include "ui_FilamentUnloadWidget.h"

FilamentUnloadWidget::FilamentUnloadWidget(QWidget* parent)
    : FilamentAssistant(parent), ui(new Ui::FilamentUnloadWidget) {
    ui->setupUi(this);
    // Same bar setup as the load assistant, after setupUi.
    setTemperatureBar(ui->temperatureBar);
}

FilamentUnloadWidget::~FilamentUnloadWidget() {
    delete ui;
}

void FilamentUnloadWidget::start() {
    const QSharedPointer<OrraDevice> printer = device();
    // Without a printer nothing starts.
    if (!printer)
        return;
    // There is no warning setting here: the opening step depends only on the printer's state and
    // last error.
    apply(OrraFilamentSteps::unloadStart(printer->state(), printer->lastError()));
}

void FilamentUnloadWidget::on_failedCloseButton_clicked() {
    // There is no close button for success; completion comes from the step outcome in finishStep.
    emit interrupted();
}

void FilamentUnloadWidget::printerStateChanged(OrraDevice::State state, OrraDevice::State oldState) {
    if (!isVisible())
        return;
    const QSharedPointer<OrraDevice> printer = device();
    apply(OrraFilamentSteps::unloadStateChanged(state, oldState, printer ? printer->lastError() : OrraDevice::NoError));
}

void FilamentUnloadWidget::printerError(OrraDevice::Error error) {
    if (!isVisible())
        return;
    apply(OrraFilamentSteps::unloadError(error));
}

void FilamentUnloadWidget::apply(const OrraFilamentSteps::Step& step) {
    using Page = OrraFilamentSteps::Page;
    // A step can ask the printer to start unloading before the page changes.
    if (step.startUnload)
        device()->startFilamentUnload();
    switch (step.page) {
    case Page::Heating:
        ui->stack->setCurrentWidget(ui->heatingPage);
        break;
    case Page::Retracting:
        ui->stack->setCurrentWidget(ui->retractingPage);
        break;
    case Page::Failed:
        // A printer with nothing loaded gets its own text; every other failure gets the timeout
        // text.
        ui->failedLabel->setText(step.failure == OrraDevice::FilamentAlreadyUnloaded
                                     ? tr("There is no filament to unload.")
                                     : tr("The filament did not come out in time.\nPlease check the extruder and "
                                          "try again."));
        ui->stack->setCurrentWidget(ui->failedPage);
        break;
    // Any other page value leaves the current page shown, but the step is still finished below.
    default:
        break;
    }
    finishStep(step);
}
