// Every picture, style sheet and catalogue the program loads by resource path is compiled in and usable.
#include "shell/OrraResources.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

// A picture whose every pixel is transparent rendered from a broken drawing.
bool hasVisiblePixels(const QImage& image) {
    // Converting first gives every format the same 32-bit layout with an alpha channel, so each
    // row can be read as QRgb values. A null or empty picture has no rows and counts as invisible.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            // The scan stops at the first pixel with any opacity.
            if (qAlpha(line[x]) > 0)
                return true;
        }
    }
    return false;
}

// ":/images/Check.png" -> ":/images/Check@2x.png"; ":/images/Connected" -> ":/images/Connected@2x".
QString doubleSizePath(const QString& path) {
    // Only the last dot counts, so the suffix goes right before the extension; a path with no dot
    // gets the suffix at its end.
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return path + QStringLiteral("@2x");
    return path.left(dot) + QStringLiteral("@2x") + path.mid(dot);
}

} // namespace

// Loads each resource by its resource path, as the program does, and checks that it exists, has
// the expected size and is not blank.
class tst_Resources : public QObject {
    Q_OBJECT

private slots:
    // The translator is kept so catalogueIsCompiledIn can inspect what install loaded.
    void initTestCase() { translator = OrraResources::install(); }

    void pictures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        // Sizes shared by groups of pictures: the large icons, the list-row icons and the cable
        // pictures.
        const QSize icon(64, 64);
        const QSize row(16, 16);
        const QSize cable(320, 200);
        const struct {
            const char* path;
            QSize size;
        } pictures[] = {
            {":/images/logo.png", QSize(256, 256)},
            {":/images/Header.png", QSize(800, 70)},
            {":/images/Profile.png", icon},
            {":/images/ProfileActive.png", icon},
            {":/images/Filament.png", icon},
            {":/images/FilamentActive.png", icon},
            {":/images/Settings.png", icon},
            {":/images/SettingsActive.png", icon},
            {":/images/Printer.png", icon},
            {":/images/PrinterActive.png", icon},
            {":/images/Connected", QSize(24, 24)},
            {":/images/Disconnected", QSize(24, 24)},
            {":/images/ThermoBg.png", QSize(160, 160)},
            {":/images/ThermoFg.png", QSize(160, 160)},
            {":/images/UAC.png", QSize(200, 120)},
            {":/images/Lock.png", row},
            {":/images/Unlock.png", row},
            {":/images/Check.png", row},
            {":/images/WiFiEmpty.png", row},
            {":/images/WiFiEmptyError.png", row},
            {":/images/WiFiLow.png", row},
            {":/images/WiFiLowError.png", row},
            {":/images/WiFiMedium.png", row},
            {":/images/WiFiMediumError.png", row},
            {":/images/WiFiHigh.png", row},
            {":/images/WiFiHighError.png", row},
            {":/images/WiFiFull.png", row},
            {":/images/WiFiFullError.png", row},
            {":/images/Connect1.png", cable},
            {":/images/Connect2.png", cable},
            {":/images/Connect3.png", cable},
            {":/images/Connect4.png", cable},
        };
        // Each row is named by its resource path, so a failure names the missing picture.
        for (const auto& picture : pictures)
            QTest::newRow(picture.path) << QString::fromLatin1(picture.path) << picture.size;
    }

    void pictures() {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        // The size is checked in pixels; the high-density copy must be exactly twice this in each
        // direction.
        QCOMPARE(image.size(), size);
        QVERIFY(hasVisiblePixels(image));
        // The program's own logo has no high-density copy; every drawn picture does.
        if (path == QLatin1String(":/images/logo.png"))
            return;
        // The @2x path is built by doubleSizePath and loaded as a picture of its own.
        const QImage sharp(doubleSizePath(path));
        QVERIFY2(!sharp.isNull(), qPrintable(doubleSizePath(path)));
        QCOMPARE(sharp.size(), size * 2);
    }

    // A misspelt picture in the style sheet fails silently at run time, so every url() must resolve.
    void styleSheetPicturesExist() {
        // Checking for a known selector first makes an empty or wrong sheet fail here, rather than
        // pass with nothing to check.
        const QString sheet = OrraResources::styleSheet(OrraResources::MainStyleSheet);
        QVERIFY(sheet.contains(QLatin1String("#statusLabel")));
        // Captures everything between the parentheses of each url(), which is then used as a
        // resource path exactly as written.
        static const QRegularExpression url(QStringLiteral("url\\(([^)]+)\\)"));
        int urls = 0;
        // The counter advances with each match, so urls ends as the number of url() entries
        // checked.
        for (auto match = url.globalMatch(sheet); match.hasNext(); ++urls) {
            const QString path = match.next().captured(1);
            QVERIFY2(!QImage(path).isNull(), qPrintable(path));
        }
        // At least one url() must exist; otherwise the loop proved nothing.
        QVERIFY(urls > 0);
    }

    void catalogueIsCompiledIn() {
        // Catalogue is the resource path of the compiled catalogue, so the file must exist among
        // the resources and not only in the source tree.
        QVERIFY(QFile::exists(QString::fromLatin1(OrraResources::Catalogue)));
        // A non-empty translator means install really loaded messages; the language recorded in
        // the catalogue is checked next.
        QVERIFY(!translator->isEmpty());
        QCOMPARE(translator->language(), QStringLiteral("en_US"));
    }

private:
    // Held for the whole run so the installed translator stays alive.
    std::unique_ptr<QTranslator> translator;
};

QTEST_MAIN(tst_Resources)
#include "tst_Resources.moc"
