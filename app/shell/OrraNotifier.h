// Where the program hands its desktop notices, and how it hears what the owner did with one.
#pragma once

#include "shell/OrraNotice.h"

#include <QObject>

// The window wires events to notify() and actions back to the printers; what a notice says is decided
// before it gets here (OrraNoticeDecision).
class OrraNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~OrraNotifier() override;

    // Shows notice, replacing the one shown last for its key; undelivered() when nothing can show it.
    virtual void notify(const OrraNotice& notice) = 0;

signals:
    // The owner chose action on notice.
    void actionInvoked(const OrraNotice& notice, OrraNotice::Action action);
    // No notification server took the notice.
    void undelivered(const OrraNotice& notice);
};
