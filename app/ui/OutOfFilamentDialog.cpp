// Out-of-filament dialog: the unload and load assistants in turn, led by the printer's pause states.
#include "ui/OutOfFilamentDialog.h"

#include "ui_OutOfFilamentDialog.h"

// Both assistants share the one printer, and the dialog stays modal to its parent window only,
// opening on the introduction page whatever the form last showed.
OutOfFilamentDialog::OutOfFilamentDialog(QSharedPointer<OrraDevice> device, const QUrl& brokenFilamentPage,
                                         QWidget* parent)
    : QDialog(parent), ui(new Ui::OutOfFilamentDialog), m_device(std::move(device)) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::WindowModal);
    ui->mainStack->setCurrentWidget(ui->introPage);
    // The owner has just been told why the print stopped; the broken-filament warning would only repeat it.
    ui->loadWidget->setSkipBreakWarning(true);
    ui->loadWidget->setBrokenFilamentPage(brokenFilamentPage);
    ui->unloadWidget->setDevice(m_device);
    ui->loadWidget->setDevice(m_device);

    // An assistant that is not shown has nothing to say: its printer may be busy with the other one.
    connect(ui->unloadWidget, &FilamentUnloadWidget::completed, this, [this] {
        if (ui->unloadWidget->isVisible())
            apply(OrraOutOfFilamentSteps::unloadEnded(true));
    });
    connect(ui->unloadWidget, &FilamentUnloadWidget::interrupted, this, [this] {
        if (ui->unloadWidget->isVisible())
            apply(OrraOutOfFilamentSteps::unloadEnded(false));
    });
    connect(ui->loadWidget, &FilamentLoadWidget::completed, this, [this] {
        if (ui->loadWidget->isVisible())
            apply(OrraOutOfFilamentSteps::loadEnded(true));
    });
    connect(ui->loadWidget, &FilamentLoadWidget::interrupted, this, [this] {
        if (ui->loadWidget->isVisible())
            apply(OrraOutOfFilamentSteps::loadEnded(false));
    });
    // With no printer, nothing reports its pause states, so the pages move only on the owner's
    // buttons and the assistants' signals.
    if (m_device)
        connect(m_device.data(), &OrraDevice::stateChanged, this,
                [this](OrraDevice::State state) { printerStateChanged(state); });
}

OutOfFilamentDialog::~OutOfFilamentDialog() {
    delete ui;
}

// The current page goes along so the step rule can tell whether a state is news or only repeats
// where the owner already is.
void OutOfFilamentDialog::printerStateChanged(OrraDevice::State state) {
    apply(OrraOutOfFilamentSteps::printerState(state, currentPage()));
}

// The page is switched before the assistant starts, so its completed or interrupted signals pass
// the visibility check in the constructor's handlers instead of being dropped.
void OutOfFilamentDialog::on_unloadButton_clicked() {
    ui->mainStack->setCurrentWidget(ui->unloadPage);
    ui->unloadWidget->start();
}

void OutOfFilamentDialog::on_loadButton_clicked() {
    ui->mainStack->setCurrentWidget(ui->loadPage);
    ui->loadWidget->start();
}

// Any widget not listed here, such as a page added to the form later, is taken as the
// introduction.
OrraOutOfFilamentSteps::Page OutOfFilamentDialog::currentPage() const {
    using Page = OrraOutOfFilamentSteps::Page;
    const QWidget* page = ui->mainStack->currentWidget();
    if (page == ui->unloadPage)
        return Page::Unload;
    if (page == ui->loadNewPage)
        return Page::LoadNew;
    if (page == ui->loadPage)
        return Page::Load;
    if (page == ui->successPage)
        return Page::Success;
    return Page::Introduction;
}

// Stay keeps the page, Close ends the dialog as accepted, and Show moves to the page the step
// names.
void OutOfFilamentDialog::apply(const OrraOutOfFilamentSteps::Step& step) {
    using Page = OrraOutOfFilamentSteps::Page;
    switch (step.next) {
    case OrraOutOfFilamentSteps::Next::Stay:
        return;
    case OrraOutOfFilamentSteps::Next::Close:
        accept();
        return;
    case OrraOutOfFilamentSteps::Next::Show:
        break;
    }
    // The array is indexed by the Page value, so its order must follow the enum: Page::Load, for
    // example, picks index 3, which is loadPage; the assertion checks only that Success is the
    // fifth.
    QWidget* const pages[] = {ui->introPage, ui->unloadPage, ui->loadNewPage, ui->loadPage, ui->successPage};
    static_assert(int(Page::Success) == 4, "one form page per step page");
    ui->mainStack->setCurrentWidget(pages[int(step.page)]);
}
