// The printer device's private record and the blocking library work its operations run.
#pragma once

#include "printers/OrraDevice.h"
#include "printers/OrraWiFiStatus.h"

#include <korvo/KorvoFirmwareTypes.h>

#include <QLoggingCategory>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcOrraDevice)

class OrraJobSend;

struct OrraDevicePrivate {
    OrraDevicePrivate(OrraDevice* owner, uint8_t port, KorvoClient* client);

    // Pool-thread work. Each checks the connected flag when it starts, not when it was queued, so that
    // tasks queued before an unplug do nothing.
    bool connectWifi(const QString& ssid, const QString& key);
    int joinWifi(const QString& ssid, const QString& key);
    // Whether the bus still lists the printer, asked after a command went unanswered.
    bool onTheBus() const;
    OrraWiFiKnownNetwork queryKnownWiFi();
    bool disconnectWifi();
    bool setWiFiConfig(const QString& ssid, const QString& key, bool autoConnect);
    OrraWiFiStatus queryWiFiStatus();
    bool queryStoreConnected();
    bool setBridging(bool bridging);
    void raiseHead();
    bool pausePrint();
    bool resumePrint();
    bool cancelPrint();
    bool sendJobControl(void (KorvoClient::*send)(uint8_t));
    void enterDfu();
    void pollStatus();
    void startFilamentLoad();
    void startFilamentUnload();
    void sendJobData(const QByteArray& data);

    bool waitForMove();
    gcode_process_result_t flushMotionQueue();
    void setHeadPwmCap(servo_dc_client_config_t config, int32_t pwmCap, uint32_t pwmCapTime);

    OrraDevice* owner;
    // Only the GUI thread changes it (detachClient), and only after both pools are idle.
    KorvoClient* client;
    // Guarded so that a sender the caller deleted early does not block the next upload.
    QPointer<OrraJobSend> jobSender;
    QThreadPool commandPool;
    QThreadPool jobPool;
    std::atomic<bool> connected{true};
    const uint8_t port;
    QString model;
    QString cpuId;
    QString fwName;
    QString fwVersion;
    uint32_t protoVersion = 0;
    std::atomic<OrraDevice::State> state{OrraDevice::Disconnected};
    int printProgress = 0;
    double temperature = 0.0;
    OrraDevice::Error error = OrraDevice::NoError;
    bool fwValid = false;
    QString jobFile;
    QString jobId;
    QString buildPlate;
    QString filament;
    int timeElapsed = 0;
    int errorCode = 0;
    std::atomic<bool> bridging{false};
    // GUI thread only. The generation tells a plan read for an earlier upload from the current one.
    std::shared_ptr<const KorvoPrintPlan> plan;
    // The file of the job this program sent, while that job is the printer's, and what its slicer wrote.
    QString sentFile;
    std::shared_ptr<const OrraJobMetadata> jobMetadata;
    int planGeneration = 0;
};
