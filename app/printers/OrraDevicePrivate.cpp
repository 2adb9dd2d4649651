// The printer operations' library work, run on the device's command and job pools.
#include "printers/OrraDevicePrivate.h"

#include <korvo/KorvoClient.h>
#include <korvo/KorvoTransport.h>

#include <QHostAddress>
#include <QStringList>
#include <QThread>

#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {

// Every head routine here addresses this one servo: the PWM cap, both head moves and the position
// polling in waitForMove.
constexpr servo_dc_name_t kHeadServo = SERVO_DC_Z;

// The firmware's text records take one byte per character; a character it cannot hold becomes 0.
void fillLatin1(char* target, size_t capacity, const QString& text) {
    // Copies at most capacity characters and writes no terminator, so the rest of the field keeps
    // what it held; joinWifi zeroes its record with {} first. A 40-character SSID into a 32-byte
    // field keeps its first 32 characters.
    const int count = qMin(text.size(), static_cast<int>(capacity));
    for (int i = 0; i < count; ++i) {
        const ushort code = text.at(i).unicode();
        // For example 'é' (U+00E9) is stored as byte 0xE9, while '€' (U+20AC) becomes 0.
        target[i] = static_cast<char>(code < 256 ? code : 0);
    }
}

// Copies size()+1 bytes so the terminator comes along, and the array deleter matches new[]. "M400"
// becomes a 5-byte buffer ending in 0. The library calls in this file take the text as
// shared_ptr<char>.
std::shared_ptr<char> zeroTerminated(const std::string& text) {
    std::shared_ptr<char> buffer(new char[text.size() + 1], std::default_delete<char[]>());
    std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
    return buffer;
}

// bytes[0] is the most significant octet: {192, 168, 1, 20} gives 0xC0A80114, the address
// 192.168.1.20.
QHostAddress ipv4(const uint8_t (&bytes)[4]) {
    return QHostAddress((quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) |
                        quint32(bytes[3]));
}

// A zero result of a firmware command is the library's stand-in for "no reply" as well as a genuine
// answer; only the transport can tell them apart, and only on the thread that made the call.
bool answered() { return KorvoTransport::last_exchange_succeeded(); }

} // namespace

OrraDevicePrivate::OrraDevicePrivate(OrraDevice* owner, uint8_t port, KorvoClient* client)
    : owner(owner), client(client), port(port) {
    // One thread each: commands on one printer must never overlap, and uploads keep their order.
    commandPool.setMaxThreadCount(1);
    jobPool.setMaxThreadCount(1);
}

// Any non-zero result of joinWifi is false, including WiFiNoAnswer and WiFiPrinterGone.
bool OrraDevicePrivate::connectWifi(const QString& ssid, const QString& key) {
    return joinWifi(ssid, key) == 0;
}

bool OrraDevicePrivate::onTheBus() const {
    try {
        // list_attached may throw; the catch below treats that as the printer still being present.
        for (const KorvoUsbDevice& device : client->list_attached()) {
            if (device.port == port)
                return true;
        }
    } catch (const std::exception&) {
        return true; // the bus could not be listed: nothing says the printer left
    }
    // The bus was listed and this port is not on it.
    return false;
}

int OrraDevicePrivate::joinWifi(const QString& ssid, const QString& key) {
    if (!connected)
        return OrraDevice::WiFiPrinterGone;
    qCDebug(lcOrraDevice) << "connectWifi";
    // Zero-initialised so that text shorter than its field stays zero-terminated and every field
    // not set below is 0.
    wifi_client_connect_t request{};
    fillLatin1(request.ssid, sizeof request.ssid, ssid);
    fillLatin1(request.key, sizeof request.key, key);
    request.timeout = 15000;
    const int result = client->wifi_client_connect(port, WIFI_INTERFACE_CLIENT, request);
    // Must be asked right after the call and on this thread, before any other exchange replaces
    // the transport's record of the last one.
    if (answered())
        return result;
    // An unplug releases the wait before the registry has told anyone: the bus knows first.
    return onTheBus() ? OrraDevice::WiFiNoAnswer : OrraDevice::WiFiPrinterGone;
}

// Returns the default record, with answered not set, when disconnected or when the exchange got no
// reply. In that case the all-zero config is never read.
OrraWiFiKnownNetwork OrraDevicePrivate::queryKnownWiFi() {
    OrraWiFiKnownNetwork known;
    if (!connected)
        return known;
    qCDebug(lcOrraDevice) << "queryKnownWiFi";
    const wifi_config_t config = client->wifi_client_get_configuration(port, WIFI_INTERFACE_CLIENT);
    if (!answered())
        return known;
    const wifi_ifc_config_t& ifc = config.ifc_config;
    known.answered = true;
    // strnlen is bounded by the field size, so an SSID or key that fills its field with no
    // terminator still reads in full and no further.
    known.ssid = QString::fromLatin1(ifc.auto_connect_ssid,
                                     static_cast<int>(strnlen(ifc.auto_connect_ssid, sizeof ifc.auto_connect_ssid)));
    known.key = QString::fromLatin1(ifc.auto_connect_key,
                                    static_cast<int>(strnlen(ifc.auto_connect_key, sizeof ifc.auto_connect_key)));
    known.autoConnect = ifc.auto_connect;
    return known;
}

// A zero result counts only if the exchange was answered, since a lost exchange also yields zero.
bool OrraDevicePrivate::disconnectWifi() {
    if (!connected)
        return false;
    qCDebug(lcOrraDevice) << "disconnectWifi";
    const int result = client->wifi_disconnect(port, WIFI_INTERFACE_CLIENT);
    return answered() && result == 0;
}

// Writes SSID, key and auto-connect flag in that order and stops at the first step that fails or
// goes unanswered. Items written before that step stay on the printer. left(32) and left(64) cap
// the character count before toStdString.
bool OrraDevicePrivate::setWiFiConfig(const QString& ssid, const QString& key, bool autoConnect) {
    if (!connected)
        return false;
    qCDebug(lcOrraDevice) << "setWiFiConfig";
    const std::shared_ptr<char> ssidText = zeroTerminated(ssid.left(32).toStdString());
    const std::shared_ptr<char> keyText = zeroTerminated(key.left(64).toStdString());
    if (client->wifi_set_auto_connect_ssid_configuration_item(port, WIFI_INTERFACE_CLIENT, ssidText) != 0 ||
        !answered())
        return false;
    if (client->wifi_set_auto_connect_key_configuration_item(port, WIFI_INTERFACE_CLIENT, keyText) != 0 || !answered())
        return false;
    return client->wifi_set_auto_connect_configuration_item(port, WIFI_INTERFACE_CLIENT, autoConnect) == 0 &&
           answered();
}

// Only after an answer are the fields read and answered set. IP settings and SSID are filled only
// while the printer reports a connection, and the MAC address is filled in either case.
OrraWiFiStatus OrraDevicePrivate::queryWiFiStatus() {
    OrraWiFiStatus result;
    if (!connected)
        return result;
    qCDebug(lcOrraDevice) << "queryWiFiStatus";
    const wifi_status_t status = client->wifi_client_get_status(port, WIFI_INTERFACE_CLIENT);
    // The zero record of a lost exchange reads as "disconnected, MAC 0:0:0:0:0:0", which is no fact.
    if (!answered())
        return result;
    result.setAnswered(true);
    const ip_config_t& ip = status.ip_config;
    result.setConnected(status.connected);
    if (status.connected) {
        result.setIpAddress(ipv4(ip.ip));
        result.setSubnetMask(ipv4(ip.subnet_mask));
        result.setDefaultGateway(ipv4(ip.default_gateway));
        result.setDhcpServer(ipv4(ip.dhcp_server));
        result.setDnsServer(ipv4(ip.dns_server));
        // Bounded at 32 bytes, so a full SSID field with no terminator is read as 32 characters.
        result.setSsid(QString::fromLatin1(ip.connected_ssid, static_cast<int>(strnlen(ip.connected_ssid, 32))));
    }
    // The raw MAC bytes are handed to macText as they are, all of the array.
    result.setMacAddress(OrraWiFiStatus::macText(
        QByteArray(reinterpret_cast<const char*>(ip.mac_address), static_cast<int>(sizeof ip.mac_address))));
    return result;
}

bool OrraDevicePrivate::queryStoreConnected() {
    if (!connected)
        return false;
    qCDebug(lcOrraDevice) << "queryStoreConnected";
    // answered() is not consulted here, so a lost exchange, which yields zero, reads as not
    // connected.
    return client->check_store_connection(port) != 0;
}

// Turning bridging on disables the printer's network tasks, and the bridging flag is set only once
// that command returned zero and was answered. Turning it off re-enables them and reports only
// whether the exchange was answered.
bool OrraDevicePrivate::setBridging(bool enable) {
    if (!connected)
        return false;
    qCDebug(lcOrraDevice).nospace() << "setBridging: " << enable;
    if (!enable) {
        client->jm_enable_network_tasks(port);
        return answered();
    }
    if (client->jm_disable_network_tasks(port) != 0 || !answered())
        return false;
    bridging = true;
    return true;
}

// config is taken by value, so the caller's copy keeps the original cap that raiseHead restores at
// the end.
void OrraDevicePrivate::setHeadPwmCap(servo_dc_client_config_t config, int32_t pwmCap, uint32_t pwmCapTime) {
    config.pwm_cap = pwmCap;
    config.pwm_cap_time = pwmCapTime;
    client->servo_dc_config_set(port, kHeadServo, config);
}

void OrraDevicePrivate::raiseHead() {
    if (!connected)
        return;
    qCDebug(lcOrraDevice) << "raiseHead";
    // Read once and never changed, so the last step can put back the cap the servo had before.
    const servo_dc_client_config_t config = client->servo_dc_config_get(port, kHeadServo);

    // A gentle, stall-tolerant lift first, so a head stuck in the print does not tear it.
    setHeadPwmCap(config, 2000, 5);
    // Starts from the library's default move and overrides only the fields below.
    auto lift = std::make_shared<servo_dc_move_config_t>(client->servo_dc_move_default(port));
    lift->move_type = 1;
    lift->distance = 35.0f;
    lift->speed_f = 2.5f;
    lift->accel_f = 2.5f;
    lift->ignore_stalls = true;
    client->servo_dc_move(port, kHeadServo, lift);
    // Each move is waited for and the motion queue flushed before the next PWM cap is set.
    waitForMove();
    flushMotionQueue();

    setHeadPwmCap(config, 3580, 200);
    qCDebug(lcOrraDevice) << "Unjamming head";
    // Setting the position to 0 makes the target of -5 below relative to where the lift ended.
    client->servo_dc_position_set_client(port, kHeadServo, 0.0f);
    auto settle = std::make_shared<servo_dc_move_config_t>(client->servo_dc_move_default(port));
    settle->move_type = 3;
    settle->target = -5.0;
    settle->speed_f = 1.0f;
    settle->accel_f = 1.0f;
    settle->ignore_stalls = true;
    client->servo_dc_move(port, kHeadServo, settle);
    waitForMove();
    flushMotionQueue();

    // Restores the cap and cap time read at the start.
    setHeadPwmCap(config, config.pwm_cap, config.pwm_cap_time);
}

// Reads the position once a second and stops when two readings match, for at most 60 readings,
// then reads once more to decide. Readings 10, 20, 20 end the loop after the second sleep, and the
// final read of 20 gives true. A head still moving after 60 seconds gives false.
bool OrraDevicePrivate::waitForMove() {
    qCDebug(lcOrraDevice) << "Waiting for move to complete";
    int previous = client->servo_dc_position_get(port, kHeadServo);
    for (int i = 0; i < 60; ++i) {
        QThread::sleep(1);
        const int position = client->servo_dc_position_get(port, kHeadServo);
        if (position == previous)
            break;
        previous = position;
    }
    const bool complete = client->servo_dc_position_get(port, kHeadServo) == previous;
    qCDebug(lcOrraDevice) << (complete ? "Move completed" : "Move not completed in time");
    return complete;
}

gcode_process_result_t OrraDevicePrivate::flushMotionQueue() {
    // M400 is sent as a G-code command, as a zero-terminated copy.
    return client->gcode_process_command(port, zeroTerminated("M400"));
}

void OrraDevicePrivate::enterDfu() {
    if (!connected)
        return;
    qCDebug(lcOrraDevice) << "enterDfu";
    client->Enter_dfu_mode(port);
    // Read again after the command, because an unplug while it ran clears connected; in that case
    // the port is not closed here.
    if (!connected)
        return;
    qCDebug(lcOrraDevice) << "closeDevice";
    try {
        KorvoTransport::close(port);
    } catch (const std::exception& e) {
        qCWarning(lcOrraDevice) << e.what();
    }
}

void OrraDevicePrivate::pollStatus() {
    // No status request is made while the printer is in FileRx.
    if (!connected || state == OrraDevice::FileRx)
        return;
    client->RequestStatus(port);
}

// Takes the KorvoClient member to call, so pause, resume and cancel share one error path.
bool OrraDevicePrivate::sendJobControl(void (KorvoClient::*send)(uint8_t)) {
    // A failed write throws; it must end in the future's false, not in the pool thread.
    try {
        (client->*send)(port);
    } catch (const std::exception& e) {
        qCWarning(lcOrraDevice) << "Job control not sent:" << e.what();
        return false;
    }
    return true;
}

bool OrraDevicePrivate::pausePrint() {
    if (!connected)
        return false;
    // Repeating a pause is a success without a send: Pausing or Paused already return true.
    switch (state.load()) {
    case OrraDevice::Building:
        qCDebug(lcOrraDevice) << "pausePrint";
        return sendJobControl(&KorvoClient::SendPause);
    case OrraDevice::Pausing:
    case OrraDevice::Paused:
        return true;
    default:
        return false;
    }
}

bool OrraDevicePrivate::resumePrint() {
    if (!connected)
        return false;
    switch (state.load()) {
    case OrraDevice::Paused:
        qCDebug(lcOrraDevice) << "resumePrint";
        // Sends the same SendPause command as pausePrint. Unpaused or Building count as success
        // without a send.
        return sendJobControl(&KorvoClient::SendPause);
    case OrraDevice::Unpaused:
    case OrraDevice::Building:
        return true;
    default:
        return false;
    }
}

bool OrraDevicePrivate::cancelPrint() {
    // Refused during FileRx; in any other connected state the abort is sent.
    if (!connected || state == OrraDevice::FileRx)
        return false;
    qCDebug(lcOrraDevice) << "cancelPrint";
    return sendJobControl(&KorvoClient::SendAbort);
}

void OrraDevicePrivate::startFilamentLoad() {
    if (!connected)
        return;
    qCDebug(lcOrraDevice) << "startFilamentLoad";
    client->load_initiate(port);
}

void OrraDevicePrivate::startFilamentUnload() {
    if (!connected)
        return;
    qCDebug(lcOrraDevice) << "startFilamentUnload";
    client->unload_initiate(port);
}

void OrraDevicePrivate::sendJobData(const QByteArray& data) {
    if (!connected)
        return;
    // No reply is checked here; the byte count is passed as unsigned.
    client->SendJobData(port, reinterpret_cast<const uint8_t*>(data.constData()), static_cast<unsigned>(data.size()));
}
