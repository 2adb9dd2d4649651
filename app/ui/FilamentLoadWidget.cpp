// Filament load assistant: pages follow the printer's load states.
#include "ui/FilamentLoadWidget.h"

#include "ui_FilamentLoadWidget.h"

#include "shell/OrraLinkOpener.h"

FilamentLoadWidget::FilamentLoadWidget(QWidget* parent) : FilamentAssistant(parent), ui(new Ui::FilamentLoadWidget) {
    ui->setupUi(this);
    // Needs setupUi first: the form's bar becomes the assistant's temperature bar.
    setTemperatureBar(ui->temperatureBar);
}

FilamentLoadWidget::~FilamentLoadWidget() {
    delete ui;
}

bool FilamentLoadWidget::skipBreakWarning() const {
    return m_skipBreakWarning;
}

void FilamentLoadWidget::setSkipBreakWarning(bool skipBreakWarning) {
    // Emits the change signal only on a real change.
    if (m_skipBreakWarning == skipBreakWarning)
        return;
    m_skipBreakWarning = skipBreakWarning;
    emit skipBreakWarningChanged(skipBreakWarning);
}

void FilamentLoadWidget::setBrokenFilamentPage(const QUrl& page) {
    m_brokenFilamentPage = page;
}

void FilamentLoadWidget::start() {
    const QSharedPointer<OrraDevice> printer = device();
    // Without a printer nothing is started and the form's initial page stays.
    if (!printer)
        return;
    // OrraFilamentSteps picks the opening step from the printer's state, the warning setting and
    // the printer's last error.
    apply(OrraFilamentSteps::loadStart(printer->state(), m_skipBreakWarning, printer->lastError()));
}

void FilamentLoadWidget::on_closeButton_clicked() {
    // Closing from the final page counts as completion, so the dialog accepts.
    emit completed();
}

void FilamentLoadWidget::on_failedCloseButton_clicked() {
    // The failed page's close counts as an interruption, so the dialog rejects.
    emit interrupted();
}

void FilamentLoadWidget::on_promptLabel_linkActivated(const QString& link) {
    // The form links to a fragment; the article's address comes with the deployment.
    const QUrl url = link.startsWith(QLatin1Char('#')) ? m_brokenFilamentPage : QUrl(link);
    // An empty or invalid URL opens nothing.
    if (url.isValid())
        OrraLinkOpener::open(this, url);
}

void FilamentLoadWidget::on_continueButton_clicked() {
    // Continue asks the printer to load and shows the heating page at once, without waiting for
    // the printer's state to change.
    if (const QSharedPointer<OrraDevice> printer = device())
        printer->startFilamentLoad();
    ui->stack->setCurrentWidget(ui->heatingPage);
}

void FilamentLoadWidget::printerStateChanged(OrraDevice::State state, OrraDevice::State oldState) {
    // While hidden, state changes and errors are ignored; the start call made when the dialog is
    // shown reads the current state instead.
    if (!isVisible())
        return;
    const QSharedPointer<OrraDevice> printer = device();
    // With no printer attached, the step is computed as if there were no error.
    apply(OrraFilamentSteps::loadStateChanged(state, oldState, printer ? printer->lastError() : OrraDevice::NoError));
}

void FilamentLoadWidget::printerError(OrraDevice::Error error) {
    if (!isVisible())
        return;
    apply(OrraFilamentSteps::loadError(error));
}

void FilamentLoadWidget::apply(const OrraFilamentSteps::Step& step) {
    using Page = OrraFilamentSteps::Page;
    // A step can ask the printer to start loading before the page changes.
    if (step.startLoad)
        device()->startFilamentLoad();
    switch (step.page) {
    case Page::Warning:
        ui->stack->setCurrentWidget(ui->warningPage);
        break;
    case Page::Heating:
        ui->stack->setCurrentWidget(ui->heatingPage);
        break;
    case Page::Extruding:
        ui->stack->setCurrentWidget(ui->loadingPage);
        break;
    case Page::Cleaning:
        ui->stack->setCurrentWidget(ui->cleaningPage);
        break;
    case Page::Failed:
        // An already-loaded printer gets its own text; every other failure gets the generic
        // heating or extrusion text.
        ui->failedLabel->setText(step.failure == OrraDevice::FilamentAlreadyLoaded
                                     ? tr("The filament is already loaded.\nUnload it first to load new filament.")
                                     : tr("The filament could not be loaded: the extruder did not heat up or no "
                                          "filament reached the nozzle in time.\nPlease check the filament and try "
                                          "again."));
        ui->stack->setCurrentWidget(ui->failedPage);
        break;
    case Page::Retracting:
    // Retracting is not a load page and Unchanged keeps the current page; both still reach
    // finishStep.
    case Page::Unchanged:
        break;
    }
    // Runs after the page switch: it may move the temperature bar and may end the assistant.
    finishStep(step);
}
