// Lists printers in DFU mode and drives one dfu-util flashing run with progress.
#pragma once

#include "firmware/OrraDFUDevice.h"

#include <QFile>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class OrraDFUUpdatePrivate;

class OrraDFUUpdate : public QObject {
    Q_OBJECT

public:
    ~OrraDFUUpdate() override;

    // Runs "dfu-util -l" on the global thread pool; a pool thread waits at most 30 s for the start and
    // 30 s for the end. Any failure gives an empty list (and a warning in the log).
    static QFuture<QList<OrraDFUDevice>> listDevices(QString dfuUtilPath);

    // Starts flashing firmwareFile into device with the dfu-util that found it and returns at once.
    // Exactly one of success() or error() follows, always from the event loop (never from inside this
    // call), so the caller may delete the object in the slot.
    static OrraDFUUpdate* update(const OrraDFUDevice& device, const QString& firmwareFile, QObject* parent);

    // dfu-util in the program's own directory, else the one on PATH (else the program-directory path,
    // so that a failed start names where it was expected). KORVO_DFU_UTIL, when set, names it instead,
    // as it does for the library's own driver.
    static QString dfuUtilProgram();

    // The image flashed instead of a downloaded release when it exists: firmware_vantix_override.dfu at
    // the root of the file system, unless a redirect gives another path.
    static QString firmwareOverridePath();
    // Seam for test programs, which must not depend on a file at the root: asked at each lookup, an
    // empty answer keeps the root. The program itself sets none, so nothing outside it can point the
    // flashing at another image.
    static void setFirmwareOverrideRedirect(std::function<QString()> redirect);
    // The override image as a closed file owned by parent, or nullptr when there is none or it cannot be
    // read (then a warning is logged and the release is downloaded instead).
    static QFile* openFirmwareOverride(QObject* parent);

    // A flashing dfu-util that writes nothing for this long is taken to hang: it is killed and the run
    // ends with error(). Ten minutes unless changed; applies to runs started afterwards.
    static void setSilenceLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds silenceLimit();

signals:
    void progressChanged(int progress);
    void success();
    void error();

private:
    explicit OrraDFUUpdate(QObject* parent);

    OrraDFUUpdatePrivate* const d;
    friend class OrraDFUUpdatePrivate;
};
