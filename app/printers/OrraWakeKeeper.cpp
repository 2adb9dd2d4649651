// When the PC must stay awake for a printer, decided from the print flow, the firmware installation, the
// bridges and the registry's printers.
#include "printers/OrraWakeKeeper.h"

#include "cloud/OrraBridgeManager.h"
#include "firmware/OrraFirmwareInstall.h"
#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraPrintFlow.h"
#include "printers/OrraPrinterPanelModel.h"
#include "printers/OrraPrinterPresentation.h"
#include "shell/OrraSleepLock.h"

#include <QFileInfo>

namespace {

// Only model and port are filled in, so the name falls back to the model and port form.
QString printerName(const OrraDevice& device) {
    OrraPrinterPanelModel::Facts facts;
    facts.model = device.model();
    facts.port = device.port();
    return OrraPrinterPanelModel::name(facts);
}

// The key joins the work kind and the object's address in hex, so two flows at once get separate
// locks.
QString keyOf(const char* work, const void* object) {
    return QString::fromLatin1(work) + QLatin1Char(':') + QString::number(reinterpret_cast<quintptr>(object), 16);
}

// Keys per printer port; the "job" and "relay" prefixes keep the two locks of one port apart.
QString keyOf(const char* work, uint8_t port) {
    return QString::fromLatin1(work) + QLatin1Char(':') + QString::number(port);
}

} // namespace

OrraWakeKeeper::OrraWakeKeeper(OrraSleepLock* lock, QObject* parent) : QObject(parent), m_lock(lock) {
    // The lock's own held signal is passed on as the keeper's.
    connect(m_lock, &OrraSleepLock::heldChanged, this, &OrraWakeKeeper::keepingAwakeChanged);
}

OrraWakeKeeper::~OrraWakeKeeper() {
    // Every remaining ticket is released, so no lock outlives the keeper.
    for (const Work& work : qAsConst(m_works))
        m_lock->release(work.ticket);
}

void OrraWakeKeeper::setWhilePrinting(bool on) {
    if (on == m_whilePrinting)
        return;
    m_whilePrinting = on;
    // Re-reviewing at once takes or drops the job locks of printers that already hold jobs.
    reviewPrinters();
}

void OrraWakeKeeper::followPrintFlow(OrraPrintFlow* flow) {
    // The key is made once and captured, so finished and destroyed drop the same entry even after
    // the flow is gone.
    const QString key = keyOf("upload", flow);
    connect(flow, &OrraPrintFlow::uploadStarted, this, [this, flow, key] {
        const QSharedPointer<OrraDevice> device = flow->device();
        // Without a device the message names "the printer".
        want(key, tr("Sending %1 to %2")
                      .arg(QFileInfo(flow->path()).fileName(), device ? printerName(*device) : tr("the printer")));
    });
    // Both finished and destroyed may fire; drop() on a key already gone does nothing, so the
    // second is harmless.
    connect(flow, &OrraPrintFlow::finished, this, [this, key] { drop(key); });
    connect(flow, &QObject::destroyed, this, [this, key] { drop(key); });
}

void OrraWakeKeeper::followFirmwareInstall(OrraFirmwareInstall* install) {
    const QString key = keyOf("flash", install);
    connect(install, &OrraFirmwareInstall::imageReady, this, [this, install, key] {
        // An empty CPU id gives the message without an id.
        const QString cpuId = install->printerCpuId();
        want(key, cpuId.isEmpty() ? tr("Installing firmware on the printer")
                                  : tr("Installing firmware on the printer %1").arg(cpuId));
    });
    connect(install, &OrraFirmwareInstall::finished, this, [this, key] { drop(key); });
    connect(install, &QObject::destroyed, this, [this, key] { drop(key); });
}

void OrraWakeKeeper::followRegistry(OrraDeviceRegistry* registry) {
    m_registry = registry;
    connect(registry, &OrraDeviceRegistry::devicesChanged, this, &OrraWakeKeeper::printersChanged);
    // The first call takes in printers already attached before the keeper followed the registry.
    printersChanged(registry->activePorts());
}

void OrraWakeKeeper::followBridges(OrraBridgeManager* bridges) {
    m_bridges = bridges;
    connect(bridges, &OrraBridgeManager::statusChanged, this, &OrraWakeKeeper::reviewPrinters);
    connect(bridges, &OrraBridgeManager::bridgesChanged, this, &OrraWakeKeeper::reviewPrinters);
    // The first review takes relay locks for bridges already connected.
    reviewPrinters();
}

QStringList OrraWakeKeeper::works() const {
    QStringList whys;
    // QMap iterates in key order, so the list is ordered by key, not by when the work began.
    for (const Work& work : m_works)
        whys.append(work.why);
    return whys;
}

bool OrraWakeKeeper::keepingAwake() const {
    return m_lock->held();
}

void OrraWakeKeeper::want(const QString& key, const QString& why) {
    // A lock already taken for this work stays: a gap between two would let the PC sleep.
    if (m_works.contains(key))
        return;
    m_works.insert(key, Work{m_lock->take(why), why});
}

void OrraWakeKeeper::drop(const QString& key) {
    const auto it = m_works.find(key);
    if (it == m_works.end())
        return;
    // The ticket is read before the erase, which would leave the iterator invalid.
    const int ticket = it->ticket;
    m_works.erase(it);
    m_lock->release(ticket);
}

void OrraWakeKeeper::printersChanged(const QVector<uint8_t>& ports) {
    // A printer no longer in the list loses its signal connections and both of its locks.
    for (auto it = m_printers.begin(); it != m_printers.end();) {
        if (ports.contains(it.key())) {
            ++it;
            continue;
        }
        const uint8_t port = it.key();
        it.value()->disconnect(this);
        it = m_printers.erase(it);
        drop(keyOf("job", port));
        drop(keyOf("relay", port));
    }
    for (const uint8_t port : ports) {
        // Printers already followed are skipped; after the registry is gone no new printer is
        // added.
        if (m_printers.contains(port) || !m_registry)
            continue;
        const QSharedPointer<OrraDevice> device = m_registry->device(port);
        m_printers.insert(port, device);
        connect(device.data(), &OrraDevice::stateChanged, this, [this, port] { reviewPrinter(port); });
        connect(device.data(), &OrraDevice::deviceConnected, this, [this, port] { reviewPrinter(port); });
        reviewPrinter(port);
    }
}

void OrraWakeKeeper::reviewPrinter(uint8_t port) {
    const QSharedPointer<OrraDevice> device = m_printers.value(port);
    // A job counts only while the device is connected and in a job-holding state.
    const bool job = device && device->isConnected() && OrraPrinterPresentation::holdsJob(device->state());
    const QString jobKey = keyOf("job", port);
    // With the owner's choice off, the job lock is dropped even while the printer prints.
    if (job && m_whilePrinting)
        want(jobKey, tr("%1 is printing").arg(printerName(*device)));
    else
        drop(jobKey);

    const OrraNetBridge* bridge = m_bridges ? m_bridges->bridge(port) : nullptr;
    const QString relayKey = keyOf("relay", port);
    // The relay lock does not depend on the owner's choice: a connected bridge with a printer
    // holding a job keeps the PC awake on its own.
    if (job && bridge != nullptr && bridge->status() == OrraNetBridge::Connected)
        want(relayKey, tr("Relaying a print from the store to %1").arg(printerName(*device)));
    else
        drop(relayKey);
}

void OrraWakeKeeper::reviewPrinters() {
    // Called on any bridge change and on the owner's choice, since these affect every printer at
    // once.
    for (auto it = m_printers.cbegin(); it != m_printers.cend(); ++it)
        reviewPrinter(it.key());
}
