// Watches every attached printer for the end of its print and reports each print that ended.
#pragma once

#include "printers/OrraPrintEnding.h"
#include "printers/OrraPrintRecord.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class OrraDevice;
class OrraDeviceRegistry;
class OrraJobSend;

// Every printer, not only the one the window shows: with two attached the window shows none, and a print
// the store sends through the bridge ends all the same.
class OrraPrintWatch : public QObject {
    Q_OBJECT
public:
    explicit OrraPrintWatch(OrraDeviceRegistry* registry, QObject* parent = nullptr);

    // The program started uploading path to the device through sender: that is the printer's next job.
    void noteSent(OrraDevice* device, OrraJobSend* sender, const QString& path);
    // The owner asked the device to cancel its job.
    void noteCancel(OrraDevice* device);

signals:
    void printEnded(OrraPrintRecord record);
    // A print is held because its printer ran out of filament; the record says which and where.
    void filamentRanOut(OrraPrintRecord record);

private:
    void devicesChanged();
    void watch(OrraDevice* device);
    void observe(OrraDevice* device);

    QPointer<OrraDeviceRegistry> m_registry;
    QHash<OrraDevice*, OrraPrintEnding> m_endings;
    // Prints of printers that went away mid-print, by CPU id, until they come back.
    QHash<QString, OrraPrintEnding> m_away;
};
