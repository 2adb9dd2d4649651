// One end-to-end run: an X server of its own, the stand-in store, and the real program driven through the preloaded
// agent.
#pragma once

#include "StandInNetworkManager.h"
#include "StoreStandIn.h"

#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// Every helper returns false (and says why in lastError()) instead of failing the test itself, so the
// test can report with QVERIFY2 where it happened. Timeouts are in milliseconds.
class E2eSession {
public:
    E2eSession();
    ~E2eSession();

    // Xvfb on a display it picks itself, so runs in parallel never share a screen.
    bool startDisplay();
    // The X display startDisplay() chose (":N").
    QString display() const { return m_display; }
    bool startStore();
    // The host's Wi-Fi service for the program: NetworkManager's stand-in on a private bus.
    bool startNetworkManager();
    StoreStandIn& store() { return m_store; }

    // The directory in which the program keeps its data (logs, dumps); private to this session.
    QString dataDir() const;
    QString dumpsDir() const;
    // The program's configuration home (settings, autostart entries).
    QString configDir() const;
    // Where the simulated bus announces printers in firmware-update mode to the stand-in dfu-util.
    QString simDfuDir() const;

    // The program that launch() and runAnother() start instead of the build tree's (an installed copy).
    void setProgram(const QString& path) { m_programPath = path; }
    // Starts VantixTool with "--devws" and arguments, the simulated bus and the agent preloaded, and
    // waits until the agent answers. extra is added to (and overrides) the session's environment.
    bool launch(const QStringList& arguments, const QProcessEnvironment& extra = QProcessEnvironment());
    // Runs one more VantixTool with the session's environment (and its own agent socket) to its end;
    // false when it does not end within timeoutMs. Its exit code and output through code and output.
    bool runAnother(const QStringList& arguments, int timeoutMs, int* code, QString* output = nullptr);
    // Connects again, for an instance the program started itself (the agent is inherited with it).
    bool reconnect(int timeoutMs);
    bool programRunning() const;
    // Waits for the launched process to end; its exit code through code.
    bool waitForExit(int timeoutMs, int* code = nullptr);
    QString programOutput();

    QJsonObject call(const QJsonObject& request);
    bool ok(const QJsonObject& request);

    bool waitFor(const std::function<bool()>& condition, int timeoutMs);
    QJsonObject find(const QString& name);
    QString text(const QString& name);
    QString currentPage(const QString& stack);
    bool click(const QString& name);
    bool type(const QString& name, const QString& text);
    bool waitForPage(const QString& stack, const QString& page, int timeoutMs);
    bool waitForText(const QString& name, const QString& contains, int timeoutMs);
    bool waitForEnabled(const QString& name, int timeoutMs);
    // Waits for a message box whose text contains the given text, then presses button on it.
    bool answerBox(const QString& contains, const QString& button, int timeoutMs);
    bool boxShowing(const QString& contains);
    // The CPU id the stand-in printer on the port reports; empty while there is none.
    QString printerCpuId(int port);
    // Pages the program (or an instance it started) asked the desktop to open, in order.
    QStringList openedUrls() const;
    bool acceptDialog(const QString& nameOrClass, int timeoutMs);
    bool showPage(const QString& stack, const QString& page);
    // The process the agent runs in now; for an instance the program started itself, which the
    // session then ends when it ends.
    qint64 agentPid();
    void adoptProcess(qint64 pid) { m_adopted = pid; }
    // The whole screen as build/screenshots/e2e/<name>.png.
    bool screenshot(const QString& name);

    QString lastError() const { return m_error; }

private:
    bool fail(const QString& text);

    QTemporaryDir m_home;
    QProcess m_xvfb;
    QString m_display;
    StandInNetworkManager m_networkManager;
    StoreStandIn m_store;
    bool m_storeStarted = false;
    QProcess m_program;
    QString m_programPath;
    QProcessEnvironment m_environment;
    QLocalSocket m_socket;
    QString m_socketPath;
    QString m_error;
    qint64 m_adopted = 0;
};
