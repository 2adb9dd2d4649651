// Logs what every attached printer reports, so that a support log shows the printer's side of a problem.
#include "shell/OrraSentry.h"

#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"

#include <QDebug>
#include <QMetaEnum>
#include <QSharedPointer>

OrraSentry::OrraSentry(QObject* parent) : QObject(parent) {
    connect(OrraDeviceRegistry::instance(), &OrraDeviceRegistry::devicesChanged, this, &OrraSentry::watchDevices);
}

OrraSentry::~OrraSentry() {
    OrraDeviceRegistry::destroyInstance();
}

void OrraSentry::watchDevices(const QVector<uint8_t>& activePorts) {
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    for (uint8_t port : activePorts) {
        const QSharedPointer<OrraDevice> device = registry->device(port);
        OrraDevice* watched = device.data();
        // Every change of the list names every active printer again; without this a printer would be
        // logged once more for each printer that came after it.
        disconnect(watched, nullptr, this, nullptr);

        connect(watched, &OrraDevice::modelChanged, this,
                [](const QString& model) { qDebug() << "Printer model:" << model; });
        connect(watched, &OrraDevice::cpuIdChanged, this,
                [](const QString& id) { qDebug() << "Printer cpu id:" << id; });
        connect(watched, &OrraDevice::fwNameChanged, this,
                [](const QString& name) { qDebug() << "Printer firmware name:" << name; });
        connect(watched, &OrraDevice::fwVersionChanged, this,
                [](const QString& version) { qDebug() << "Printer firmware version:" << version; });
        connect(watched, &OrraDevice::protoVersionChanged, this,
                [](uint version) { qDebug() << "Printer protocol version:" << version; });
        connect(watched, &OrraDevice::printProgressChanged, this,
                [](int progress) { qDebug() << "Print progress:" << progress; });
        connect(watched, &OrraDevice::stateChanged, this, [](OrraDevice::State state, OrraDevice::State oldState) {
            const QMetaEnum states = QMetaEnum::fromType<OrraDevice::State>();
            qDebug() << "Printer state transition:" << states.valueToKey(oldState) << "->" << states.valueToKey(state);
        });
        connect(watched, &OrraDevice::error, this, [](OrraDevice::Error error) {
            qDebug() << "Printer error transition:" << QMetaEnum::fromType<OrraDevice::Error>().valueToKey(error);
        });
    }
}
