// The scrambled printer identifier ("sid") that firmware-update queries carry instead of the plain one.
#pragma once

#include <QByteArray>
#include <QString>

class OrraIdentifierScrambler {
public:
    // UTF-8 bytes of the identifier XOR the key, the shorter one left-padded with zero bytes, in
    // standard Base64. The store undoes it with the same key.
    static QString scramble(const QString& identifier, const QByteArray& key);
};
