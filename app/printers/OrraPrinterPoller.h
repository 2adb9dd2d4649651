// Asks every attached printer for its status in turn, shown or not.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class OrraDeviceRegistry;

// Some firmware reports only when asked: without asking, a printer the window does not show would keep its
// list entry, its estimate and the end of its print at its last report for good. The asks are spread over
// the round, one printer at a time, so many printers never answer in one burst.
class OrraPrinterPoller : public QObject {
    Q_OBJECT
public:
    static constexpr int kRoundMs = 5000;

    explicit OrraPrinterPoller(OrraDeviceRegistry* registry, QObject* parent = nullptr);

    // Each printer is asked once per round.
    void setRoundMs(int ms);
    int roundMs() const { return m_roundMs; }

private:
    void pace();
    void askNext();

    QPointer<OrraDeviceRegistry> m_registry;
    QTimer m_timer;
    int m_roundMs = kRoundMs;
    int m_next = 0;
};
