// Asks for the name under which the printer is linked to the owner's store account.
#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class RegisterPrinterDialog;
}

class RegisterPrinterDialog : public QDialog {
    Q_OBJECT
public:
    explicit RegisterPrinterDialog(QWidget* parent = nullptr);
    ~RegisterPrinterDialog() override;

    QString printerName() const;

public slots:
    // Closes only with a name.
    void accept() override;

private:
    Ui::RegisterPrinterDialog* ui;
};
