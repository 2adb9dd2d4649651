// What closing the main window does: close, or ask first (about work quitting would break off, a print nobody
// would be told the end of, or the store connection) and then hide, minimise, stay or quit.
#pragma once

#include "printers/OrraDevice.h"

#include <QList>
#include <QString>

class OrraClosePolicy {
public:
    enum Action {
        Close, // the window closes; without bridging that ends the program
        Ask,   // ask whether to keep running in the background
    };
    enum KeepRunning {
        Hide,     // the notification-area icon brings the window back
        Minimise, // no notification area: the task bar is the only way back
        Quit,
        Stay, // the window stays open, nothing broken off
    };

    // Bridging keeps the program alive after the window closes; once quitting was confirmed, no second question.
    static Action onClose(bool bridging, bool quitConfirmed);
    // A hidden window without a notification-area icon could never be brought back.
    static KeepRunning afterAnswer(bool keepRunning, bool trayAvailable);

    // What an attached printer is doing that the program's end would touch.
    enum Work {
        Uploading, // a file is on its way to the printer: quitting breaks the upload off
        Flashing,  // new firmware is being written: quitting breaks the update off
        Printing,  // the printer goes on alone, but nobody would be told when the print ends
    };
    struct Activity {
        QString printer; // what the window calls the printer
        Work work = Printing;
        QString file; // the file's name, where the work has one
    };
    struct Situation {
        bool bridging = false;
        bool quitConfirmed = false;
        bool trayAvailable = false;
        QList<Activity> activities;
    };
    enum Question {
        NoQuestion,   // close at once
        BreakOffWork, // Yes quits and breaks the work off; No, the default, keeps the window open
        KeepWatching, // Yes keeps running in the background so that the print's end is still noticed; No quits
        KeepBridging, // Yes keeps running in the background for the store connection; No quits
    };
    struct Decision {
        Question question = NoQuestion;
        QString text;
        bool noByDefault = false;
    };
    // The printer works through a print, which goes on without us but whose end nobody would be told of.
    static bool printing(OrraDevice::State state);

    // Work quitting would break off comes first; then prints under way, then the store connection.
    static Decision onClose(const Situation& situation);
    static KeepRunning afterAnswer(Question question, bool yes, bool trayAvailable);
};
