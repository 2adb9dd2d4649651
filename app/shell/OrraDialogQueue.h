// Holds back answers that would open a window of their own while one of the window's dialogs is open.
#pragma once

#include <QList>
#include <QObject>

#include <functional>

// A firmware offer popping up over the Wi-Fi password dialog would steal its focus and nest one modal
// loop in another; so the window counts its open dialogs and hands such answers to later().
class OrraDialogQueue : public QObject {
    Q_OBJECT
public:
    explicit OrraDialogQueue(QObject* parent = nullptr);

    bool dialogOpen() const;

    // Around every dialog the window runs. What was held back runs once the last one has closed, from the
    // event loop: the caller first acts on the dialog it ran (joins the network the owner just confirmed,
    // hands over the proxy password), and an offer taken up meanwhile cannot get in between.
    void opened();
    void closed();

    // Runs action now when no dialog is open, else once the last one closes. Returns true when it ran.
    bool runOrHold(const std::function<void()>& action);

private:
    void runHeld();

    int m_open = 0;
    bool m_replayPending = false;
    QList<std::function<void()>> m_held;
};
