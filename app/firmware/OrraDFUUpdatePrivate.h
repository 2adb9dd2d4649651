// State of one flashing run: the dfu-util process, the last progress and the tail of its output.
#pragma once

#include "firmware/OrraDFUDevice.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>

#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcDFUUpdate)

class OrraDFUUpdate;

class OrraDFUUpdatePrivate {
public:
    // Only this much of dfu-util's output is kept, however long the run.
    static constexpr int kTailCapacity = 1024;

    explicit OrraDFUUpdatePrivate(OrraDFUUpdate* owner);

    void start(const OrraDFUDevice& device, const QString& firmwareFile);

    // The percentage a chunk of output reports: the first number followed by "%" with white space on
    // both sides. A percentage split across two reads is in neither.
    static std::optional<qint64> progressIn(const QByteArray& chunk);
    // Appends to the tail, dropping the oldest bytes beyond its capacity.
    static void appendToTail(QByteArray& tail, const QByteArray& chunk);

    OrraDFUUpdate* const q;
    qint64 progress = 0;
    bool succeeded = false;
    bool failed = false;
    QByteArray outputTail;

private:
    void readOutput();
    void processFailed(QProcess::ProcessError error);
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void silenceElapsed();
    void end(bool ok);

    QProcess* process = nullptr;
    QTimer silence;
    bool silenced = false;
};
