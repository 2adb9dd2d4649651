// What keeps the PC from suspending while a printer needs it: locks taken and let go by ticket.
#pragma once

#include <QObject>
#include <QString>

// The real one is logind's (OrraLogindSleepLock). A lock may be refused, or come a moment after take():
// the work never waits for it, and held() says what is in force.
class OrraSleepLock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~OrraSleepLock() override;

    // Asks for a lock; why names the printer and the work. The ticket is for release().
    virtual int take(const QString& why) = 0;
    // Lets the ticket's lock go at once, or drops it on arrival when it has not come yet. Unknown
    // tickets are ignored.
    virtual void release(int ticket) = 0;
    // Whether any lock is in force now.
    virtual bool held() const = 0;

signals:
    // The first lock came, or the last went.
    void heldChanged(bool held);
};
