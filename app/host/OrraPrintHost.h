// The print host inside the program: the API keys, the server and its spool folder, started and stopped
// as the owner switches it.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class HostKeys;
class HostServer;
class OrraHostPrinters;

// Listens on 127.0.0.1 unless the owner opened it to the network. Keys live in an owner-only file in the
// config folder, uploads in an owner-only spool folder in the data folder. Application-key requests from
// clients (a host thread) arrive here as keyRequested() on the GUI thread; decide() answers them.
class OrraPrintHost : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 5000;
    // The app name the owner's own key is kept under.
    static constexpr const char* OwnerKeyApp = "Owner";

    // The printers must outlive the host. Empty folders mean the program's own config and data folders.
    explicit OrraPrintHost(OrraHostPrinters* printers, const QString& configFolder = QString(),
                           const QString& dataFolder = QString(), QObject* parent = nullptr);
    ~OrraPrintHost() override;

    // Starts listening (stopping first when it runs); false with errorText() when the address cannot be
    // bound or the spool folder cannot be made. Port 0 takes any free port.
    bool start(quint16 port = kDefaultPort, bool openToNetwork = false);
    void stop();
    bool isRunning() const;
    quint16 port() const;
    // Why the last start failed, as the owner reads it.
    QString errorText() const;

    // The base address a slicer takes for one printer: http://127.0.0.1:5000/printer/<cpu-id>/.
    QString printerAddress(const QString& cpuId) const;

    // The owner's API key, made on first use; newOwnerKey() revokes it and makes another.
    QString ownerKey();
    QString newOwnerKey();

    // Allows or refuses a client's application-key request; false for an unknown or expired token.
    bool decide(const QString& token, bool allow);

    HostKeys& keys();
    QString spoolFolder() const;

signals:
    void runningChanged(bool running);
    // A client (Cura, a phone app) asks for a key under the name `app`.
    void keyRequested(const QString& token, const QString& app);

private:
    OrraHostPrinters* m_printers;
    QString m_spoolFolder;
    std::unique_ptr<HostKeys> m_keys;
    std::unique_ptr<HostServer> m_server;
    QString m_error;
    bool m_open = false;
};
