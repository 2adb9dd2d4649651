// The program's log: start-up buffering, the rotating log file, secret masking and the category filter.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Stages: captureEarly() buffers every record in memory until the single-instance decision; the master
// then calls rotateLogs() and switchToLogFile(); a second instance calls flushPreLog() before it exits.
// The crash-dump handler (OrraCrashHandler) is installed separately by start-up.
namespace OrraLogging {

// <application data location>/log; follows XDG_DATA_HOME and the application name.
QString logDirectory();
// <log directory>/OrraConfig.log
QString logFilePath();

// Installs the buffering message handler; the handler it replaces is the one every later record is
// passed on to. A fatal record writes the buffer to the log file at once, as the process ends with it.
void captureEarly();

// Appends every buffered record to the log file in one write, each with the time it was logged, and
// empties the buffer. False when the log file cannot be opened: the records then go to the handler that
// captureEarly() replaced (standard error), after a line that says why.
bool flushPreLog();

// Moves a log file (a regular one) last modified before today to OrraConfig-<yyyy-MM-dd>.log and deletes rotated files
// whose name is dated more than 7 days ago. File-system errors are ignored.
void rotateLogs();

// Creates the log directory and installs the file message handler; records buffered since
// captureEarly() are written first.
//
// The log directory is kept at 0700 and the log files at 0600, also when they exist with wider
// permissions. Only a regular file is written to: in place of anything else (a FIFO, a link) the lines go
// to standard error alone, after a line that says why.
void switchToLogFile();

// Writes debug lines still held back by the file handler.
void flushLogFile();

// The file message handler (qInstallMessageHandler signature); safe from any thread.
void fileMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);

// Sets the category rules: "WiFiClient.debug=false".
void applyLogFilter();

// Replaces the string values of "key", "password", "access_token" and "refresh_token" members with
// "********", in plain JSON and in JSON that Qt's debug stream has quoted.
QString maskSecrets(const QString& text);

// One log line ending in '\n', with the text masked; empty for message types that are not logged.
QByteArray formatLine(const QDateTime& time, QtMsgType type, const char* category, const QString& text);

} // namespace OrraLogging
