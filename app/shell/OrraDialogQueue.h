// Holds back answers that would open a window of their own while one of the window's dialogs is open.
#pragma once

#include <QList>

#include <functional>

// A firmware offer popping up over the Wi-Fi password dialog would steal its focus and nest one modal
// loop in another; so the window counts its open dialogs and hands such answers to later().
class OrraDialogQueue {
public:
    bool dialogOpen() const;

    // Around every dialog the window runs; closing the last one runs what was held back, in order.
    void opened();
    void closed();

    // Runs action now when no dialog is open, else once the last one closes. Returns true when it ran.
    bool runOrHold(const std::function<void()>& action);

private:
    int m_open = 0;
    QList<std::function<void()>> m_held;
};
