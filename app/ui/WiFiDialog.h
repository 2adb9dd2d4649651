// Asks for the name and key of the Wi-Fi network the printer should join.
#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class WiFiDialog;
}

class WiFiDialog : public QDialog {
    Q_OBJECT
    Q_PROPERTY(QString ssid READ ssid WRITE setSsid NOTIFY ssidChanged)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(bool keyEnabled READ keyEnabled WRITE setKeyEnabled NOTIFY keyEnabledChanged)
public:
    explicit WiFiDialog(QWidget* parent = nullptr);
    ~WiFiDialog() override;

    QString ssid() const;
    QString key() const;
    // An open network needs no key.
    bool keyEnabled() const;

public slots:
    void setSsid(const QString& ssid);
    void setKey(const QString& key);
    void setKeyEnabled(bool enabled);
    void on_showPasswordCheck_clicked(bool checked);

signals:
    void ssidChanged(QString ssid);
    void keyChanged(QString key);
    void keyEnabledChanged(bool enabled);

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui::WiFiDialog* ui;
};
