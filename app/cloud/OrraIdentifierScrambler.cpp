// Scrambling of printer identifiers for the store's firmware query.
#include "cloud/OrraIdentifierScrambler.h"

QString OrraIdentifierScrambler::scramble(const QString& identifier, const QByteArray& key) {
    QByteArray id = identifier.toUtf8();
    QByteArray pad = key;
    // Both byte strings are left-padded to the longer size. For example, a 3-byte identifier and a
    // 5-byte key both become 5 bytes, the identifier with two zero bytes in front, before the
    // byte-wise XOR.
    const int length = qMax(id.size(), pad.size());
    id.prepend(QByteArray(length - id.size(), '\0'));
    pad.prepend(QByteArray(length - pad.size(), '\0'));
    for (int i = 0; i < length; ++i)
        id[i] = char(id.at(i) ^ pad.at(i));
    return QString::fromLatin1(id.toBase64());
}
