// Where the standard-stream tee delivers its lines: one logging category at one level.
#pragma once

#include <QString>
#include <QtGlobal>

class QLoggingCategory;

class OrraStreamSink {
public:
    // Category "cout" at debug level, and "cerr" at warning level.
    static OrraStreamSink standardOutput();
    static OrraStreamSink standardError();

    OrraStreamSink(const QLoggingCategory& category, QtMsgType level);

    // Logs the line as one message if the level is enabled for the category.
    void operator()(const QString& line) const;

private:
    const QLoggingCategory* m_category;
    QtMsgType m_level;
};
