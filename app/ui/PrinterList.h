// The header's printer list: every attached printer with its state, and the owner's choice among them.
#pragma once

#include "printers/OrraPrinterNaming.h"

#include <QFrame>
#include <QVector>

#include <cstdint>
#include <memory>

namespace Ui {
class PrinterList;
}

// Thin: OrraPrinterNaming words each entry and OrraPrinterChoice says which one is chosen; the list shows
// them and passes the owner's pick on.
class PrinterList : public QFrame {
    Q_OBJECT
public:
    explicit PrinterList(QWidget* parent = nullptr);
    ~PrinterList() override;

    // Shown only when there is something to choose between.
    void setEntries(const QVector<OrraPrinterNaming::Entry>& entries, bool shown);

signals:
    void chosen(uint8_t port);

private slots:
    void on_printerListCombo_activated(int index);

private:
    std::unique_ptr<Ui::PrinterList> ui;
};
