// One attached printer: its reported facts with change signals, and its operations on worker pools.
#pragma once

#include "printers/OrraWiFiKnownNetwork.h"
#include "printers/OrraWiFiStatus.h"

#include <korvo/KorvoJobInterface.h>

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class OrraJobMetadata;

class KorvoClient;
class KorvoPrintPlan;
class OrraJobSend;
struct OrraDevicePrivate;

// The GUI thread never waits for the printer: every operation runs on one of the device's two pools.
class OrraDevice : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString model READ model NOTIFY modelChanged)
    Q_PROPERTY(QString cpuId READ cpuId NOTIFY cpuIdChanged)
    Q_PROPERTY(QString fwName READ fwName NOTIFY fwNameChanged)
    Q_PROPERTY(QString fwVersion READ fwVersion NOTIFY fwVersionChanged)
    Q_PROPERTY(uint protoVersion READ protoVersion NOTIFY protoVersionChanged)
    Q_PROPERTY(OrraDevice::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(int printProgress READ printProgress NOTIFY printProgressChanged)
    Q_PROPERTY(double temperature READ temperature NOTIFY temperatureChanged)
    Q_PROPERTY(OrraDevice::Error error READ lastError NOTIFY error)
    Q_PROPERTY(bool fwValid READ isFwValid NOTIFY fwValidChanged)
    Q_PROPERTY(bool connected READ isConnected NOTIFY deviceConnected)
    Q_PROPERTY(QString jobFile READ jobFile NOTIFY reportChanged)
    Q_PROPERTY(QString jobId READ jobId NOTIFY reportChanged)
    Q_PROPERTY(QString buildPlate READ buildPlate NOTIFY reportChanged)
    Q_PROPERTY(QString filament READ filament NOTIFY reportChanged)
    Q_PROPERTY(int timeElapsed READ timeElapsed NOTIFY reportChanged)
    Q_PROPERTY(int errorCode READ errorCode NOTIFY reportChanged)

public:
    enum State {
        Unknown = 0,
        Disconnected = 1,
        PreInit = 2,
        Initializing = 3,
        Idle = 4,
        Pausing = 5,
        Paused = 6,
        Unpaused = 7,
        FileRx = 8,
        JobQueued = 9,
        PreparingBuild = 10,
        Building = 11,
        LoadHeating = 12,
        LoadExtruding = 13,
        UnloadHeating = 14,
        UnloadRetracting = 15,
        HomingInit = 16,
        HomingHeating = 17,
        HomingCooling = 18,
        HomingXY = 19,
        HomingZRough = 20,
        HomingZFine = 21,
        HomingComplete = 22,
        OutOfFilament = 23,
    };
    Q_ENUM(State)

    enum Error {
        NoError = 0,
        UnknownError = 1,
        FilamentAlreadyLoaded = 2,
        LoadTimeout = 3,
        FilamentAlreadyUnloaded = 4,
        UnloadTimeout = 5,
    };
    Q_ENUM(Error)

    enum SecurityType {
        WIFI_OPEN = 0,
        WIFI_WEP = 1,
        WIFI_WPA_PSK = 2,
        WIFI_WPS_PBC = 3,
        WIFI_WPS_PIN = 4,
        WIFI_WPA_ENT = 5,
    };
    Q_ENUM(SecurityType)

    // What the library lists on the bus: printers it talks to, and printers waiting in firmware-update mode.
    struct AttachedCounts {
        int printers = 0;
        int dfuDevices = 0;
    };

    // Only the registry makes devices; the client is the registry's library client.
    OrraDevice(uint8_t port, KorvoClient* client);
    // Waits for the tasks still queued or running on both pools, since they use this device's record.
    ~OrraDevice() override;

    uint8_t port() const;
    QString model() const;
    QString cpuId() const;
    QString fwName() const;
    QString fwVersion() const;
    uint protoVersion() const;
    State state() const;
    int printProgress() const;
    double temperature() const;
    Error lastError() const;
    bool isFwValid() const;
    bool isConnected() const;
    // The job and printer facts of the last status report, as the printer words them: the job's file
    // and id, the build-plate and filament status, the seconds the job has run and the raw error code.
    QString jobFile() const;
    QString jobId() const;
    QString buildPlate() const;
    QString filament() const;
    int timeElapsed() const;
    int errorCode() const;
    // Set while the printer's own network tasks are off because the program bridges its job data.
    bool isBridging() const;

    // Futures finish on the command pool; with the printer gone they finish at once with false (or a
    // default status). A command the printer never answered counts as failed.
    QFuture<bool> connectWifi(const QString& ssid, const QString& key);
    // The same with the firmware's own result: 0 joined, a negative code for why not (wrong key -1, no such
    // network -2, radio off -3, security it cannot use -4), WiFiNoAnswer, or WiFiPrinterGone when the printer
    // left the bus before it answered (the unplug reaches the window later than this result may).
    static constexpr int WiFiNoAnswer = -1000;
    static constexpr int WiFiPrinterGone = -1001;
    QFuture<int> joinWifi(const QString& ssid, const QString& key);
    QFuture<OrraWiFiKnownNetwork> queryKnownWiFi();
    QFuture<bool> disconnectWifi();
    QFuture<bool> setWiFiConfig(const QString& ssid, const QString& key, bool autoConnect);
    QFuture<OrraWiFiStatus> queryWiFiStatus();
    QFuture<bool> queryStoreConnected();
    QFuture<bool> setBridging(bool bridging);
    // Lifts the head clear of the print and eases it back down; can take about two minutes when the
    // axis never settles.
    QFuture<void> raiseHead();

    // The printer has one job-channel message for pausing and resuming: it toggles. So that a click on a
    // stale window cannot turn a pause into a resume, each sends it only from the state it leaves
    // (Building, Paused) and finishes true without sending while the printer is already on the way
    // there. Cancel aborts the job; it is refused while the printer takes an upload, which would read
    // the message as the job's bytes. All finish false when the printer is gone or the write failed.
    QFuture<bool> pausePrint();
    QFuture<bool> resumePrint();
    QFuture<bool> cancelPrint();

    // Starts uploading the file; null while the printer is gone or another upload is unfinished. The
    // sender is this device's child; the caller deletes it after done() or failed().
    OrraJobSend* sendJob(const QString& path);
    // The planned timing of the job this program sent last, read from its file on a worker thread while
    // it uploads; null until it is ready, for a file that gives no plan, after a failed upload, for a
    // job bridged from the store, and once the printer is back to idle after the job.
    std::shared_ptr<const KorvoPrintPlan> printPlan() const;
    // The file this program sent for the printer's job, kept as long as the plan above; empty for a job
    // from elsewhere.
    QString sentJobFile() const;
    // What the slicer wrote in that file (picture, filament, targets), kept as long as sentJobFile(); null
    // for a job from elsewhere.
    std::shared_ptr<const OrraJobMetadata> jobMetadata() const;
    // Print flow only: the metadata it read from the file it has just started sending with sendJob().
    void setJobMetadata(std::shared_ptr<const OrraJobMetadata> metadata);

    // Registry only. Going disconnected clears every fact and stops all further operations.
    void setConnected(bool connected);
    // Registry only, GUI thread.
    void updateStatus(const KorvoJobInterface::StatusMsg& status);
    // Registry only: the library client is about to go. Stops all operations without signals and waits
    // for the pools, so that no task can reach the client afterwards.
    void detachClient();

    AttachedCounts attachedCounts() const;

public slots:
    void pollStatus();
    void enterDfu();
    void startFilamentLoad();
    void startFilamentUnload();
    void sendJobData(QByteArray data);

signals:
    void modelChanged(QString model);
    void cpuIdChanged(QString id);
    void fwNameChanged(QString name);
    void fwVersionChanged(QString version);
    void protoVersionChanged(uint protoVersion);
    void stateChanged(OrraDevice::State state, OrraDevice::State oldState);
    void printProgressChanged(int progress);
    void deviceConnected(bool connected);
    void temperatureChanged(double celsius);
    void error(OrraDevice::Error error);
    // The argument is the new firmware-valid flag: true when the firmware is acceptable.
    void fwValidChanged(bool outdated);
    void jobDataReceived(QByteArray data);
    void printPlanChanged();
    void jobMetadataChanged();
    // Any of the job and printer facts above changed.
    void reportChanged();
    // A status report arrived, whether or not it changed anything: the answer to a poll.
    void statusReceived();

protected:
    bool event(QEvent* event) override;

private:
    void readPrintPlan(const QString& path);
    void dropPrintPlan();

    OrraDevicePrivate* d;
};
