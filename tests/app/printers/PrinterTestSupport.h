// Shared helpers of the printer tests: stand-in printers, their reports and traffic, active devices.
#pragma once

#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"

#include "korvosim/SimBus.h"
#include "korvosim/StandInPrinter.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSharedPointer>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace printertest {

using korvosim::SimBus;
using korvosim::StandInPrinter;

inline const std::string& statusRequestText() {
    static const std::string text = R"({"metadata":{"version":1,"type":"status"}})";
    return text;
}

// Status requests that reached the printer on its job channel.
inline int statusRequests(uint8_t port) {
    int count = 0;
    for (const korvosim::Bytes& write : SimBus::instance().writes(port, 0x04))
        count += std::string(write.begin(), write.end()) == statusRequestText();
    return count;
}

// A status report as the printer sends it; members override or extend the identity below.
inline QByteArray statusReport(const QString& state, int progress = 0, int error = 0,
                               const QString& firmwareVersion = QStringLiteral("1.2.0")) {
    const QJsonObject report{
        {"metadata", QJsonObject{{"version", 1}, {"type", "status"}}},
        {"printer", QJsonObject{{"model_name", "VX1"},
                                {"cpu_id", "0042A1"},
                                {"firmware", QJsonObject{{"name", "vantix-fw"}, {"version", firmwareVersion}}},
                                {"accept_version", 2}}},
        {"status", QJsonObject{{"state", state}, {"extruder_temperature", 24.5}}},
        {"job", QJsonObject{{"progress", progress}}},
        {"error", error},
    };
    return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

inline void pushStatus(StandInPrinter& printer, const QByteArray& report) {
    printer.pushRaw(0x83, korvosim::Bytes(report.begin(), report.end()));
}

// A stand-in printer whose firmware sends no status reports: the test plays them itself.
inline std::shared_ptr<StandInPrinter> plugMuted(uint8_t port) {
    auto printer = StandInPrinter::plugInto(port);
    // Before the library has even opened it: the first scan is at least a bus pass away.
    printer->setReportsMuted(true);
    return printer;
}

// Plugs a muted stand-in printer, waits for the registry's first status request and answers it with a
// report in the given state, so that the printer becomes active. Null on failure (the caller's QVERIFY
// reports it).
inline QSharedPointer<OrraDevice> activate(std::shared_ptr<StandInPrinter>& printer, uint8_t port,
                                           const QString& state = QStringLiteral("PRNST_IDLE")) {
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    printer = plugMuted(port);
    if (!QTest::qWaitFor([&] { return statusRequests(port) >= 1; }, 5000))
        return {};
    pushStatus(*printer, statusReport(state));
    if (!QTest::qWaitFor([&] { return registry->device(port)->port() == port; }, 5000))
        return {};
    return registry->device(port);
}

// Plugs a stand-in printer whose firmware answers for itself, on a clock sped up by the factor, and
// waits until its own first report has made it active.
inline QSharedPointer<OrraDevice> activateWithFirmware(std::shared_ptr<StandInPrinter>& printer, uint8_t port,
                                                       double speed) {
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    printer = StandInPrinter::plugInto(port);
    printer->setSpeed(speed);
    if (!QTest::qWaitFor([&] { return registry->device(port)->port() == port; }, 5000))
        return {};
    return registry->device(port);
}

// Runs the action with standard output going to a file, and returns what was written: the library's
// diagnostics (failed exchanges and the like) go there.
template <typename Action> QString capturingStdout(Action action) {
    QTemporaryFile file;
    if (!file.open())
        return QStringLiteral("<no capture file>");
    std::cout.flush();
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file.handle(), STDOUT_FILENO);
    action();
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

} // namespace printertest
