// Which printer the window shows among several, remembered by CPU id, and the printer list's entries.
#include "printers/OrraPrinterChoice.h"

#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraJobMetadata.h"
#include "printers/OrraPrintTimeEstimator.h"

#include <QSettings>
#include <algorithm>

namespace {

// choose writes the remembered CPU id under this key and chosenCpuId reads it back. The key stays
// unset until a printer with a non-empty CPU id is chosen.
const QString kChosenKey = QStringLiteral("printers/chosenCpuId");

// Long enough to gather one round of status reports from many printers, short enough to read as at once.
constexpr int kCoalesceMs = 100;

} // namespace

// For example, with ports {1, 3}, CPU ids {1: "A", 3: "B"} and choice "B", the result is 3. A
// choice of "C" or an empty choice gives kNone. Ports {3} alone give 3 whatever was chosen.
uint8_t OrraPrinterChoice::pick(const QVector<uint8_t>& ports, const QHash<uint8_t, QString>& cpuIds,
                                const QString& chosenCpuId) {
    if (ports.size() == 1)
        return ports.first();
    if (chosenCpuId.isEmpty())
        return kNone;
    for (uint8_t port : ports) {
        // A port missing from cpuIds reads as an empty string. It can never match here, because an
        // empty choice has already returned.
        if (cpuIds.value(port) == chosenCpuId)
            return port;
    }
    return kNone;
}

OrraPrinterChoice::OrraPrinterChoice(OrraDeviceRegistry* registry, QSettings* settings, QObject* parent)
    : QObject(parent), m_registry(registry), m_settings(settings) {
    // The timer is single-shot and only started when idle. So the first change of a burst fixes
    // the moment entriesChanged fires, at most kCoalesceMs later.
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(kCoalesceMs);
    connect(&m_coalesce, &QTimer::timeout, this, &OrraPrinterChoice::entriesChanged);
    // A change to the set of printers is told at once, not coalesced. follow runs first, so the
    // estimators of new ports exist before the owner reads the entries.
    connect(m_registry, &OrraDeviceRegistry::devicesChanged, this, [this](const QVector<uint8_t>& ports) {
        follow(ports);
        emit entriesChanged();
    });
    // The registry may already hold devices when this object is made. Without this call they would
    // get no estimator and no connections until the registry's next change.
    follow(m_registry->activePorts());
}

uint8_t OrraPrinterChoice::portFor(const QVector<uint8_t>& ports) const {
    QHash<uint8_t, QString> cpuIds;
    for (uint8_t port : ports)
        cpuIds.insert(port, m_registry->device(port)->cpuId());
    return pick(ports, cpuIds, chosenCpuId());
}

QString OrraPrinterChoice::chosenCpuId() const {
    return m_settings->value(kChosenKey).toString();
}

bool OrraPrinterChoice::listShown() const {
    return m_registry->activePorts().size() > 1;
}

OrraPrinterPanelModel::Facts OrraPrinterChoice::factsOf(uint8_t port) const {
    const QSharedPointer<OrraDevice> device = m_registry->device(port);
    OrraPrinterPanelModel::Facts facts;
    facts.state = device->state();
    facts.fwValid = device->isFwValid();
    facts.model = device->model();
    facts.port = device->port();
    facts.progress = device->printProgress();
    facts.file = device->jobFile();
    facts.jobId = device->jobId();
    // With no estimator for the port, remainingMs keeps the default of Facts.
    if (const OrraPrintTimeEstimator* estimator = estimatorFor(port))
        facts.remainingMs = estimator->timeRemaining();
    return facts;
}

QVector<OrraPrinterChoice::Entry> OrraPrinterChoice::entries() const {
    const QVector<uint8_t>& ports = m_registry->activePorts();
    // Worked out once, from the same ports the list is built from.
    const uint8_t shown = portFor(ports);
    QVector<Entry> list;
    list.reserve(ports.size());
    for (uint8_t port : ports) {
        Entry item = OrraPrinterNaming::entry(factsOf(port));
        item.chosen = port == shown;
        // A non-empty progress means the printer holds a job.
        if (!item.progress.isEmpty())
            item.picture = pictureOf(port);
        list.append(item);
    }
    // By name, then port: an entry stays where it is while printers come and go, and the owner finds it by
    // its name.
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
        const int byName = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        // Names compare without case. Two printers both named "Lab", on ports 4 and 2, list port 2
        // first.
        return byName != 0 ? byName < 0 : a.port < b.port;
    });
    return list;
}

QImage OrraPrinterChoice::pictureOf(uint8_t port) const {
    const std::shared_ptr<const OrraJobMetadata> job = m_registry->device(port)->jobMetadata();
    // With no job or no picture, the cached copy for the port is dropped.
    if (!job || job->picture.isNull()) {
        m_pictures.remove(port);
        return QImage();
    }
    Picture& kept = m_pictures[port];
    // A new metadata object means a new job, so the picture is scaled again. An expired one locks
    // to null, which never equals job. The weak pointer keeps no job's metadata alive.
    if (kept.job.lock() != job) {
        kept.job = job;
        // The aspect ratio is kept, so a 64×32 picture becomes 32×16.
        kept.small = job->picture.scaled(kPictureSide, kPictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return kept.small;
}

const OrraPrintTimeEstimator* OrraPrinterChoice::estimatorFor(uint8_t port) const {
    return m_estimators.value(port, nullptr);
}

QString OrraPrinterChoice::nameOf(uint8_t port) const {
    return OrraPrinterNaming::entry(factsOf(port)).name;
}

void OrraPrinterChoice::choose(uint8_t port) {
    if (!m_registry->activePorts().contains(port))
        return;
    const QString cpuId = m_registry->device(port)->cpuId();
    // An empty CPU id cannot be remembered. Choosing the printer already chosen emits nothing.
    if (cpuId.isEmpty() || cpuId == chosenCpuId())
        return;
    m_settings->setValue(kChosenKey, cpuId);
    emit choiceChanged();
    emit entriesChanged();
}

void OrraPrinterChoice::follow(const QVector<uint8_t>& ports) {
    for (auto it = m_estimators.begin(); it != m_estimators.end();) {
        // A printer plugged in again is a new device whose print starts its estimate over.
        if (!ports.contains(it.key()) || it.value()->device() != m_registry->device(it.key())) {
            delete it.value();
            // erase returns the next iterator, so the loop stays valid while removing.
            it = m_estimators.erase(it);
        } else {
            ++it;
        }
    }
    for (uint8_t port : ports) {
        OrraDevice* device = m_registry->device(port).data();
        if (!m_estimators.contains(port)) {
            auto* estimator = new OrraPrintTimeEstimator(this);
            estimator->setDevice(m_registry->device(port));
            connect(estimator, &OrraPrintTimeEstimator::timeRemainingChanged, this, [this] {
                if (!m_coalesce.isActive())
                    m_coalesce.start();
            });
            m_estimators.insert(port, estimator);
        }
        // A device already followed keeps its one set of connections.
        disconnect(device, nullptr, this, nullptr);
        // Not restarted by each report: with many printers streaming, a restarted timer would never fire.
        auto later = [this] {
            if (!m_coalesce.isActive())
                m_coalesce.start();
        };
        // These connections and the estimators' timeRemainingChanged all feed the one coalescing
        // timer.
        connect(device, &OrraDevice::stateChanged, this, later);
        connect(device, &OrraDevice::printProgressChanged, this, later);
        connect(device, &OrraDevice::modelChanged, this, later);
        connect(device, &OrraDevice::reportChanged, this, later);
        connect(device, &OrraDevice::jobMetadataChanged, this, later);
    }
}
