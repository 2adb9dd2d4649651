// Follows each attached printer's build-plate reports while it holds a job.
#include "printers/OrraBuildPlateWatch.h"

#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraPrinterPresentation.h"

OrraBuildPlateWatch::OrraBuildPlateWatch(OrraDeviceRegistry* registry, QObject* parent)
    : QObject(parent), m_registry(registry) {
    // Each change to the device list rescans it; the direct call afterwards covers printers that
    // were attached before this watch was made.
    connect(registry, &OrraDeviceRegistry::devicesChanged, this, &OrraBuildPlateWatch::devicesChanged);
    devicesChanged();
}

// Only the plate texts MISSING and ABSENT count, and only when holdsJob accepts the state; a
// missing plate on a printer without a job gives false.
bool OrraBuildPlateWatch::waitsForPlate(OrraDevice::State state, const QString& plate) {
    const bool missing = plate == QLatin1String("MISSING") || plate == QLatin1String("ABSENT");
    return missing && OrraPrinterPresentation::holdsJob(state);
}

void OrraBuildPlateWatch::devicesChanged() {
    if (!m_registry)
        return;
    // watch() skips devices it already has, so repeated scans connect each device's signals once.
    for (uint8_t port : m_registry->activePorts())
        watch(m_registry->device(port).data());
}

void OrraBuildPlateWatch::watch(OrraDevice* device) {
    if (!device || m_told.contains(device))
        return;
    m_told.insert(device, false);
    connect(device, &OrraDevice::stateChanged, this, [this, device] { observe(device); });
    connect(device, &OrraDevice::reportChanged, this, [this, device] { observe(device); });
    // Dropping the entry on destruction keeps a new device that reuses the same address from being
    // taken for one already watched.
    connect(device, &QObject::destroyed, this, [this, device] { m_told.remove(device); });
    observe(device);
}

void OrraBuildPlateWatch::observe(OrraDevice* device) {
    auto told = m_told.find(device);
    if (told == m_told.end())
        return;
    // A disconnected printer never counts as waiting, whatever its last plate report said.
    const bool waits = device->isConnected() && waitsForPlate(device->state(), device->buildPlate());
    // Fires only on the change from not waiting to waiting; storing waits resets the flag when the
    // plate returns, so the next wait is reported again.
    if (waits && !*told)
        emit plateMissing(device->cpuId(), device->model());
    *told = waits;
}
