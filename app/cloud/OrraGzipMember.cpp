// gzip member writer over zlib's raw deflate.
#include "cloud/OrraGzipMember.h"

#include <zlib.h>

#include <limits>

namespace {

void appendLittleEndian32(QByteArray* out, quint32 value) {
    for (int shift = 0; shift < 32; shift += 8)
        out->append(char((value >> shift) & 0xff));
}

} // namespace

bool OrraGzipMember::compress(const QByteArray& data, QByteArray* member) {
    member->clear();
    z_stream stream{};
    // Negative window bits: a bare deflate stream, so the header and trailer are exactly ours.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;

    static const char header[] = {'\x1f', '\x8b', '\x08', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00', '\xff'};
    QByteArray out(header, int(sizeof(header)));
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* next = reinterpret_cast<const Bytef*>(data.constData());
    qint64 left = data.size();
    // zlib counts in uInt; feeding it in slices keeps every size in range whatever the input.
    constexpr qint64 slice = std::numeric_limits<uInt>::max() / 2;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    int result = Z_OK;
    do {
        const uInt take = uInt(qMin(left, slice));
        crc = crc32(crc, next, take);
        stream.next_in = const_cast<Bytef*>(next);
        stream.avail_in = take;
        next += take;
        left -= take;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) {
                deflateEnd(&stream);
                return false;
            }
            out.append(buffer.constData(), buffer.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    } while (left > 0);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return false;

    appendLittleEndian32(&out, quint32(crc));
    appendLittleEndian32(&out, quint32(quint64(data.size()) & 0xffffffffu));
    *member = out;
    return true;
}
