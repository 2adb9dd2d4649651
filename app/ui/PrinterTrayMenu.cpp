// The tray icon's menu: one line per printer, kept in place while statuses stream in.
#include "ui/PrinterTrayMenu.h"

PrinterTrayMenu::PrinterTrayMenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("trayMenu"));
    m_separator = addSeparator();
    m_show = addAction(tr("Show Window"), this, &PrinterTrayMenu::showRequested);
    m_show->setObjectName(QStringLiteral("trayShowAction"));
    m_quit = addAction(tr("Quit"), this, &PrinterTrayMenu::quitRequested);
    m_quit->setObjectName(QStringLiteral("trayQuitAction"));
}

void PrinterTrayMenu::setEntries(const QVector<OrraPrinterNaming::Entry>& entries) {
    while (m_printers.size() > entries.size())
        delete m_printers.takeLast();
    // Picking a printer here means anything only when there is more than one to pick from.
    const bool choosable = entries.size() > 1;
    for (int i = 0; i < entries.size(); ++i) {
        const OrraPrinterNaming::Entry& entry = entries.at(i);
        if (i == m_printers.size()) {
            auto* action = new QAction(this);
            action->setCheckable(true);
            insertAction(m_separator, action);
            connect(action, &QAction::triggered, this, [this, action] {
                emit chosen(uint8_t(action->data().toInt()));
                emit showRequested();
            });
            m_printers.append(action);
        }
        QAction* action = m_printers.at(i);
        action->setObjectName(QStringLiteral("trayPrinter%1").arg(entry.port));
        action->setText(entry.text());
        action->setData(int(entry.port));
        action->setChecked(entry.chosen && choosable);
        action->setEnabled(choosable);
    }
    m_separator->setVisible(!entries.isEmpty());
}
