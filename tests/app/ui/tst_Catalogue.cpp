// The English catalogue: the wording the user sees for every text whose source form differs, its plurals,
// and source texts that pass through unchanged.
#include "shell/OrraResources.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

#include <memory>

namespace {

// The texts the program really shows before translation: every form's texts under the form's class, and
// the string literals of the code. An entry whose source text is in neither is one the user never sees
// (a form's text was reworded and the catalogue not), so its wording silently stops applying.
class SourceTexts {
public:
    // Walks every .ui, .cpp and .h file below appDir. Forms go to readForm, and all other files
    // are appended to one code string. Any file that cannot be opened, or any form that fails to
    // parse, makes the whole load fail, so a partial scan never passes as complete.
    bool load(const QString& appDir) {
        // Subdirectories are included, and QDir::Files keeps directories out of the walk even when
        // their names match a filter.
        QDirIterator files(appDir, {"*.ui", "*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                return false;
            // Only the extension decides: a .ui file is parsed as XML, and every other file is
            // searched as plain text.
            if (file.fileName().endsWith(QLatin1String(".ui"))) {
                if (!readForm(file))
                    return false;
            } else {
                // Adjacent literals, as long texts are written over several lines, are one text.
                m_code += QString::fromUtf8(file.readAll())
                              .replace(QRegularExpression(QStringLiteral("\"\\s*\"")), QString());
            }
        }
        // A wrong directory finds no files, so initTestCase fails at once instead of every lookup
        // failing one by one.
        return !m_forms.isEmpty() && !m_code.isEmpty();
    }

    // A text counts as shown when it is one of the context's form texts, or when it appears as a
    // C++ literal anywhere in the code. The code search ignores the context, so a literal in any
    // class satisfies any context.
    bool contains(const QString& context, const QString& source) const {
        if (m_forms.value(context).contains(source))
            return true;
        // Escaping rebuilds how the text looks between quotes in source: a real newline becomes
        // backslash-n and a quote becomes backslash-quote. Backslashes are escaped first; if that
        // came later, the backslashes just added for quotes and newlines would be doubled.
        QString literal = source;
        literal.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('"'), QLatin1String("\\\""))
            .replace(QLatin1Char('\n'), QLatin1String("\\n"));
        // Both quotes are part of the search, so a text matches only a whole literal: "Try again"
        // is not found inside "Try again later".
        return m_code.contains(QLatin1Char('"') + literal + QLatin1Char('"'));
    }

private:
    // Collects the form's texts under its class name, which is the context the catalogue uses for
    // that form. Strings marked notr="true" are left out because they are never translated. Texts
    // met before the class element are filed under the empty context.
    bool readForm(QFile& file) {
        QXmlStreamReader xml(&file);
        QString context;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            // Only the first class element sets the context; later ones are ignored so they cannot
            // move the remaining texts to another name.
            if (xml.name() == QLatin1String("class") && context.isEmpty())
                context = xml.readElementText();
            else if (xml.name() == QLatin1String("string") && xml.attributes().value("notr") != QLatin1String("true"))
                m_forms[context].insert(xml.readElementText());
        }
        // A parse error anywhere in the form fails the load, even if some texts were already
        // collected.
        return !xml.hasError();
    }

    // Maps each form's class name to the set of its translatable texts; because it is a set, a
    // text repeated in one form is stored once.
    QHash<QString, QSet<QString>> m_forms;
    // All code files joined in scan order, with adjacent literals already merged; it is only ever
    // searched as text.
    QString m_code;
};

} // namespace

// Checks the English catalogue through QCoreApplication::translate, the call the windows use. Each
// expected entry is also checked against the texts that forms and code still show.
class tst_Catalogue : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The returned translator is held in the member for the whole run;
        // sourceTextWithoutCatalogue removes it and puts it back through this same pointer.
        translator = OrraResources::install();
        // The source tree is scanned once here, and every later check that a source text is still
        // shown reuses this scan.
        QVERIFY(sources.load(QStringLiteral(VANTIX_APP_SOURCE_DIR)));
    }

    // Every entry of the catalogue file answers a text that a form or the code really has.
    void everyEntryHasItsSourceText() {
        // The catalogue source file is read straight from the source tree rather than from the
        // compiled resources, so its entries can be listed.
        QFile catalogue(QStringLiteral(VANTIX_APP_SOURCE_DIR "/translations/zudodod.en.ts"));
        QVERIFY(catalogue.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&catalogue);
        QString context;
        int entries = 0;
        // In the catalogue each name element opens a context, and the source elements after it
        // belong to that context until the next name.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (xml.name() == QLatin1String("source")) {
                const QString source = xml.readElementText();
                ++entries;
                // The failure message names the context and the source text, so the stale entry
                // can be found in the catalogue.
                QVERIFY2(sources.contains(context, source), qPrintable(context + ": " + source));
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // Counting entries makes an empty or unrecognised file fail instead of passing with
        // nothing checked.
        QVERIFY(entries > 0);
    }

    // Each row gives a window's context, the text its form or code passes to translation, and the
    // wording the user must see instead.
    void changedWording_data() {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("shown");
        const struct {
            const char* context;
            const char* source;
            const char* shown;
        } entries[] = {
        {"BugReportDialog", "Our tech support has received your message, we'll get in touch with you to assist you with your issues.\nThank you for your collaboration.",
         "Our customer support has received your message, we'll get in touch with you to assist you with your issues.\nThank you for your collaboration."},
        {"FilamentLoadWidget", "Grab the filament and load it into the \n extruder lightly until you feel a tug; then press the front panel button when you see the filament coming out of the nozzle.",
         "Grab the filament and load it into the extruder lightly until you feel a tug; then press the front panel button when you see the filament coming out of the nozzle."},
        {"FilamentLoadWidget", "scrape off excess filament from the \n nozzle using the scapring tool thing",
         "Remove any excess filament from the nozzle with the wire brush."},
        {"FirmwareUpdateDialog", "Click Next to install the printer firmware",
         "Click Next to install the Vantix firmware."},
        {"FirmwareUpdateDialog", "It seems your printer is not attached to your computer.\nPlease verify that both the USB and the power cable are connected.\n\nAfter the device is attached or is put in firmware upgrade mode, it may take some time for the computer to detect it.",
         "It seems your printer is not attached to your computer.\nPlease verify that both the USB and the power cable are connected.\n\nAfter the device is attached or is put in firmware upgrade mode, it may take a moment for the computer to detect it."},
        {"FirmwareUpdateDialog", "Please wait while the printer is set up for firmware installation",
         "Please wait while the printer is set up for firmware installation."},
        {"FirmwareUpdateDialog", "Try again",
         "Please try again."},
        {"FirmwareUpdateDialog", "Uploading the firmware...",
         "Uploading the firmware"},
        {"ForgotPasswordDialog", "Insert your e-mail address and your receive a link to reset your password",
         "Enter your email address and we'll send a link to reset your password."},
        {"ForgotPasswordDialog", "Something went wrong. Please try again or ask for assistance",
         "Something went wrong. Please try again or contact us for assistance."},
        {"ForgotPasswordDialog", "You'll receive an e-mail which will guide you through resetting your password.",
         "You'll receive an e-mail with a link to reset your password."},
        {"ForgotPasswordDialog", "e-mail",
         "Email"},
        {"MainWindow", "&Join Network...",
         "&Join Network"},
        {"MainWindow", "ADVANCED MODE",
         "Advanced Mode"},
        {"MainWindow", "CHECK FOR UPDATES",
         "Check for Updates"},
        {"MainWindow", "Cannot reach the Halcyra store, please check your internet connection.",
         "Cannot reach the Halcyra store. Please check your internet connection."},
        {"MainWindow", "Firmware version %1 is available.\nDo you want to update?",
         "Firmware version %1 is available.\nDo you want to update now?"},
        {"MainWindow", "LOAD FILAMENT",
         "Load Filament"},
        {"MainWindow", "Load and Unload Printer Filament",
         "Load or unload filament"},
        {"MainWindow", "Vantix WiFi status:",
         "WiFi Status"},
        {"MainWindow", "Vantix printer tool",
         "Vantix Printer Tool"},
        {"MainWindow", "PRINT FILE",
         "Print File"},
        {"MainWindow", "Please select the file to print",
         "Please select a file to print"},
        {"MainWindow", "Printer:",
         "Printer: "},
        {"MainWindow", "RETRACT FILAMENT",
         "Unload Filament"},
        {"MainWindow", "Run the printer utility when the computer starts",
         "Automatically launch this Printer Utility when the computer starts"},
        {"MainWindow", "SIGN OUT",
         "Sign Out"},
        {"MainWindow", "The Vantix could not connect to the WiFi network;\nplease check that the password is correct.",
         "The Vantix could not connect to the WiFi network.\nPlease check that the password is correct."},
        {"MainWindow", "Uploading file to printer...",
         "Uploading file to printer"},
        {"MainWindow", "WIFI SETTINGS",
         "WiFi Settings"},
        {"MainWindow", "WiFi configuration",
         "WiFi Configuration"},
        {"MainWindow", "Wrong username or password",
         "Incorrect username or password"},
        {"QObject", "Please enter a valid e-mail address",
         "Please enter a valid email address"},
        {"QObject", "Please fill all the fields",
         "Please fill out all the fields"},
        {"QObject", "The password does not match the confirmation",
         "Passwords do not match"},
        {"RegisterPrinterDialog", "Link the printer to your account",
         "Link the Vantix to your Store account"},
        {"TestPrintDialog", "The printer button should now be flashing.\nPress it to start the print.",
         "The front panel button should now be flashing.\nPress it to start the print."},
        {"TestPrintDialog", "Uploading file to printer...",
         "Uploading file to printer."},
        {"TestPrintDialog", "Yay! Let's get back to work",
         "The print is now complete."},
        {"TestPrintDialog", "We should now be ready to run a test print. Click Next to start.",
         "We should now be ready to run a test print. Press Next to begin."},
        {"WiFiDialog", "Vantix WiFi configuration",
         "Vantix WiFi Config"},
        {"WiFiDialog", "Vantix WiFi credentials",
         "Join a WiFi Network"},
        {"WiFiDialog", "Security Key",
         "Password"},
        {"WinInstallWindow", "Cannot install the printer firmware.\nPlease check that the printer is connected to the computer and try again.\nIf the problem persist, please contact us for assistance.",
         "Cannot install the printer firmware.\nPlease check that the printer is connected to the computer and try again.\nIf the problem persists please contact us for assistance."},
        {"WinInstallWindow", "E-mail",
         "Email"},
        {"WinInstallWindow", "Please enter a name for your Vantix",
         "Please enter a name for your Vantix."},
        {"WinInstallWindow", "Please enter a name for your Vantix printer",
         "Please enter a name for your Vantix."},
        {"WinInstallWindow", "Please wait while the printer is set up for firmware installation",
         "Please wait while the printer is set up for firmware installation."},
        {"WinInstallWindow", "Printer registration",
         "Vantix Registration"},
        {"WinInstallWindow", "The Vantix could not connect to the WiFi network;\nplease check that the password is correct.",
         "The Vantix could not connect to the WiFi network.\nPlease check that the password is correct."},
        {"WinInstallWindow", "The firmware has been installed; please turn the printer off and on again to proceed with the configuration",
         "The firmware has been installed successfully. Please turn the printer off and on again (unplug and then plug back in) to proceed with the configuration."},
        {"WinInstallWindow", "Try again",
         "Please try again."},
        {"WinInstallWindow", "Uploading the firmware...",
         "Uploading the firmware."},
        {"WinInstallWindow", "WiFi configuration",
         "WiFi Configuration"},
        };
        // Rows are named by context plus the first 40 bytes of the source, so the same text under
        // two windows, such as "Try again", gives two distinct rows.
        for (const auto& entry : entries) {
            const QByteArray name = QByteArray(entry.context) + ": " + QByteArray(entry.source).left(40);
            // The context is an ASCII class name read as Latin-1, while texts go through UTF-8,
            // matching how changedWording converts them back for translate.
            QTest::newRow(name.constData()) << QString::fromLatin1(entry.context) << QString::fromUtf8(entry.source)
                                            << QString::fromUtf8(entry.shown);
        }
    }

    void changedWording() {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, shown);
        // This runs first because an entry whose source the program no longer shows would still
        // pass the comparison below, while the user keeps seeing the old text.
        QVERIFY2(sources.contains(context, source), "no form or code shows this source text");
        // translate takes the context and source as bytes, so both strings are converted back. If
        // no entry matches, translate returns the source unchanged and the comparison fails.
        QCOMPARE(QCoreApplication::translate(context.toLatin1().constData(), source.toUtf8().constData()), shown);
    }

    // count is the number substituted for %n. %1 stays in the expected text because translate
    // fills only %n.
    void plurals_data() {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("shown");
        const char* printing = "Printing (%1% - %n minutes left)";
        const char* complete = "The print will complete in about %n minutes.";
        QTest::newRow("status line, 1 minute") << "MainWindow" << printing << 1 << "Printing (%1% - 1 minute left)";
        QTest::newRow("status line, 12 minutes") << "MainWindow" << printing << 12 << "Printing (%1% - 12 minutes left)";
        // Zero takes the plural form, "0 minutes", not the singular.
        QTest::newRow("status line, 0 minutes") << "MainWindow" << printing << 0 << "Printing (%1% - 0 minutes left)";
        // The singular form of this entry writes the number as a word instead of using %n.
        QTest::newRow("test print, 1 minute")
            << "TestPrintDialog" << complete << 1 << "The print will complete in about one minute.";
        QTest::newRow("test print, 2 minutes")
            << "TestPrintDialog" << complete << 2 << "The print will complete in about 2 minutes.";
    }

    void plurals() {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(int, count);
        QFETCH(QString, shown);
        QVERIFY2(sources.contains(context, source), "no form or code shows this source text");
        // nullptr means no disambiguation comment; count selects the singular or plural form and
        // replaces %n.
        QCOMPARE(QCoreApplication::translate(context.toLatin1().constData(), source.toUtf8().constData(), nullptr, count),
                 shown);
    }

    // The status line fills the progress after the count has chosen the form.
    void statusLineWithProgress() {
        // translate applies the count, then arg(40) fills %1, so "Printing (%1% - 1 minute left)"
        // becomes "Printing (40% - 1 minute left)". The % after %1 is not followed by a digit, so
        // arg leaves it as a literal percent sign.
        QCOMPARE(QCoreApplication::translate("MainWindow", "Printing (%1% - %n minutes left)", nullptr, 1).arg(40),
                 QStringLiteral("Printing (40% - 1 minute left)"));
    }

    // Entries belong to one window: the same source text elsewhere, or a text not listed, stays as written.
    void unchangedWording_data() {
        // Each row names a context and a text that must come back exactly as passed.
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        // No entry exists for this text in any context.
        QTest::newRow("not in the catalogue") << "MainWindow" << "Sending print job";
        QTest::newRow("wizard's own sign-in error") << "WinInstallWindow" << "Wrong e-mail or password.";
        // "Try again" has entries under two other windows but none under MainWindow, so here it
        // stays as written.
        QTest::newRow("entry of another window") << "MainWindow" << "Try again";
        // A context with no entries at all also falls back to the source text.
        QTest::newRow("unknown window") << "NoSuchWindow" << "WiFi configuration";
    }

    void unchangedWording() {
        QFETCH(QString, context);
        QFETCH(QString, source);
        // translate returns the source text itself whenever the installed catalogue has no entry
        // for this context and text.
        QCOMPARE(QCoreApplication::translate(context.toLatin1().constData(), source.toUtf8().constData()), source);
    }

    // Removing the catalogue gives the source texts back, so the wording above comes from the catalogue.
    void sourceTextWithoutCatalogue() {
        // The text is translated while the catalogue is out, and the catalogue is installed again
        // before any comparison. A failing QCOMPARE returns from the slot, so comparing earlier
        // could leave later tests without the catalogue.
        QCoreApplication::removeTranslator(translator.get());
        const QString shown = QCoreApplication::translate("MainWindow", "Wrong username or password");
        QCoreApplication::installTranslator(translator.get());
        QCOMPARE(shown, QStringLiteral("Wrong username or password"));
        // This second comparison shows that the reinstalled catalogue answers again.
        QCOMPARE(QCoreApplication::translate("MainWindow", "Wrong username or password"),
                 QStringLiteral("Incorrect username or password"));
    }

private:
    // Owns the translator that OrraResources::install returned, which must stay alive as long as
    // it is installed.
    std::unique_ptr<QTranslator> translator;
    // Filled by initTestCase and read by the entry, wording and plural checks.
    SourceTexts sources;
};

QTEST_MAIN(tst_Catalogue)
#include "tst_Catalogue.moc"
