// Fuzzes the single-instance channel's frame reader: any bytes from a peer, cut into pieces of varying
// size, must give the same messages as when they arrive at once, and the messages must survive being
// framed and read again.
#include "shell/IPCFrameReader.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void require(bool condition) {
    if (!condition)
        std::abort();
}

struct Outcome {
    QStringList messages;
    bool overlong = false;
};

// Reads like the peer does: never more than the reader wants, in pieces no larger than step.
Outcome read(const char* data, qint64 size, qint64 step) {
    Outcome outcome;
    IPCFrameReader reader;
    qint64 at = 0;
    while (at < size) {
        const qint64 wanted = reader.wanted();
        if (wanted == 0)
            break; // overlong: the peer drops the connection
        const qint64 n = qMin(qMin(wanted, step), size - at);
        reader.append(data + at, n);
        at += n;
        for (QString message; reader.takeMessage(&message);)
            outcome.messages.append(message);
    }
    outcome.overlong = reader.overlong();
    return outcome;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const char* data = reinterpret_cast<const char*>(bytes);
    const qint64 step = size ? 1 + bytes[0] % 16 : 1;
    const Outcome pieces = read(data, qint64(size), step);

    // All at once, through one append, as a burst from the socket would come.
    IPCFrameReader whole;
    whole.append(data, qint64(size));
    QStringList messages;
    for (QString message; whole.takeMessage(&message);)
        messages.append(message);
    require(messages == pieces.messages);
    require(whole.overlong() == pieces.overlong);

    // Invalid UTF-8 comes back as replacement characters, which may make a text too long to send again.
    QByteArray again;
    QStringList sendable;
    for (const QString& message : messages) {
        if (message.toUtf8().size() > int(IPCFrameReader::MaxMessageLength))
            continue;
        sendable.append(message);
        again += IPCFrameReader::frame(message);
    }
    const Outcome reread = read(again.constData(), again.size(), 7);
    require(reread.messages == sendable);
    require(!reread.overlong);
    return 0;
}
