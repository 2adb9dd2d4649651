// Where the standard-stream tee delivers its lines: one logging category at one level.
#include "shell/OrraStreamSink.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMessageLogger>

namespace {
// The categories are named "cout" and "cerr", so Qt filter rules such as "cout.debug=false" can
// silence either stream on its own.
Q_LOGGING_CATEGORY(lcCout, "cout")
Q_LOGGING_CATEGORY(lcCerr, "cerr")
} // namespace

OrraStreamSink OrraStreamSink::standardOutput() {
    return OrraStreamSink(lcCout(), QtDebugMsg);
}

OrraStreamSink OrraStreamSink::standardError() {
    return OrraStreamSink(lcCerr(), QtWarningMsg);
}

OrraStreamSink::OrraStreamSink(const QLoggingCategory& category, QtMsgType level)
    : m_category(&category), m_level(level) {}

void OrraStreamSink::operator()(const QString& line) const {
    // The check comes first, so a disabled category costs no logger and no message.
    if (!m_category->isEnabled(m_level))
        return;
    // No file, line or function is given, so handlers see only the category name as the message's
    // origin.
    const QMessageLogger logger(nullptr, 0, nullptr, m_category->categoryName());
    switch (m_level) {
    case QtDebugMsg:
        logger.debug() << line;
        break;
    case QtInfoMsg:
        logger.info() << line;
        break;
    case QtWarningMsg:
        logger.warning() << line;
        break;
    // QtCriticalMsg and QtFatalMsg both land here, so a sink at fatal level logs at critical and
    // does not end the program.
    default:
        logger.critical() << line;
        break;
    }
}
