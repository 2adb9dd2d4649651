// One thing the program tells the owner on the desktop: what happened to which printer, how urgent it is
// and what the owner can do about it from the notice.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

struct OrraNotice {
    enum Event {
        PrintFinished,
        PrintFailed,
        PrintOutOfFilament,
        PrintCancelled,
        PrinterUnplugged,
        NeedsFilament,
        NeedsBuildPlate,
        UploadFailed,
        FirmwareInstalled,
        FirmwareFailed,
    };
    // The values of the desktop's "urgency" hint.
    enum Urgency { Low = 0, Normal = 1, Critical = 2 };
    enum Action { Show, PrintAgain, Resume, PlateClear };

    Event event = PrintFinished;
    // Notices of one key replace each other: one per printer (its CPU id, else its model).
    QString key;
    QString cpuId;
    // The file Print Again sends; empty when the notice offers no Print Again.
    QString file;
    QString title;
    QString body;
    Urgency urgency = Normal;
    QString category;
    QList<Action> actions;
};

Q_DECLARE_METATYPE(OrraNotice)
Q_DECLARE_METATYPE(OrraNotice::Action)
