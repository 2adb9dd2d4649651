// Decides what the desktop notices say about the printers: which event, how urgent, which category, which
// actions, and whether the owner hears of it on the desktop, in the tray or only in the window.
#pragma once

#include "printers/OrraPrintRecord.h"
#include "shell/OrraNotice.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <optional>

class OrraNoticeDecision {
    Q_DECLARE_TR_FUNCTIONS(OrraNoticeDecision)
public:
    enum Route {
        WindowOnly, // the window's own line (or box) says it, nothing on the desktop
        Desktop,    // a desktop notice
        Tray,       // the notification-area icon's message
    };

    struct Situation {
        bool noticesOn = true;
        // The owner is looking at the window: it says it there, a desktop notice would only repeat it.
        bool windowActive = false;
        // Shown on screen, neither hidden nor minimised.
        bool windowShown = false;
        // A notification server owns its name on the session bus.
        bool serverPresent = true;
    };
    static Route route(const Situation& situation);

    // title: the record's own, or one that also names the printer when several are attached.
    // nextJobWaits: the printer's queue holds a job that starts once the owner says the plate is clear.
    static OrraNotice printEnded(const OrraPrintRecord& record, const QString& title, bool nextJobWaits = false);
    // The print is held until the owner loads filament.
    static OrraNotice filamentRanOut(const OrraPrintRecord& record, const QString& title);
    static OrraNotice buildPlateMissing(const QString& cpuId, const QString& printerName);
    static OrraNotice uploadFailed(const QString& cpuId, const QString& printerName, const QString& path,
                                   const QString& reason);
    static OrraNotice firmwareEnded(bool installed, const QString& cpuId, const QString& printerName);

    // The server's action list, key then label: empty unless its capabilities offer actions.
    static QStringList serverActions(const OrraNotice& notice, const QStringList& capabilities);
    // The action a server's key stands for; a click on the notice itself ("default") shows the printer.
    static std::optional<OrraNotice::Action> actionOf(const QString& key);
    static QString keyOf(OrraNotice::Action action);
    static QString labelOf(OrraNotice::Action action);
};
