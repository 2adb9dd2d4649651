// The print host's settings: switch and options to the host, addresses and key to the clipboard.
#include "ui/PrintHostWidget.h"

#include "ui_PrintHostWidget.h"

#include "host/OrraHostPrinters.h"
#include "host/OrraPrintHost.h"
#include "shell/OrraMessageBox.h"
#include "shell/OrraSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

// The key buttons only act once setHost has given the widget a host; until then they do nothing.
PrintHostWidget::PrintHostWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::PrintHostWidget>()) {
    ui->setupUi(this);
    // This copies the text the label shows, which showKey leaves empty while the host is not
    // running.
    connect(ui->hostCopyKeyButton, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(ui->hostKeyValue->text()); });
    // The host makes a new owner key, and the label is refreshed at once so the owner copies the
    // new one.
    connect(ui->hostNewKeyButton, &QPushButton::clicked, this, [this] {
        if (!m_host)
            return;
        m_host->newOwnerKey();
        showKey();
    });
}

PrintHostWidget::~PrintHostWidget() = default;

void PrintHostWidget::setHost(OrraPrintHost* host, OrraHostPrinters* printers, OrraSettings* settings) {
    m_host = host;
    m_printers = printers;
    m_settings = settings;
    // The controls take their saved values before the handlers below are connected, so filling
    // them in does not write the settings back or restart the host.
    ui->hostEnabledCheck->setChecked(settings->printHostEnabled());
    ui->hostOpenToNetworkCheck->setChecked(settings->printHostOpenToNetwork());
    ui->hostPortSpin->setValue(settings->printHostPort());
    connect(ui->hostEnabledCheck, &QCheckBox::toggled, this, [this](bool on) {
        m_settings->setPrintHostEnabled(on);
        apply();
    });
    connect(ui->hostOpenToNetworkCheck, &QCheckBox::toggled, this, [this](bool open) {
        m_settings->setPrintHostOpenToNetwork(open);
        apply();
    });
    // editingFinished also comes when the spin box merely loses focus; the equality check keeps
    // that from restarting the host on the same port.
    connect(ui->hostPortSpin, &QSpinBox::editingFinished, this, [this] {
        if (ui->hostPortSpin->value() == m_settings->printHostPort())
            return;
        m_settings->setPrintHostPort(ui->hostPortSpin->value());
        apply();
    });
    connect(printers, &OrraHostPrinters::printersChanged, this, &PrintHostWidget::showAddresses);
    connect(host, &OrraPrintHost::keyRequested, this, &PrintHostWidget::askAboutKey);
    // The host is started or stopped to match the saved settings as soon as it is set.
    apply();
}

// Starting uses the saved port narrowed to quint16, such as 8080, and whether to listen beyond
// this computer.
void PrintHostWidget::apply() {
    if (!m_host)
        return;
    const bool on = m_settings->printHostEnabled();
    if (on)
        m_host->start(quint16(m_settings->printHostPort()), m_settings->printHostOpenToNetwork());
    else
        m_host->stop();
    // The network and port options can be changed only while the host is switched on.
    ui->hostOpenToNetworkCheck->setEnabled(on);
    ui->hostPortSpin->setEnabled(on);
    // The status line takes the first case that holds: switched off, failed to start (the host's
    // own error text), open to the network, then local only.
    if (!on)
        ui->hostStatusLabel->setText(tr("Slicers and apps cannot send prints."));
    else if (!m_host->isRunning())
        ui->hostStatusLabel->setText(m_host->errorText());
    else if (m_settings->printHostOpenToNetwork())
        ui->hostStatusLabel->setText(tr("Other computers on the network can send prints with the API key. "
                                        "Give a slicer the printer's address with this computer's name "
                                        "instead of 127.0.0.1."));
    else
        ui->hostStatusLabel->setText(tr("Give a slicer the printer's address and the API key."));
    showKey();
    showAddresses();
}

// The key and both key buttons show only while the host runs; otherwise the label is emptied.
void PrintHostWidget::showKey() {
    const bool running = m_host && m_host->isRunning();
    ui->hostKeyValue->setText(running ? m_host->ownerKey() : QString());
    ui->hostCopyKeyButton->setEnabled(running);
    ui->hostNewKeyButton->setEnabled(running);
}

// The list is emptied each time, deleting both the row widgets and their layout items, then built
// again; with the host off or no printers object it stays empty.
void PrintHostWidget::showAddresses() {
    QLayout* layout = ui->hostAddressList->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* row = item->widget())
            delete row;
        delete item;
    }
    if (!m_host || !m_host->isRunning() || !m_printers)
        return;
    const QStringList ids = m_printers->cpuIds();
    // With no printer attached, a single hint takes the place of the rows.
    if (ids.isEmpty()) {
        auto* none = new QLabel(tr("Attach a printer to see its address."), ui->hostAddressList);
        none->setObjectName(QStringLiteral("hostNoPrinterLabel"));
        layout->addWidget(none);
        return;
    }
    // One row per CPU id: a selectable address and a Copy button. The lambda captures the address
    // by value, so each button copies the address it was built with until the list is rebuilt on
    // printersChanged or apply.
    for (const QString& id : ids) {
        auto* row = new QWidget(ui->hostAddressList);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        const QString address = m_host->printerAddress(id);
        auto* label = new QLabel(address, row);
        label->setObjectName(QStringLiteral("hostAddressLabel"));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* copy = new QPushButton(tr("Copy Address"), row);
        copy->setObjectName(QStringLiteral("hostCopyButton"));
        copy->setProperty("btnColor", QStringLiteral("black"));
        copy->setAccessibleName(tr("Copy the address of printer %1").arg(id));
        connect(copy, &QPushButton::clicked, this, [address] { QApplication::clipboard()->setText(address); });
        rowLayout->addWidget(label, 1);
        rowLayout->addWidget(copy);
        layout->addWidget(row);
        row->show();  // shown with the page now, not on a later turn of the event loop
    }
}

// The token ties the answer to the host's request. An empty app name becomes "An app", any other
// is put in quotes, and the question defaults to No, so allowing the app takes an explicit Yes.
void PrintHostWidget::askAboutKey(const QString& token, const QString& app) {
    if (!m_host)
        return;
    const QString name = app.isEmpty() ? tr("An app") : QStringLiteral("“%1”").arg(app);
    const QMessageBox::StandardButton answer = OrraMessageBox::question(
        this, tr("Allow This App?"),
        tr("%1 asks for a key to send prints to your printers. Allow it only if you started it.").arg(name),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    m_host->decide(token, answer == QMessageBox::Yes);
}
