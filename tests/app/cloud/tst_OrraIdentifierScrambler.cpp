// The printer-identifier scrambling against vectors worked out by hand from the rule, not from the code.
#include "cloud/OrraIdentifierScrambler.h"

#include <QtTest>

// Each row pairs an identifier and a key with the expected scrambled text, and the scramble slot
// compares the result with it.
class TestOrraIdentifierScrambler : public QObject {
    Q_OBJECT
private slots:
    void scramble_data();
    void scramble();
};

void TestOrraIdentifierScrambler::scramble_data() {
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("expected");
    // 00 41 42 ^ 01 02 03 = 01 43 41
    QTest::newRow("identifier shorter than the key") << "AB" << QByteArray("\x01\x02\x03") << "AUNB";
    // 41 42 43 44 ^ 00 00 01 01 = 41 42 42 45
    QTest::newRow("key shorter than the identifier") << "ABCD" << QByteArray("\x01\x01") << "QUJCRQ==";
    // Equal bytes cancel under XOR, so this row yields two zero bytes in their base64 form.
    QTest::newRow("same length gives zero bytes") << "ab" << QByteArray("ab") << "AAA=";
    // UTF-8 c3 84 31 ^ 00 00 6b = c3 84 5a
    QTest::newRow("identifier is encoded as UTF-8") << QString::fromUtf8("\xc3\x84"
                                                                         "1")
                                                    << QByteArray("k") << "w4Ra";
    // The identifier is 12 characters and the key 16 bytes, so the identifier is padded with four
    // zero bytes at the front, as in the first row.
    QTest::newRow("typical printer identifier")
        << "3359345A3034" << QByteArray("vantix-dev-key-0") << "dmFudFpLGF1WQhgqVkkeBA==";
}

void TestOrraIdentifierScrambler::scramble() {
    QFETCH(QString, identifier);
    QFETCH(QByteArray, key);
    QFETCH(QString, expected);
    QCOMPARE(OrraIdentifierScrambler::scramble(identifier, key), expected);
}

// No application object is made: scramble is a static call that needs no event loop.
QTEST_APPLESS_MAIN(TestOrraIdentifierScrambler)
#include "tst_OrraIdentifierScrambler.moc"
