// How the main window waits for the printer to join the network the owner chose.
#include "wifi/WiFiJoinRetry.h"

void WiFiJoinRetry::joinStarted() {
    m_retryCount = 1;
}

WiFiJoinRetry::Action WiFiJoinRetry::statusReceived(bool connected) {
    if (connected || m_retryCount == 0) {
        m_retryCount = 0;
        return Action::Done;
    }
    if (m_retryCount < QueriesPerJoin) {
        ++m_retryCount;
        return Action::QueryAgain;
    }
    m_retryCount = 0;
    return Action::ReportFailure;
}

QString WiFiJoinRetry::failureText() {
    return tr("The Vantix could not connect to the WiFi network;\nplease check that the password is correct.");
}
