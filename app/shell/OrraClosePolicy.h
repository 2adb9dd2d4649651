// What closing the main window does: close, or ask whether to keep running and then hide, minimise or quit.
#pragma once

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
    };

    // Bridging keeps the program alive after the window closes; once quitting was confirmed, no second question.
    static Action onClose(bool bridging, bool quitConfirmed);
    // A hidden window without a notification-area icon could never be brought back.
    static KeepRunning afterAnswer(bool keepRunning, bool trayAvailable);
};
