// How the main window waits for the printer to join the network the owner chose.
#pragma once

#include <QCoreApplication>
#include <QString>

// The printer needs a few seconds to join; the window asks for its Wi-Fi status a few times before it
// calls the join failed. Holds no widget and starts no timer: the window reports each answer and
// carries out what comes back.
class WiFiJoinRetry {
    Q_DECLARE_TR_FUNCTIONS(MainWindow)

public:
    enum class Action {
        Done,          // nothing (more) to wait for: the spinner stops
        QueryAgain,    // still joining: ask again after RequeryMs, the spinner keeps turning
        ReportFailure, // the last look found no network: say so
        ReportLost,    // the printer went away before it joined: say so
    };

    static constexpr int RequeryMs = 2000;
    static constexpr int QueriesPerJoin = 3;

    // 0 while no join is awaited, else the number of the status query under way (1 to QueriesPerJoin).
    int retryCount() const { return m_retryCount; }
    bool joining() const { return m_retryCount != 0; }

    // The printer was told to join a network; its next status is the first look.
    void joinStarted();
    // The join ended without a status to wait for (the printer said why it failed): nothing is awaited.
    void joinEnded() { m_retryCount = 0; }
    Action statusReceived(bool connected);
    // There is no printer to ask any more (unplugged, or another one attached beside it).
    Action printerGone();

    static QString failureText();
    static QString lostText();

private:
    int m_retryCount = 0;
};
