// Packs bytes into one gzip member (RFC 1952) with zlib's deflate, the form support attachments travel in.
#pragma once

#include <QByteArray>

class OrraGzipMember {
public:
    // Header 1f 8b 08 00 00000000 00 ff (no name, no time, operating system "unknown"), the raw deflate
    // stream at zlib's default level, then CRC-32 and length modulo 2^32, little-endian. False, with
    // *member left empty, only when zlib fails (out of memory).
    static bool compress(const QByteArray& data, QByteArray* member);
};
