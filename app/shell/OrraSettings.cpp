// The program's persistent per-user settings (store user, web tokens, bridge switch) and run at sign-in.
#include "shell/OrraSettings.h"

#include "shell/OrraAutostartEntry.h"
#include "shell/OrraStartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace {
// Warnings about the settings file go to this category, so a log filter can pick them out.
Q_LOGGING_CATEGORY(lcSettings, "OrraSettings")

const QString kUser = QStringLiteral("user");
const QString kAccessToken = QStringLiteral("access_token");
const QString kRefreshToken = QStringLiteral("refresh_token");
const QString kUsbBridge = QStringLiteral("usb_bridge");
const QString kDesktopNotices = QStringLiteral("desktop_notices");
const QString kKeepAwakeWhilePrinting = QStringLiteral("keep_awake_while_printing");
// The slash puts the three print-host values in one "print_host" group of the store.
const QString kPrintHostEnabled = QStringLiteral("print_host/enabled");
const QString kPrintHostPort = QStringLiteral("print_host/port");
const QString kPrintHostOpen = QStringLiteral("print_host/open_to_network");
const QString kToldSystemUpdate = QStringLiteral("told_system_update_version");
// Start-up looks for the entry under this file name; the desktop shows the display name.
const QString kRunEntryName = QStringLiteral("ZudoDod");
// The icon the package installs (packaging/vantixtool.desktop names it too).
const QString kIconName = QStringLiteral("vantixtool");
} // namespace

// Every instance restricts the file on construction, so it exists owner-only before any value is
// written through it.
OrraSettings::OrraSettings(QObject* parent)
    : QSettings(QSettings::UserScope, QStringLiteral("Halcyra"), QStringLiteral("Vantix"), parent) {
    restrictToUser();
}

void OrraSettings::restrictToUser() const {
    const QString path = fileName();
    // On a native format, a relative file name means the store is not a file, so there are no
    // permissions to change.
    if (format() == QSettings::NativeFormat && !QFileInfo(path).isAbsolute())
        return; // a registry key, not a file
    const QFileDevice::Permissions userOnly = QFile::ReadOwner | QFile::WriteOwner;
    QFile file(path);
    if (!file.exists()) {
        // Created empty before the first value is written; later saves keep the permissions.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Append never truncates, so a file that appears between the existence check and this open
        // keeps its contents.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            qCWarning(lcSettings) << "Cannot create the settings file" << path << file.errorString();
            return;
        }
        file.close();
    }
    // ReadUser and WriteUser are left out of the mask alongside the owner bits, so only group or
    // other bits trigger the change; a file at 0644 has group read set and is set to read and
    // write for the owner alone.
    if ((file.permissions() & ~(userOnly | QFile::ReadUser | QFile::WriteUser)) != 0 && !file.setPermissions(userOnly))
        qCWarning(lcSettings) << "Cannot restrict the settings file" << path << file.errorString();
}

QString OrraSettings::webUser() const {
    return value(kUser).toString();
}

QString OrraSettings::webAccessToken() const {
    return value(kAccessToken).toString();
}

QString OrraSettings::webRefreshToken() const {
    return value(kRefreshToken).toString();
}

bool OrraSettings::usbBridge() const {
    return value(kUsbBridge, false).toBool();
}

bool OrraSettings::desktopNotices() const {
    return value(kDesktopNotices, true).toBool();
}

// Comparing with the stored value first means a repeated value neither writes nor emits: on a
// fresh store desktopNotices() already reads true, so setDesktopNotices(true) does nothing.
void OrraSettings::setDesktopNotices(bool on) {
    if (desktopNotices() == on)
        return;
    setValue(kDesktopNotices, on);
    emit desktopNoticesChanged(on);
}

bool OrraSettings::keepAwakeWhilePrinting() const {
    return value(kKeepAwakeWhilePrinting, true).toBool();
}

void OrraSettings::setKeepAwakeWhilePrinting(bool on) {
    if (keepAwakeWhilePrinting() == on)
        return;
    setValue(kKeepAwakeWhilePrinting, on);
    emit keepAwakeWhilePrintingChanged(on);
}

bool OrraSettings::printHostEnabled() const {
    return value(kPrintHostEnabled, false).toBool();
}

// The print-host setters write unconditionally and emit no signal; they have no change signals.
void OrraSettings::setPrintHostEnabled(bool on) {
    setValue(kPrintHostEnabled, on);
}

int OrraSettings::printHostPort() const {
    bool ok = false;
    // Both a non-number and an out-of-range number fall back to 5000, so a stored 70000 yields
    // 5000, as does a stored "abc".
    const int port = value(kPrintHostPort, 5000).toInt(&ok);
    return ok && port > 0 && port < 65536 ? port : 5000;
}

void OrraSettings::setPrintHostPort(int port) {
    setValue(kPrintHostPort, port);
}

bool OrraSettings::printHostOpenToNetwork() const {
    return value(kPrintHostOpen, false).toBool();
}

void OrraSettings::setPrintHostOpenToNetwork(bool open) {
    setValue(kPrintHostOpen, open);
}

QString OrraSettings::toldSystemUpdateVersion() const {
    return value(kToldSystemUpdate).toString();
}

void OrraSettings::setToldSystemUpdateVersion(const QString& version) {
    setValue(kToldSystemUpdate, version);
}

void OrraSettings::setWebUser(const QString& user) {
    if (webUser() == user)
        return;
    setValue(kUser, user);
    emit webUserChanged(user);
}

void OrraSettings::setWebAccessToken(const QString& token) {
    if (webAccessToken() == token)
        return;
    setValue(kAccessToken, token);
    emit webAccessTokenChanged(token);
}

void OrraSettings::setWebRefreshToken(const QString& token) {
    if (webRefreshToken() == token)
        return;
    setValue(kRefreshToken, token);
    emit webRefreshTokenChanged(token);
}

void OrraSettings::setUsbBridge(bool bridge) {
    if (usbBridge() == bridge)
        return;
    setValue(kUsbBridge, bridge);
    emit usbBridgeChanged(bridge);
}

// Only the entry's existence is checked, not which program it starts.
bool runAtSignIn() {
    return OrraAutostartEntry(kRunEntryName).exists();
}

void setRunAtSignIn(bool enabled) {
    // The entry carries the file name start-up looks for, the display name and the package's icon,
    // so writing and removing address the same entry.
    const OrraAutostartEntry entry(kRunEntryName, QString::fromLatin1(OrraStartup::DisplayName), kIconName);
    if (enabled) {
        // The running executable's own path is registered, so an entry written by a copy at
        // another path is replaced.
        const QString program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        if (!entry.write(program, {QStringLiteral("--silent")}))
            qCWarning(lcSettings) << "Cannot register the program to run at sign-in in" << entry.filePath();
    } else if (!entry.remove()) {
        qCWarning(lcSettings) << "Cannot remove the run-at-sign-in entry" << entry.filePath();
    }
}
