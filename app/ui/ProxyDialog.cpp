// Proxy credentials dialog: two fields whose edits are announced as property changes.
#include "ui/ProxyDialog.h"

#include "ui_ProxyDialog.h"

ProxyDialog::ProxyDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ProxyDialog) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::WindowModal);
    connect(ui->userEdit, &QLineEdit::textEdited, this, &ProxyDialog::userChanged);
    connect(ui->passwordEdit, &QLineEdit::textEdited, this, &ProxyDialog::passwordChanged);
}

ProxyDialog::~ProxyDialog() {
    delete ui;
}

QString ProxyDialog::user() const {
    return ui->userEdit->text();
}

QString ProxyDialog::password() const {
    return ui->passwordEdit->text();
}

void ProxyDialog::setUser(const QString& user) {
    // Equal text returns without emitting, so userChanged, the property's NOTIFY signal, reports
    // only real changes.
    if (ui->userEdit->text() == user)
        return;
    ui->userEdit->setText(user);
    // textEdited fires only for typing, never for setText, so this emit and the connection in the
    // constructor together announce each change once.
    emit userChanged(user);
}

void ProxyDialog::setPassword(const QString& password) {
    if (ui->passwordEdit->text() == password)
        return;
    ui->passwordEdit->setText(password);
    emit passwordChanged(password);
}
