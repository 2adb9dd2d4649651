// A printer found in firmware-update (DFU) mode: an implicitly shared value.
#include "firmware/OrraDFUDevice.h"

#include <QSharedData>

// Held through a QSharedDataPointer, so copies of a device share one instance of these four
// strings, and a copy is made only when a shared instance is written through d.
class OrraDFUDeviceData : public QSharedData {
public:
    QString dfuUtilPath;
    QString vid;
    QString pid;
    QString serial;
};

// A default device has four empty strings, and two default devices compare equal by value even
// though each has its own data.
OrraDFUDevice::OrraDFUDevice() : d(new OrraDFUDeviceData) {}

OrraDFUDevice::OrraDFUDevice(const QString& dfuUtilPath, const QString& vid, const QString& pid, const QString& serial)
    : d(new OrraDFUDeviceData) {
    // Writing through d here detaches nothing, because the data was just created and nothing else
    // refers to it yet.
    d->dfuUtilPath = dfuUtilPath;
    d->vid = vid;
    d->pid = pid;
    d->serial = serial;
}

OrraDFUDevice::OrraDFUDevice(const OrraDFUDevice& other) = default;
OrraDFUDevice& OrraDFUDevice::operator=(const OrraDFUDevice& other) = default;
OrraDFUDevice::~OrraDFUDevice() = default;

QString OrraDFUDevice::dfuUtilPath() const {
    return d->dfuUtilPath;
}

QString OrraDFUDevice::vid() const {
    return d->vid;
}

QString OrraDFUDevice::pid() const {
    return d->pid;
}

QString OrraDFUDevice::serial() const {
    return d->serial;
}

// Shared data settles equality at once; otherwise all four strings must match, so the same vid,
// pid and serial found with two different dfu-util paths counts as two devices.
bool OrraDFUDevice::operator==(const OrraDFUDevice& other) const {
    return d == other.d || (d->dfuUtilPath == other.d->dfuUtilPath && d->vid == other.d->vid &&
                            d->pid == other.d->pid && d->serial == other.d->serial);
}
