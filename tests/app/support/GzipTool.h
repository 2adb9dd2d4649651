// Runs the system's gzip on bytes, so the tests judge gzip members with the real tool.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// Runs gzip with the arguments on the input; false when it cannot run or fails. Its standard output
// goes to output.
inline bool runGzip(const QStringList& arguments, const QByteArray& input, QByteArray* output) {
    QProcess gzip;
    gzip.start(QStringLiteral(VANTIX_TEST_GZIP), arguments);
    if (!gzip.waitForStarted(10000))
        return false;
    gzip.write(input);
    gzip.closeWriteChannel();
    if (!gzip.waitForFinished(60000))
        return false;
    *output = gzip.readAllStandardOutput();
    return gzip.exitStatus() == QProcess::NormalExit && gzip.exitCode() == 0;
}
