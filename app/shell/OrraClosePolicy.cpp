#include "shell/OrraClosePolicy.h"

OrraClosePolicy::Action OrraClosePolicy::onClose(bool bridging, bool quitConfirmed) {
    return bridging && !quitConfirmed ? Ask : Close;
}

OrraClosePolicy::KeepRunning OrraClosePolicy::afterAnswer(bool keepRunning, bool trayAvailable) {
    if (!keepRunning)
        return Quit;
    return trayAvailable ? Hide : Minimise;
}
