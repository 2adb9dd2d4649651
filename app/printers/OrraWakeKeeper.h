// Decides when the PC must stay awake for a printer: while a job uploads, firmware flashes, the store's
// bridge relays a print, and (the owner's choice) while a printer holds a job.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

class OrraBridgeManager;
class OrraDevice;
class OrraDeviceRegistry;
class OrraFirmwareInstall;
class OrraPrintFlow;
class OrraSleepLock;

// A suspend cuts an upload, can leave a printer half-flashed in update mode and drops the store's bridge.
// Each piece of work gets a lock of its own, taken when the work starts and let go the moment it ends,
// fails, is cancelled or its printer goes; the work never waits for the lock. Lives on the GUI thread.
class OrraWakeKeeper : public QObject {
    Q_OBJECT
public:
    // The lock must outlive the keeper.
    explicit OrraWakeKeeper(OrraSleepLock* lock, QObject* parent = nullptr);
    // Lets every lock go.
    ~OrraWakeKeeper() override;

    // Whether a printer holding a job keeps the PC awake by itself; on until the owner says otherwise.
    void setWhilePrinting(bool on);
    bool whilePrinting() const { return m_whilePrinting; }

    // The upload of the flow, from its start to its outcome.
    void followPrintFlow(OrraPrintFlow* flow);
    // The flash of the installation, from the image at hand to its outcome.
    void followFirmwareInstall(OrraFirmwareInstall* install);
    // The registry's printers, for their jobs; they stop counting when they leave it.
    void followRegistry(OrraDeviceRegistry* registry);
    // The bridges, for the prints they relay from the store to the registry's printers.
    void followBridges(OrraBridgeManager* bridges);

    // The work that keeps the PC awake now, in words, as the lock names it.
    QStringList works() const;
    // Whether a lock is in force (the lock may be refused, or still on its way).
    bool keepingAwake() const;

signals:
    void keepingAwakeChanged(bool awake);

private:
    struct Work {
        int ticket = 0;
        QString why;
    };

    void want(const QString& key, const QString& why);
    void drop(const QString& key);
    void printersChanged(const QVector<uint8_t>& ports);
    void reviewPrinter(uint8_t port);
    void reviewPrinters();

    OrraSleepLock* m_lock;
    QMap<QString, Work> m_works;
    QPointer<OrraDeviceRegistry> m_registry;
    QPointer<OrraBridgeManager> m_bridges;
    QMap<uint8_t, QSharedPointer<OrraDevice>> m_printers;
    bool m_whilePrinting = true;
};
