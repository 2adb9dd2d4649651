// The tray icon's menu: the attached printers with their states, and a way back to the window.
#pragma once

#include "printers/OrraPrinterNaming.h"

#include <QMenu>
#include <QVector>

#include <cstdint>

// Thin: the entries come from OrraPrinterNaming, which one is chosen from OrraPrinterChoice.
class PrinterTrayMenu : public QMenu {
    Q_OBJECT
public:
    explicit PrinterTrayMenu(QWidget* parent = nullptr);

    void setEntries(const QVector<OrraPrinterNaming::Entry>& entries);

signals:
    void chosen(uint8_t port);
    void showRequested();
    // The way out once the window was left for the tray while a printer prints; it asks as closing does.
    void quitRequested();

private:
    QAction* m_show;
    QAction* m_quit;
    QAction* m_separator;
    QVector<QAction*> m_printers;
};
