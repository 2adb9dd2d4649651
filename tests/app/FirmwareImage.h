// Firmware images as the store serves them: content that names its version near the start, and the DFU
// suffix for the printer's update-mode ids with the CRC dfu-util checks.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace firmwareimage {

inline QByteArray content(const QString& version, int size) {
    QByteArray bytes = "vantix-fw-version=" + version.toLatin1() + '\0';
    for (int i = bytes.size(); i < size; ++i)
        bytes.append(static_cast<char>(i * 7 % 256));
    return bytes.left(size);
}

inline QByteArray withSuffix(const QByteArray& content) {
    QByteArray image = content;
    auto little = [&image](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            image.append(static_cast<char>(value >> (8 * i) & 0xFF));
    };
    little(0xFFFF, 2); // any release
    little(0x0003, 2); // update-mode product
    little(0x7B4E, 2);
    little(0x0100, 2); // a plain DFU file: raw content for -s
    image.append("UFD\x10", 4);
    uint32_t crc = 0xFFFFFFFF; // CRC-32 without the final inversion
    for (char byte : image) {
        crc ^= static_cast<uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    little(crc, 4);
    return image;
}

} // namespace firmwareimage
