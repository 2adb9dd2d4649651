// Carries upload progress from the library's progress call-back to the job sender on the GUI thread.
#pragma once

#include <QEvent>

class OrraJobProgressEvent : public QEvent {
public:
    explicit OrraJobProgressEvent(int progress);

    static QEvent::Type eventType();

    int progress() const { return progress_; }

private:
    int progress_;
};
