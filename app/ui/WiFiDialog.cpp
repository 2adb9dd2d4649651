// Wi-Fi credentials dialog for the printer's own network client.
#include "ui/WiFiDialog.h"

#include "ui_WiFiDialog.h"

WiFiDialog::WiFiDialog(QWidget* parent) : QDialog(parent), ui(new Ui::WiFiDialog) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::WindowModal);
    // textEdited comes only from typing, so the setters announce programmatic changes themselves
    // and nothing is announced twice.
    connect(ui->ssidEdit, &QLineEdit::textEdited, this, &WiFiDialog::ssidChanged);
    connect(ui->keyEdit, &QLineEdit::textEdited, this, &WiFiDialog::keyChanged);
}

WiFiDialog::~WiFiDialog() {
    delete ui;
}

QString WiFiDialog::ssid() const {
    return ui->ssidEdit->text();
}

QString WiFiDialog::key() const {
    return ui->keyEdit->text();
}

bool WiFiDialog::keyEnabled() const {
    return ui->keyEdit->isEnabled();
}

void WiFiDialog::setSsid(const QString& ssid) {
    // Equal text returns without emitting, as with setKey and setKeyEnabled.
    if (ui->ssidEdit->text() == ssid)
        return;
    ui->ssidEdit->setText(ssid);
    emit ssidChanged(ssid);
}

void WiFiDialog::setKey(const QString& key) {
    if (ui->keyEdit->text() == key)
        return;
    ui->keyEdit->setText(key);
    emit keyChanged(key);
}

void WiFiDialog::setKeyEnabled(bool enabled) {
    if (ui->keyEdit->isEnabled() == enabled)
        return;
    ui->keyEdit->setEnabled(enabled);
    // The show-password box follows the key field: with the key off there is nothing to reveal.
    ui->showPasswordCheck->setEnabled(enabled);
    emit keyEnabledChanged(enabled);
}

void WiFiDialog::on_showPasswordCheck_clicked(bool checked) {
    // Changes only how the key is shown; the text itself stays as typed.
    ui->keyEdit->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
}

void WiFiDialog::showEvent(QShowEvent* event) {
    // The base handling runs first, before the focus is moved.
    QDialog::showEvent(event);
    // The network was picked from a list: what is left to type is the key.
    if (!ui->ssidEdit->text().isEmpty() && ui->keyEdit->isEnabled())
        ui->keyEdit->setFocus();
}
