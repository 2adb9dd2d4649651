// Feeds each attached printer's reports to its own end-of-print decision.
#include "printers/OrraPrintWatch.h"

#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraJobMetadata.h"
#include "printers/OrraJobSend.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <memory>

namespace {
Q_LOGGING_CATEGORY(lcPrintWatch, "OrraPrintWatch")

OrraPrintEnding::Report reportOf(const OrraDevice& device) {
    OrraPrintEnding::Report report;
    report.connected = device.isConnected();
    report.state = device.state();
    report.progress = device.printProgress();
    report.errorCode = device.errorCode();
    report.file = device.jobFile();
    report.jobId = device.jobId();
    report.elapsedSeconds = device.timeElapsed();
    report.model = device.model();
    report.cpuId = device.cpuId();
    return report;
}

} // namespace

OrraPrintWatch::OrraPrintWatch(OrraDeviceRegistry* registry, QObject* parent) : QObject(parent), m_registry(registry) {
    qRegisterMetaType<OrraPrintRecord>();
    connect(registry, &OrraDeviceRegistry::devicesChanged, this, &OrraPrintWatch::devicesChanged);
    devicesChanged();
}

void OrraPrintWatch::devicesChanged() {
    if (!m_registry)
        return;
    for (uint8_t port : m_registry->activePorts())
        watch(m_registry->device(port).data());
}

void OrraPrintWatch::watch(OrraDevice* device) {
    if (!device || m_endings.contains(device))
        return;
    m_endings.insert(device, OrraPrintEnding());
    // Each signal of a report sees the whole report through the getters; the repeats change nothing.
    connect(device, &OrraDevice::stateChanged, this, [this, device] { observe(device); });
    connect(device, &OrraDevice::printProgressChanged, this, [this, device] { observe(device); });
    connect(device, &OrraDevice::deviceConnected, this, [this, device] { observe(device); });
    // A report may change nothing but the job's facts, its error or the name of its file.
    connect(device, &OrraDevice::reportChanged, this, [this, device] { observe(device); });
    // A device is never reused once gone, and its address may come back for another one.
    connect(device, &QObject::destroyed, this, [this, device] { m_endings.remove(device); });
    observe(device);
}

void OrraPrintWatch::noteSent(OrraDevice* device, OrraJobSend* sender, const QString& path) {
    watch(device);
    auto found = m_endings.find(device);
    if (found == m_endings.end())
        return;
    found->sent(path);
    if (!sender)
        return;
    // The library reports its first progress once the job's header is out. From then on the printer holds
    // a job of this file, however the rest of the upload goes, and ends it as it sees fit; before that a
    // failed upload left it nothing, and its next job is not this file.
    auto headerOut = std::make_shared<bool>(false);
    connect(sender, &OrraJobSend::progressChanged, this, [headerOut] { *headerOut = true; });
    connect(sender, &OrraJobSend::failed, this, [this, device, headerOut] {
        auto ending = m_endings.find(device);
        if (ending != m_endings.end() && !*headerOut)
            ending->sendFailed();
    });
}

void OrraPrintWatch::noteCancel(OrraDevice* device) {
    auto found = m_endings.find(device);
    if (found != m_endings.end())
        found->cancelRequested();
}

void OrraPrintWatch::observe(OrraDevice* device) {
    auto found = m_endings.find(device);
    if (found == m_endings.end())
        return;
    // A printer back after a lost connection is a new device: it takes over the print it went away with.
    const QString cpuId = device->cpuId();
    if (!found->tracking() && !cpuId.isEmpty() && m_away.contains(cpuId))
        *found = m_away.take(cpuId);
    std::optional<OrraPrintRecord> ended = found->observe(reportOf(*device), QDateTime::currentDateTimeUtc());
    if (const std::optional<OrraPrintRecord> held = found->takeRanOut()) {
        qCInfo(lcPrintWatch) << "Out of filament on port" << int(device->port()) << held->file;
        emit filamentRanOut(*held);
    }
    if (!ended)
        return;
    // The device keeps what the slicer wrote until it is idle again, which it tells after this.
    if (const auto metadata = device->jobMetadata(); metadata && device->sentJobFile() == ended->file)
        ended->takeMetadata(*metadata);
    qCInfo(lcPrintWatch) << "Print ended on port" << int(device->port()) << ended->resultText() << ended->file;
    if (found->away()) {
        m_away.insert(ended->cpuId, *found);
        *found = OrraPrintEnding();
    }
    emit printEnded(*ended);
}
