// The program's attached printers as the print host sees them: a locked snapshot for its threads, and
// prints and job actions carried over to the GUI thread.
#pragma once

#include <HostPrinters.h>

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class HostSpool;
class OrraDevice;
class OrraDeviceRegistry;
class OrraPrintFlow;
class OrraPrintQueue;
class OrraPrintTimeEstimator;
class OrraPrintWatch;

// Lives on the GUI thread. The host's threads read printers() from a snapshot that the GUI thread keeps
// fresh from the devices' signals, so they never touch a device. start_print() and job_action() are posted
// to the GUI thread and waited for with a timeout; the GUI thread never waits for a host thread.
//
// A print for an idle printer goes through the print flow like every other print, with nobody at the screen
// to answer its questions; a printer that is busy gets the file added to its queue, and an unattached or
// offline printer refuses it. When a print ends, the printer reads Finishing (or Cancelling after a cancel)
// for a few seconds, so that clients polling the job see it end.
class OrraHostPrinters : public QObject, public HostPrinters {
    Q_OBJECT
public:
    // How long an ended print shows Finishing or Cancelling.
    static constexpr int kEndShownMs = 5000;
    // How long a host thread waits for the GUI thread to take a print or an action.
    static constexpr int kAnswerMs = 10000;

    // The registry, queue and watch must outlive this object; the queue and the watch may be null (a busy
    // printer then refuses).
    OrraHostPrinters(OrraDeviceRegistry* registry, OrraPrintQueue* queue, OrraPrintWatch* watch,
                     QObject* parent = nullptr);
    ~OrraHostPrinters() override;

    // How long a host thread waits for the GUI thread to begin its print or action; kAnswerMs unless set.
    void setAnswerTime(int ms) { m_answerMs = ms; }
    // The host's spool folder, so that a job it sent is known by its stored path.
    void setSpoolFolder(const QString& root);
    // Answers every host thread still waiting (refused) and takes no more until reopen(); called before
    // the host stops.
    void close();
    void reopen();

    // HostPrinters, called on the host's threads.
    std::vector<HostPrinterInfo> printers() override;
    HostOutcome start_print(const std::string& id, const std::string& file, const std::string& name) override;
    HostOutcome job_action(const std::string& id, HostJobAction action) override;

    // The CPU ids of the attached printers, in port order (for the window's address list).
    QStringList cpuIds() const;

signals:
    // The attached printers changed (one came, one went, a CPU id became known).
    void printersChanged();

private:
    struct Pending;
    struct HostJob {
        QString file;  // absolute path in the spool folder
        QString name;
    };

    HostOutcome onGuiThread(const std::function<HostOutcome()>& work);
    HostOutcome startOnGui(const QString& id, const QString& file, const QString& name);
    HostOutcome actionOnGui(const QString& id, HostJobAction action);
    QSharedPointer<OrraDevice> deviceOf(const QString& cpuId) const;
    void devicesChanged();
    void follow(const QSharedPointer<OrraDevice>& device);
    void stateChanged(OrraDevice* device, int state, int oldState);
    void refresh();
    HostPrinterInfo infoOf(const OrraDevice* device) const;

    QPointer<OrraDeviceRegistry> m_registry;
    QPointer<OrraPrintQueue> m_queue;
    QPointer<OrraPrintWatch> m_watch;
    std::unique_ptr<HostSpool> m_spool;
    QHash<OrraDevice*, QMetaObject::Connection> m_followed;
    QHash<QString, std::shared_ptr<OrraPrintTimeEstimator>> m_estimators;  // by CPU id
    QHash<QString, QPointer<OrraPrintFlow>> m_flows;                        // uploads under way, by CPU id
    QHash<QString, HostJob> m_jobs;            // the job each printer took from the host, by CPU id
    QHash<QString, bool> m_cancelAsked;        // a cancel was asked for the print under way
    QHash<QString, qint64> m_endShownUntil;    // ms since m_clock's start, by CPU id
    QHash<QString, bool> m_endWasCancel;
    QElapsedTimer m_clock;
    QTimer m_endTimer;
    QStringList m_ids;

    mutable std::mutex m_mutex;  // guards what follows
    std::vector<HostPrinterInfo> m_snapshot;
    std::vector<std::shared_ptr<Pending>> m_pending;
    bool m_closed = false;
    std::atomic<int> m_answerMs{kAnswerMs};
};
