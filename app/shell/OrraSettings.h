// The program's persistent per-user settings (store user, web tokens, bridge switch) and run at sign-in.
#pragma once

#include <QSettings>
#include <QString>

// Cheap to create: every instance reads and writes the same store, file or registry. Setters emit only
// when the value changes, and only on the instance that made the change.
class OrraSettings : public QSettings {
    Q_OBJECT
    Q_PROPERTY(QString webAccessToken READ webAccessToken WRITE setWebAccessToken NOTIFY webAccessTokenChanged)
    Q_PROPERTY(QString webRefreshToken READ webRefreshToken WRITE setWebRefreshToken NOTIFY webRefreshTokenChanged)
    Q_PROPERTY(bool usbBridge READ usbBridge WRITE setUsbBridge NOTIFY usbBridgeChanged)
    Q_PROPERTY(bool desktopNotices READ desktopNotices WRITE setDesktopNotices NOTIFY desktopNoticesChanged)
public:
    explicit OrraSettings(QObject* parent = nullptr);

    QString webUser() const;
    QString webAccessToken() const;
    QString webRefreshToken() const;
    bool usbBridge() const;
    // Whether prints' ends and printers waiting reach the desktop's notices; on unless the owner says not.
    bool desktopNotices() const;
    // Whether a printer holding a job keeps the PC from sleeping; on unless the owner says not.
    bool keepAwakeWhilePrinting() const;
    // The newer program version a packaged copy last told of: the system's updates bring it, so once is enough.
    // The print host for slicers and apps: off, on port 5000 and loopback-only until the owner says otherwise.
    bool printHostEnabled() const;
    void setPrintHostEnabled(bool on);
    int printHostPort() const;
    void setPrintHostPort(int port);
    bool printHostOpenToNetwork() const;
    void setPrintHostOpenToNetwork(bool open);
    QString toldSystemUpdateVersion() const;
    void setToldSystemUpdateVersion(const QString& version);

public slots:
    void setWebUser(const QString& user);
    void setWebAccessToken(const QString& token);
    void setWebRefreshToken(const QString& token);
    void setUsbBridge(bool bridge);
    void setDesktopNotices(bool on);
    void setKeepAwakeWhilePrinting(bool on);

signals:
    void webUserChanged(const QString& user);
    void webAccessTokenChanged(const QString& token);
    void webRefreshTokenChanged(const QString& token);
    void usbBridgeChanged(bool bridge);
    void desktopNoticesChanged(bool on);
    void keepAwakeWhilePrintingChanged(bool on);

private:
    // The tokens are stored in clear, so the file is for its user's eyes only.
    void restrictToUser() const;
};

// Whether the program is registered to start at sign-in.
bool runAtSignIn();
// true registers this executable with "--silent" (replacing an entry for another path); false removes the
// registration, silently when there is none.
void setRunAtSignIn(bool enabled);
