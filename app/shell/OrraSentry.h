// Keeps the device registry alive for the program's run and writes every change of every printer to the log.
#pragma once

#include <QObject>
#include <QVector>

#include <cstdint>

// Creating the sentry creates the device registry (and with it the USB link); destroying it destroys
// the registry. Lives on the GUI thread.
class OrraSentry : public QObject {
    Q_OBJECT
public:
    explicit OrraSentry(QObject* parent = nullptr);
    ~OrraSentry() override;

private slots:
    void watchDevices(const QVector<uint8_t>& activePorts);
};
