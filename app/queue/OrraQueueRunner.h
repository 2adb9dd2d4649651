// Starts each attached printer's next queued job through the print flow when the queue's rule allows, and
// marks jobs by how their prints end.
#pragma once

#include "queue/OrraQueueGate.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

class OrraDevice;
class OrraDeviceRegistry;
class OrraPrintFlow;
class OrraPrintQueue;
class OrraPrintRecord;
class OrraPrintWatch;
class OrraQueueJob;

// Nobody sits at the screen when a queued job starts: a question the print flow would ask gets its cautious
// answer, No, and the job fails with what the flow said. A printer's own reports keep the queue's plate marks:
// any print it takes puts something on the plate, and an idle printer's plate taken out and put back clears
// it. A job whose end this program did not see (a restart mid-print, a printer that lost power) counts as
// failed, so the owner looks before that printer goes on.
class OrraQueueRunner : public QObject {
    Q_OBJECT
public:
    // The queue, registry and watch must outlive the runner; the watch is the one the program's other prints
    // go through, so that every end is seen once.
    OrraQueueRunner(OrraPrintQueue* queue, OrraDeviceRegistry* registry, OrraPrintWatch* watch,
                    QObject* parent = nullptr);
    ~OrraQueueRunner() override;

    // Why the printer's next job waits, or Start while it is being sent.
    OrraQueueGate::Decision decision(const QString& cpuId) const;
    // The panel's line: "Next: bracket.gcode — waiting for a clear plate"; empty with nothing queued for it.
    QString nextLine(const QString& cpuId) const;

public slots:
    // Looks at every printer again; changes of the queue and of the printers call it by themselves.
    void check();

signals:
    void jobStarted(qint64 id, const QString& cpuId);
    // finished: the print ended well; otherwise failed, cancelled or never sent, and text says why when the
    // print flow said something.
    void jobEnded(qint64 id, bool finished, const QString& text);
    // The runner looked at the printers again: decision() and nextLine() may read differently now.
    void decisionsChanged();

private:
    void devicesChanged();
    void watch(OrraDevice* device);
    void observe(OrraDevice* device);
    void printEnded(const OrraPrintRecord& record);
    void start(const QSharedPointer<OrraDevice>& device, const OrraQueueJob& job);
    void endUnseen(const QString& cpuId);
    void checkSoon();
    OrraQueueGate::Printer factsOf(const OrraDevice* device) const;
    QSharedPointer<OrraDevice> deviceOf(const QString& cpuId) const;

    QPointer<OrraPrintQueue> m_queue;
    QPointer<OrraDeviceRegistry> m_registry;
    QPointer<OrraPrintWatch> m_watch;
    // Uploads under way, by CPU id.
    QHash<QString, QPointer<OrraPrintFlow>> m_flows;
    // Whether each watched printer held a job at its last report.
    QHash<OrraDevice*, bool> m_holding;
    // Printers seen holding the queue's job they print: from then on, idle without an end means it was lost.
    QSet<QString> m_seenHolding;
    QElapsedTimer m_sinceStart;
    QTimer m_staggerTimer;
    bool m_checkQueued = false;
};
