// Counting open dialogs and running held-back answers once they have closed.
#include "shell/OrraDialogQueue.h"

OrraDialogQueue::OrraDialogQueue(QObject* parent) : QObject(parent) {}

bool OrraDialogQueue::dialogOpen() const {
    return m_open > 0;
}

void OrraDialogQueue::opened() {
    ++m_open;
}

void OrraDialogQueue::closed() {
    if (m_open > 0)
        --m_open;
    if (m_open > 0 || m_held.isEmpty() || m_replayPending)
        return;
    m_replayPending = true;
    QMetaObject::invokeMethod(this, &OrraDialogQueue::runHeld, Qt::QueuedConnection);
}

void OrraDialogQueue::runHeld() {
    m_replayPending = false;
    // An action may open a dialog of its own; what is still held then waits for that one too.
    while (m_open == 0 && !m_held.isEmpty())
        m_held.takeFirst()();
}

bool OrraDialogQueue::runOrHold(const std::function<void()>& action) {
    if (m_open > 0) {
        m_held.append(action);
        return false;
    }
    action();
    return true;
}
