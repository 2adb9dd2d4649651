// The e-mail address rule shared by the support report and the account forms.
#include "cloud/OrraEmailAddress.h"

#include <QtTest>

class tst_OrraEmailAddress : public QObject {
    Q_OBJECT

private slots:
    void isValid_data();
    void isValid();
};

// Each row pairs an address with the answer OrraEmailAddress::isValid must give; the accepted
// addresses come first, then the refused ones.
void tst_OrraEmailAddress::isValid_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "ann@example.org" << true;
    QTest::newRow("three-letter domain in capitals") << "ANN@EXAMPLE.COM" << true;
    QTest::newRow("two-letter country domain") << "ann@example.de" << true;
    QTest::newRow(".museum") << "curator@louvre.museum" << true;
    QTest::newRow(".agency") << "desk@travel.agency" << true;
    QTest::newRow("long new domain") << "me@shop.international" << true;
    // Together with the one-letter and 64-letter rows below, this bounds the top-level domain to 2
    // up to 63 letters: 63 x's pass, 64 fail, and so does a single letter.
    QTest::newRow("63-letter domain") << "a@b." + QString(63, 'x') << true;
    QTest::newRow("local part with ._%+-") << "first.last+tag_x%y-z@mail.example.net" << true;
    QTest::newRow("sub-domains and hyphens") << "a@mx-1.eu.example.co.uk" << true;

    QTest::newRow("empty") << "" << false;
    QTest::newRow("no at sign") << "ann.example.org" << false;
    QTest::newRow("two at signs") << "ann@home@example.org" << false;
    QTest::newRow("no local part") << "@example.org" << false;
    QTest::newRow("no top-level domain") << "ann@localhost" << false;
    QTest::newRow("one-letter domain") << "ann@example.o" << false;
    QTest::newRow("64-letter domain") << "a@b." + QString(64, 'x') << false;
    // The top-level domain takes letters only, while the parts before it may hold digits and
    // hyphens, as mx-1 in the sub-domain row shows.
    QTest::newRow("digit in top-level domain") << "ann@example.c0m" << false;
    QTest::newRow("blank inside") << "ann example@example.org" << false;
    // These four rows require the whole string to match: a blank or line break before or after an
    // otherwise valid address, or a second address on a following line, must fail.
    QTest::newRow("leading blank") << " ann@example.org" << false;
    QTest::newRow("trailing blank") << "ann@example.org " << false;
    QTest::newRow("trailing line break") << "ann@example.org\n" << false;
    QTest::newRow("two lines") << "ann@example.org\nbob@example.org" << false;
    // Only ASCII letters count, so a letter outside ASCII in the local part makes the address
    // invalid.
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("jörg@example.org") << false;
    QTest::newRow("display-name form") << "Ann <ann@example.org>" << false;
}

void tst_OrraEmailAddress::isValid() {
    QFETCH(QString, address);
    QFETCH(bool, valid);
    // Each row runs this slot once; QFETCH reads the columns by the names given in isValid_data.
    QCOMPARE(OrraEmailAddress::isValid(address), valid);
}

QTEST_GUILESS_MAIN(tst_OrraEmailAddress)
#include "tst_OrraEmailAddress.moc"
