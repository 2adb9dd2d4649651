// gzip members as the support desk receives them, checked by the gzip tool itself.
#include "GzipTool.h"
#include "cloud/OrraGzipMember.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

namespace {


// The generator is seeded with 7, so the noise row holds the same bytes on every run; each byte is
// the low eight bits of one 32-bit draw.
QByteArray noise(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xff);
    return bytes;
}

// Reads four bytes from at as an unsigned little-endian value: the loop starts at the highest byte
// and shifts each lower one in, so bytes 01 02 00 00 give 513.
quint32 littleEndian32(const QByteArray& bytes, int at) {
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

} // namespace

class tst_OrraGzipMember : public QObject {
    Q_OBJECT

private slots:
    void gzipAcceptsAndRestores_data();
    void gzipAcceptsAndRestores();
};

void tst_OrraGzipMember::gzipAcceptsAndRestores_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("1 MiB of log text")
        << QByteArray("2024.05.01 13:14:15:016 - cout Debug: \"line\"\n").repeated(24000);
    QTest::newRow("1 MiB of noise") << noise(1048576);
    QTest::newRow("zero bytes, 3 MiB") << QByteArray(3 * 1048576, '\0');
}

void tst_OrraGzipMember::gzipAcceptsAndRestores() {
    QFETCH(QByteArray, data);
    QByteArray member;
    QVERIFY(OrraGzipMember::compress(data, &member));

    // The first ten bytes must equal a fixed header, and the last four must hold the input length,
    // which gzip keeps modulo 2^32 in little-endian order.
    QCOMPARE(member.left(10).toHex(), QByteArray("1f8b08000000000000ff"));
    QCOMPARE(littleEndian32(member, member.size() - 4), quint32(data.size()));

    QByteArray output;
    // gzip -t checks the member's integrity; -d -c then decompresses it to standard output so the
    // bytes can be compared with the input.
    QVERIFY2(runGzip({QStringLiteral("-t")}, member, &output), "gzip -t refused the member");
    QByteArray restored;
    QVERIFY(runGzip({QStringLiteral("-d"), QStringLiteral("-c")}, member, &restored));
    QCOMPARE(restored.size(), data.size());
    QVERIFY(restored == data);
}

QTEST_GUILESS_MAIN(tst_OrraGzipMember)
#include "tst_OrraGzipMember.moc"
