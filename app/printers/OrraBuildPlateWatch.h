// Tells when a printer that holds a job waits for its build plate, once each time it does.
#pragma once

#include "printers/OrraDevice.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class OrraDeviceRegistry;

// Every attached printer, shown or not: the owner who walked away from a queued job needs to hear that the
// printer will not start it without its plate.
class OrraBuildPlateWatch : public QObject {
    Q_OBJECT
public:
    explicit OrraBuildPlateWatch(OrraDeviceRegistry* registry, QObject* parent = nullptr);

    // Whether a printer in state whose plate reads plate waits for the owner to put it back.
    static bool waitsForPlate(OrraDevice::State state, const QString& plate);

signals:
    void plateMissing(const QString& cpuId, const QString& model);

private:
    void devicesChanged();
    void watch(OrraDevice* device);
    void observe(OrraDevice* device);

    QPointer<OrraDeviceRegistry> m_registry;
    // Per device: whether the owner was told of the wait under way.
    QHash<OrraDevice*, bool> m_told;
};
