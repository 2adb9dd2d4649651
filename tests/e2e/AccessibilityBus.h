// The desktop's accessibility bus for one end-to-end run, and a screen reader's view of the program through it.
#pragma once

#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A session bus of its own and at-spi2-core's bus launcher on it. Qt's bridge only registers the program
// reliably when the accessibility bus appears after the program's first window: started before, the
// bridge talks to the registry before its own connection is up and never tries again. So: start(),
// launch the program with environment(), wait for its window, then startLauncher().
class AccessibilityBus {
public:
    explicit AccessibilityBus(const QString& display);
    ~AccessibilityBus();

    bool start();
    bool startLauncher();
    // DBUS_SESSION_BUS_ADDRESS and the switch that turns Qt's bridge on.
    QProcessEnvironment environment() const;

    // Every showing object of the application's windows (atspi_read.py tree), one JSON object each.
    bool readTree(const QString& application, QJsonArray* nodes);
    // Clicks the window whose title is title (nothing else gives it the keyboard without a window
    // manager), presses Tab count times and lists the object holding the focus after each press.
    bool walkTab(const QString& application, const QString& title, int count, QJsonArray* focused);

    // Listens for the object at path (as readTree gives it) to change its name; true once listening.
    bool listenForName(const QString& application, const QString& path);
    // The name the object took, once it changed within timeoutMs.
    bool heardName(int timeoutMs, QString* name);

    QString lastError() const { return m_error; }

private:
    QProcessEnvironment readerEnvironment() const;
    bool run(const QStringList& arguments, QJsonArray* lines);
    bool fail(const QString& text);

    QString m_display;
    QTemporaryDir m_runtime;
    QProcess m_bus;
    QProcess m_launcher;
    QProcess m_listener;
    QString m_address;
    QString m_error;
};
