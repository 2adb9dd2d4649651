// How the main window waits for the printer to join the network the owner chose.
#include "wifi/WiFiJoinRetry.h"

void WiFiJoinRetry::joinStarted() {
    // 1 marks the first status query as under way.
    m_retryCount = 1;
}

WiFiJoinRetry::Action WiFiJoinRetry::statusReceived(bool connected) {
    // A status that arrives while no join is awaited also yields Done.
    if (connected || m_retryCount == 0) {
        m_retryCount = 0;
        return Action::Done;
    }
    // With QueriesPerJoin 3, failed looks at 1 and 2 ask again and a failed look at 3 reports
    // failure, so the printer gets three looks.
    if (m_retryCount < QueriesPerJoin) {
        ++m_retryCount;
        return Action::QueryAgain;
    }
    m_retryCount = 0;
    return Action::ReportFailure;
}

WiFiJoinRetry::Action WiFiJoinRetry::printerGone() {
    const bool joining = m_retryCount != 0;
    m_retryCount = 0;
    // A printer leaving while no join is awaited needs no message.
    return joining ? Action::ReportLost : Action::Done;
}

QString WiFiJoinRetry::failureText() {
    return tr("The Vantix could not connect to the WiFi network;\nplease check that the password is correct.");
}

QString WiFiJoinRetry::lostText() {
    return tr("The Vantix was disconnected before it could join the WiFi network.\n"
              "Please check that it is attached to the computer and try again.");
}
