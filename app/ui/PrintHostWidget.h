// The print host's part of the Settings page: the switch, each printer's address and the API key.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class PrintHostWidget;
}

class OrraHostPrinters;
class OrraPrintHost;
class OrraSettings;

// Applies the owner's settings to the host (on, port, open to the network) and asks the owner about each
// application-key request a client makes, No by default.
class PrintHostWidget : public QWidget {
    Q_OBJECT
public:
    explicit PrintHostWidget(QWidget* parent = nullptr);
    ~PrintHostWidget() override;

    // All three must outlive the widget; starts the host when the settings say so.
    void setHost(OrraPrintHost* host, OrraHostPrinters* printers, OrraSettings* settings);

private:
    void apply();
    void showAddresses();
    void showKey();
    void askAboutKey(const QString& token, const QString& app);

    std::unique_ptr<Ui::PrintHostWidget> ui;
    QPointer<OrraPrintHost> m_host;
    QPointer<OrraHostPrinters> m_printers;
    OrraSettings* m_settings = nullptr;
};
