// The header's printer list: entries in, the owner's pick out.
#include "ui/PrinterList.h"

#include "ui_PrinterList.h"

#include "shell/OrraPlainText.h"

#include <QIcon>
#include <QPixmap>
#include <QSignalBlocker>

PrinterList::PrinterList(QWidget* parent) : QFrame(parent), ui(new Ui::PrinterList) {
    ui->setupUi(this);
    // Long names are cut in the closed box, never the header; the open list shows them whole.
    ui->printerListCombo->setMinimumContentsLength(24);
    hide();
}

PrinterList::~PrinterList() = default;

void PrinterList::setEntries(const QVector<OrraPrinterNaming::Entry>& entries, bool shown) {
    QComboBox* combo = ui->printerListCombo;
    // Rewriting the texts in place keeps an open list where it is while statuses stream in.
    const QSignalBlocker quiet(combo);
    while (combo->count() > entries.size())
        combo->removeItem(combo->count() - 1);
    int current = -1;
    for (int i = 0; i < entries.size(); ++i) {
        const OrraPrinterNaming::Entry& entry = entries.at(i);
        if (i < combo->count()) {
            combo->setItemText(i, entry.text());
            combo->setItemData(i, int(entry.port));
        } else {
            combo->addItem(entry.text(), int(entry.port));
        }
        combo->setItemData(i, OrraPlainText::toolTip(entry.text()), Qt::ToolTipRole);
        // The picture of the part the printer is making, so the owner finds the printer by its job.
        combo->setItemIcon(i, entry.picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(entry.picture)));
        if (entry.chosen)
            current = i;
    }
    combo->setCurrentIndex(current);
    setVisible(shown);
}

void PrinterList::on_printerListCombo_activated(int index) {
    if (index < 0)
        return;
    emit chosen(uint8_t(ui->printerListCombo->itemData(index).toInt()));
}
