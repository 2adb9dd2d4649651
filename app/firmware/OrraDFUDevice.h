// A printer found in firmware-update (DFU) mode, with the dfu-util that found it.
#pragma once

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

class OrraDFUDeviceData;

class OrraDFUDevice {
public:
    OrraDFUDevice();
    OrraDFUDevice(const QString& dfuUtilPath, const QString& vid, const QString& pid, const QString& serial);
    OrraDFUDevice(const OrraDFUDevice& other);
    OrraDFUDevice& operator=(const OrraDFUDevice& other);
    ~OrraDFUDevice();

    // The dfu-util that listed the device; flashing it uses the same program.
    QString dfuUtilPath() const;
    // USB ids as dfu-util prints them: hexadecimal digits without prefix.
    QString vid() const;
    QString pid() const;
    QString serial() const;

    bool operator==(const OrraDFUDevice& other) const;
    bool operator!=(const OrraDFUDevice& other) const { return !(*this == other); }

private:
    QSharedDataPointer<OrraDFUDeviceData> d;
};

Q_DECLARE_METATYPE(OrraDFUDevice)
