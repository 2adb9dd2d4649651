// The part's picture chosen from a file's slicer metadata, QOI pictures decoded, and real slicer output read.
#include "printers/OrraJobMetadata.h"

#include <QBuffer>
#include <QTest>

namespace {

using Thumbnail = KorvoSlicerMetadata::Thumbnail;

// Copies the bytes into the vector form that the thumbnails and the decoder hold.
std::vector<uint8_t> bytesOf(const QByteArray& data) {
    return std::vector<uint8_t>(data.begin(), data.end());
}

// Saves a solid-colour picture to memory as PNG, or as JPEG for any other format. The recorded
// width and height come from the size, so they stay as they are if the bytes are cut later.
Thumbnail encoded(const QSize& size, const char* format, Qt::GlobalColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    Thumbnail thumbnail;
    thumbnail.format = qstrcmp(format, "PNG") == 0 ? KorvoSlicerMetadata::Png : KorvoSlicerMetadata::Jpg;
    thumbnail.width = size.width();
    thumbnail.height = size.height();
    thumbnail.bytes = bytesOf(data);
    return thumbnail;
}

// Builds a 14-byte header: "qoif", then width and height, each as four bytes with the high byte
// first (shifts 24, 16, 8, 0), then the channel count and a zero byte.
QByteArray qoiHeader(quint32 width, quint32 height, char channels = 4) {
    QByteArray header("qoif");
    for (quint32 value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += char((value >> shift) & 0xff);
    return header + channels + char(0);
}

// The length is given because the literal holds zero bytes, which would otherwise end it at the
// first one.
const QByteArray kQoiEnd("\0\0\0\0\0\0\0\1", 8);

} // namespace

class tst_OrraJobMetadata : public QObject {
    Q_OBJECT
private slots:
    void largestPictureThatDecodesIsShown();
    void qoiPicturesAreDecoded_data();
    void qoiPicturesAreDecoded();
    void realSlicerOutputGivesItsPicture();
};

void tst_OrraJobMetadata::largestPictureThatDecodesIsShown() {
    KorvoSlicerMetadata metadata;
    // No thumbnails gives a null picture.
    QVERIFY(OrraJobMetadata::pictureOf(metadata).isNull());
    metadata.thumbnails.push_back(encoded(QSize(16, 16), "PNG", Qt::red));
    metadata.thumbnails.push_back(encoded(QSize(220, 124), "JPG", Qt::green));
    metadata.thumbnails.push_back(encoded(QSize(32, 32), "PNG", Qt::blue));
    // The 220x124 picture is the largest (27280 pixels, against 1024 and 256), even though it is
    // listed second.
    QCOMPARE(OrraJobMetadata::pictureOf(metadata).size(), QSize(220, 124));
    // A large picture whose data is cut short gives way to the next largest.
    metadata.thumbnails[1].bytes.resize(40);
    QCOMPARE(OrraJobMetadata::pictureOf(metadata).size(), QSize(32, 32));
    // Blue shows that the 32x32 picture was taken, not the smaller red one.
    QCOMPARE(OrraJobMetadata::pictureOf(metadata).pixelColor(5, 5), QColor(Qt::blue));
}

// Every row that must fail expects a 0x0 size and no pixels, that is, a null picture.
void tst_OrraJobMetadata::qoiPicturesAreDecoded_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<QRgb>>("pixels");
    // One opaque red pixel, then a run of it: the whole picture red.
    QTest::newRow("rgb and run") << qoiHeader(2, 2) + QByteArray("\xfe\xff\x00\x00\xc2", 5) + kQoiEnd << QSize(2, 2)
                                 << QList<QRgb>{qRgb(255, 0, 0), qRgb(255, 0, 0), qRgb(255, 0, 0), qRgb(255, 0, 0)};
    // A colour, a small step from it, a larger one, and the first colour again from the index.
    QTest::newRow("diff, luma and index")
        << qoiHeader(4, 1, 3) + "\xfe\x0a\x14\x1e" + "\x7f" + "\xa5\x88" + "\x09" + kQoiEnd << QSize(4, 1)
        << QList<QRgb>{qRgb(10, 20, 30), qRgb(11, 21, 31), qRgb(16, 26, 36), qRgb(10, 20, 30)};
    QTest::newRow("rgba") << qoiHeader(1, 1) + QByteArray("\xff\x01\x02\x03\x80", 5) + kQoiEnd << QSize(1, 1)
                          << QList<QRgb>{qRgba(1, 2, 3, 0x80)};
    // The whole picture is refused, not returned partly filled.
    QTest::newRow("data ends before the picture") << qoiHeader(3, 1) + QByteArray("\xfe\xff\x00\x00", 4) + kQoiEnd << QSize(0, 0)
                                                  << QList<QRgb>{};
    QTest::newRow("colour cut by the end mark") << qoiHeader(1, 1) + "\xfe\xff" + kQoiEnd << QSize(0, 0)
                                                << QList<QRgb>{};
    // A zero side is refused even though the data after it is well formed.
    QTest::newRow("no pixels") << qoiHeader(0, 1) + "\xc0" + kQoiEnd << QSize(0, 0) << QList<QRgb>{};
    QTest::newRow("five channels") << qoiHeader(1, 1, 5) + "\xc0" + kQoiEnd << QSize(0, 0) << QList<QRgb>{};
    // Far more pixels than a picture for the panel has, announced in a few bytes.
    QTest::newRow("too large") << qoiHeader(65535, 65535) + "\xc0" + kQoiEnd << QSize(0, 0) << QList<QRgb>{};
    QTest::newRow("sides beyond any product") << qoiHeader(0xfffffffd, 0xffffd5fd) + "\xc0" + kQoiEnd << QSize(0, 0)
                                              << QList<QRgb>{};
    // A PNG signature fails on the first four bytes, the place where "qoif" is expected.
    QTest::newRow("not qoi") << QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(20, 0) << QSize(0, 0) << QList<QRgb>{};
}

void tst_OrraJobMetadata::qoiPicturesAreDecoded() {
    QFETCH(QByteArray, data);
    QFETCH(QSize, size);
    QFETCH(QList<QRgb>, pixels);
    const QImage image = OrraJobMetadata::decodeQoi(bytesOf(data));
    QCOMPARE(image.size(), size);
    // Pixels are listed row by row: index i is x = i % width, y = i / width, so in a 2x2 picture i
    // = 3 is (1, 1). The failing rows have no pixels, so the zero width is never divided by.
    for (int i = 0; i < pixels.size(); ++i)
        QCOMPARE(QColor::fromRgba(image.pixel(i % size.width(), i / size.width())), QColor::fromRgba(pixels[i]));
}

void tst_OrraJobMetadata::realSlicerOutputGivesItsPicture() {
    const QString slicers = QStringLiteral(VANTIX_TEST_DATA_DIR "/slicers/");
    const auto cura = OrraJobMetadata::read(slicers + "cura.gcode");
    QCOMPARE(cura->picture.size(), QSize(300, 300));
    QCOMPARE(cura->slicer.nozzle_target, 210.0);
    const auto prusa = OrraJobMetadata::read(slicers + "prusaslicer-jpg.gcode");
    QCOMPARE(prusa->picture.size(), QSize(220, 124));
    // The result is used without a check, so a missing file must still give a result, with no
    // picture and empty slicer facts.
    const auto missing = OrraJobMetadata::read(slicers + "missing.gcode");
    QVERIFY(missing->picture.isNull() && missing->slicer.Empty());
}

QTEST_GUILESS_MAIN(tst_OrraJobMetadata)
#include "tst_OrraJobMetadata.moc"
