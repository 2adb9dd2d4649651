// Tests of the job pictures lists show: read on a worker once per file, small, and nothing for a file
// without a picture or one that is not there.
#include "printers/OrraJobPictures.h"

#include <QSignalSpy>
#include <QtTest>

class tst_OrraJobPictures : public QObject {
    Q_OBJECT

private slots:
    void readOnceAndKept_data();
    void readOnceAndKept();
    void goesWhileReading();
};

void tst_OrraJobPictures::readOnceAndKept_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size"); // 0x0: no picture
    QTest::newRow("PrusaSlicer, PNG") << QStringLiteral(VANTIX_TEST_DATA_DIR "/slicers/prusaslicer-png.gcode")
                                      << QSize(96, 54);
    QTest::newRow("Cura, 300x300") << QStringLiteral(VANTIX_TEST_DATA_DIR "/slicers/cura.gcode") << QSize(96, 96);
    QTest::newRow("no picture") << QStringLiteral(VANTIX_TEST_DATA_DIR "/gcode/two-towers.gcode") << QSize(0, 0);
    QTest::newRow("not there") << QStringLiteral(VANTIX_TEST_DATA_DIR "/slicers/gone.gcode") << QSize(0, 0);
}

void tst_OrraJobPictures::readOnceAndKept() {
    QFETCH(QString, file);
    QFETCH(QSize, size);
    OrraJobPictures pictures;
    QSignalSpy ready(&pictures, &OrraJobPictures::ready);
    // Nothing yet: the file is read on a worker, not here.
    QVERIFY(pictures.picture(file).isNull());
    QVERIFY(pictures.picture(file).isNull()); // asked again while reading: still one reading
    QVERIFY(ready.wait(10000));
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.first().first().toString(), file);
    const QImage picture = pictures.picture(file);
    QCOMPARE(picture.size(), size);
    QCOMPARE(pictures.picture(file), picture);
    QTest::qWait(0); // anything queued would be delivered now
    QCOMPARE(ready.count(), 1);
}

// A list that goes while its pictures are read takes the reading with it, without a late answer.
void tst_OrraJobPictures::goesWhileReading() {
    for (int i = 0; i < 20; ++i) {
        OrraJobPictures pictures;
        QVERIFY(pictures.picture(QStringLiteral(VANTIX_TEST_DATA_DIR "/slicers/cura.gcode")).isNull());
    }
    QCoreApplication::processEvents();
}

QTEST_GUILESS_MAIN(tst_OrraJobPictures)
#include "tst_OrraJobPictures.moc"
