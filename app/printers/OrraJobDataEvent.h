// Carries a job-channel object from the library's thread to the printer's device while it is bridged.
#pragma once

#include <QByteArray>
#include <QEvent>

class OrraJobDataEvent : public QEvent {
public:
    explicit OrraJobDataEvent(QByteArray data);

    static QEvent::Type eventType();

    QByteArray data() const { return data_; }

private:
    QByteArray data_;
};
