// Asks for the user name and password that a web proxy demands.
#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class ProxyDialog;
}

class ProxyDialog : public QDialog {
    Q_OBJECT
    Q_PROPERTY(QString user READ user WRITE setUser NOTIFY userChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
public:
    explicit ProxyDialog(QWidget* parent = nullptr);
    ~ProxyDialog() override;

    QString user() const;
    QString password() const;

public slots:
    void setUser(const QString& user);
    void setPassword(const QString& password);

signals:
    // Emitted for typing and for setUser with a different value; setPassword and passwordChanged
    // pair up the same way.
    void userChanged(QString user);
    void passwordChanged(QString password);

private:
    // Created in the constructor and deleted in the destructor.
    Ui::ProxyDialog* ui;
};
