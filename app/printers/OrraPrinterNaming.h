// What the window calls each attached printer and how it words its state, in the printer list, the tray
// icon and the windows that work on one printer.
#pragma once

#include "printers/OrraPrinterPanelModel.h"

#include <QCoreApplication>
#include <QImage>
#include <QString>
#include <QVector>

#include <cstdint>

class OrraPrinterNaming {
    Q_DECLARE_TR_FUNCTIONS(OrraPrinterNaming)
public:
    struct Entry {
        // 255: no printer, as the printer choice says it.
        uint8_t port = 255;
        QString name;
        QString state;
        // "40%" while the printer holds a job; empty otherwise.
        QString progress;
        // "25 min left" while a print has an estimate; empty otherwise.
        QString left;
        bool chosen = false;
        // The part's picture of the job the printer holds, when this program sent it; null otherwise.
        QImage picture;
        // The entry on one line, as the list and the tray menu show it.
        QString text() const;
    };

    // The panel's name for the printer, its state in words and its progress.
    static Entry entry(const OrraPrinterPanelModel::Facts& facts);
    // The printers at a glance for the tray icon's tool tip; empty with none attached.
    static QString summary(const QVector<Entry>& entries);
    // A window that works on one printer names it in its title while there are others it could be confused
    // with.
    static QString dialogTitle(const QString& title, const QString& printerName, int attached);
    // Said by such a window when its printer goes away.
    static QString goneText(const QString& printerName);
};
