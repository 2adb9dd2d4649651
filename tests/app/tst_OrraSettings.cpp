// Settings: defaults, change signals, the user-only settings file, and the run-at-sign-in entry.
#include "shell/OrraAutostartEntry.h"
#include "shell/OrraSettings.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Both the Owner and the User flags are expected, because Qt reports the User flags for the
// running user, who owns the file here.
const QFileDevice::Permissions kUserOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

// Follows XDG_CONFIG_HOME as set in initTestCase, so the autostart folder lies inside the
// temporary home.
QString autostartDirectory() {
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/autostart");
}

// The one value of key in a desktop entry, or a note saying how many there were.
QString valueOf(const QString& desktopFile, const QString& key) {
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QStringList values;
    for (const QString& line : lines) {
        // Matching on "key=" as a prefix keeps "Name" from matching a GenericName line.
        if (line.startsWith(key + QLatin1Char('=')))
            values << line.mid(key.size() + 1);
    }
    // Two Exec lines, for example, give "<2 Exec lines>", so a duplicated key fails the comparison
    // with a readable value instead of passing on the first one.
    return values.size() == 1 ? values.first() : QStringLiteral("<%1 %2 lines>").arg(values.size()).arg(key);
}

QString execLineOf(const QString& desktopFile) {
    return valueOf(desktopFile, QStringLiteral("Exec"));
}

} // namespace

class tst_OrraSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void freshProfileReadsDefaultsAndFileIsUserOnly();
    void widerPermissionsAreNarrowed();
    void settersEmitOnlyOnChange_data();
    void settersEmitOnlyOnChange();

    void runAtSignInWrittenRewrittenRemoved();
    void execLineQuoting_data();
    void execLineQuoting();

private:
    QTemporaryDir m_home;
};

// HOME and XDG_CONFIG_HOME are set before any OrraSettings is built, so that the settings file and
// the autostart folder both land in the temporary home.
void tst_OrraSettings::initTestCase() {
    // With the usual umask a file nobody narrows would be readable by all: the permission checks can fail.
    ::umask(022);
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
}

// Clears and syncs after each test, so the next test starts with no stored values. The file itself
// remains, which widerPermissionsAreNarrowed needs in order to change its permissions.
void tst_OrraSettings::cleanup() {
    OrraSettings settings;
    settings.clear();
    settings.sync();
}

// Constructing OrraSettings alone already creates the file with user-only permissions, before any
// value is written; a later write and sync keep them.
void tst_OrraSettings::freshProfileReadsDefaultsAndFileIsUserOnly() {
    const QString path = m_home.filePath(QStringLiteral("config/Halcyra/Vantix.conf"));
    QVERIFY(!QFile::exists(path));

    OrraSettings settings;
    QCOMPARE(settings.fileName(), path);
    QCOMPARE(settings.usbBridge(), false);
    QCOMPARE(settings.webAccessToken(), QString());
    QCOMPARE(settings.webRefreshToken(), QString());
    QCOMPARE(settings.webUser(), QString());
    QCOMPARE(QFile::permissions(path), kUserOnly);

    settings.setWebRefreshToken(QStringLiteral("refresh-1"));
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
    QCOMPARE(QFile::permissions(path), kUserOnly);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The stored key is refresh_token, not the setter's name.
    QVERIFY(file.readAll().contains("refresh_token=refresh-1"));
}

// The file is widened to be readable by group and others, and building a new OrraSettings must
// narrow it back.
void tst_OrraSettings::widerPermissionsAreNarrowed() {
    const QString path = OrraSettings().fileName();
    QVERIFY(QFile::setPermissions(path, kUserOnly | QFile::ReadGroup | QFile::ReadOther));
    OrraSettings settings;
    QCOMPARE(QFile::permissions(path), kUserOnly);
}

// The columns give the setter, called by name; its signal in SIGNAL() form; the stored key; what a
// missing key reads as; and a new value.
void tst_OrraSettings::settersEmitOnlyOnChange_data() {
    QTest::addColumn<QByteArray>("setter");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("absent");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("user") << QByteArray("setWebUser") << QByteArray(SIGNAL(webUserChanged(QString)))
                          << QStringLiteral("user") << QVariant(QString())
                          << QVariant(QStringLiteral("ann@example.com"));
    QTest::newRow("access token") << QByteArray("setWebAccessToken")
                                  << QByteArray(SIGNAL(webAccessTokenChanged(QString)))
                                  << QStringLiteral("access_token") << QVariant(QString())
                                  << QVariant(QStringLiteral("access-1"));
    QTest::newRow("refresh token") << QByteArray("setWebRefreshToken")
                                   << QByteArray(SIGNAL(webRefreshTokenChanged(QString)))
                                   << QStringLiteral("refresh_token") << QVariant(QString())
                                   << QVariant(QStringLiteral("refresh-1"));
    QTest::newRow("usb bridge") << QByteArray("setUsbBridge") << QByteArray(SIGNAL(usbBridgeChanged(bool)))
                                << QStringLiteral("usb_bridge") << QVariant(false) << QVariant(true);
}

void tst_OrraSettings::settersEmitOnlyOnChange() {
    QFETCH(QByteArray, setter);
    QFETCH(QByteArray, signal);
    QFETCH(QString, key);
    QFETCH(QVariant, absent);
    QFETCH(QVariant, value);

    // The Q_ARG type has to match the setter's parameter exactly, so bool values go as bool and
    // all others as QString; invokeMethod returns false if no setter of that name and type can be
    // invoked.
    const auto set = [&setter](OrraSettings& settings, const QVariant& v) {
        const bool invoked =
            v.type() == QVariant::Bool
                ? QMetaObject::invokeMethod(&settings, setter.constData(), Q_ARG(bool, v.toBool()))
                : QMetaObject::invokeMethod(&settings, setter.constData(), Q_ARG(QString, v.toString()));
        QVERIFY(invoked);
    };

    // Two instances share one store; the bystander shows that change signals come only from the
    // instance that made the change.
    OrraSettings writer;
    OrraSettings bystander;
    QSignalSpy writerSpy(&writer, signal.constData());
    QSignalSpy bystanderSpy(&bystander, signal.constData());

    set(writer, absent); // what an absent key reads as: no change
    QCOMPARE(writerSpy.count(), 0);
    // Setting the value that a missing key reads as writes nothing to the store.
    QVERIFY(!writer.contains(key));

    set(writer, value);
    QCOMPARE(writerSpy.count(), 1);
    QCOMPARE(writerSpy.at(0).at(0), value);
    QCOMPARE(writer.value(key), value);

    set(writer, value);
    // The second set with the same value gives no second signal.
    QCOMPARE(writerSpy.count(), 1);

    // Other instances read the new value from the shared store but are not told.
    QCOMPARE(bystander.value(key).toString(), value.toString());
    QCOMPARE(bystanderSpy.count(), 0);
    set(bystander, value);
    // The bystander already reads this value from the shared store, so setting it again is no
    // change and gives no signal.
    QCOMPARE(bystanderSpy.count(), 0);
}

void tst_OrraSettings::runAtSignInWrittenRewrittenRemoved() {
    const QString entry = autostartDirectory() + QStringLiteral("/ZudoDod.desktop");
    const QString program = QCoreApplication::applicationFilePath();
    QVERIFY2(!program.contains(QLatin1Char(' ')) && !program.contains(QLatin1Char('\\')),
             "the expected Exec line below assumes a path without characters that need escaping");
    // The program path goes in double quotes, followed by the --silent argument.
    const QString expectedExec = QLatin1Char('"') + program + QStringLiteral("\" --silent");

    QVERIFY(!runAtSignIn());
    setRunAtSignIn(true);
    QVERIFY(runAtSignIn());
    QCOMPARE(execLineOf(entry), expectedExec);
    // The desktop's start-up list shows the program as the owner knows it, with its installed icon.
    QCOMPARE(valueOf(entry, QStringLiteral("Name")), QStringLiteral("Vantix Printer Tool"));
    QCOMPARE(valueOf(entry, QStringLiteral("Icon")), QStringLiteral("vantixtool"));

    // An entry left by a copy installed elsewhere is replaced by this executable's path.
    QVERIFY(OrraAutostartEntry(QStringLiteral("ZudoDod"))
                .write(QStringLiteral("/old/place/VantixTool"), {QStringLiteral("--silent")}));
    // A stale entry is written straight through OrraAutostartEntry. Calling setRunAtSignIn(true)
    // twice must then leave one entry, with one Exec line that names this program.
    QCOMPARE(execLineOf(entry), QStringLiteral("\"/old/place/VantixTool\" --silent"));
    setRunAtSignIn(true);
    setRunAtSignIn(true);
    QCOMPARE(execLineOf(entry), expectedExec);
    QCOMPARE(QDir(autostartDirectory()).entryList(QDir::Files), QStringList{QStringLiteral("ZudoDod.desktop")});

    setRunAtSignIn(false);
    QVERIFY(!runAtSignIn());
    QVERIFY(!QFile::exists(entry));
    setRunAtSignIn(false); // absent already: nothing to do, nothing to report
    QVERIFY(!runAtSignIn());
    QCOMPARE(QDir(autostartDirectory()).entryList(QDir::Files), QStringList());
}

void tst_OrraSettings::execLineQuoting_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");

    // Quoting of the desktop-entry format: '"', '`', '$' and '\' take a backslash inside quotes, '%' is
    // doubled, and the value's own escaping doubles every backslash on top.
    QTest::newRow("plain") << QStringLiteral("/opt/vantix/VantixTool")
                           << QStringLiteral(R"("/opt/vantix/VantixTool" --silent)");
    QTest::newRow("blank") << QStringLiteral("/home/ann/My Apps/VantixTool")
                           << QStringLiteral(R"("/home/ann/My Apps/VantixTool" --silent)");
    QTest::newRow("quote") << QStringLiteral(R"(/opt/a"b/VantixTool)")
                           << QStringLiteral(R"("/opt/a\\"b/VantixTool" --silent)");
    QTest::newRow("dollar and backtick") << QStringLiteral("/opt/$HOME`x`/VantixTool")
                                         << QStringLiteral(R"("/opt/\\$HOME\\`x\\`/VantixTool" --silent)");
    QTest::newRow("backslash") << QStringLiteral(R"(/opt/a\b/VantixTool)")
                               << QStringLiteral(R"("/opt/a\\\\b/VantixTool" --silent)");
    QTest::newRow("percent") << QStringLiteral("/opt/100%/VantixTool")
                             << QStringLiteral(R"("/opt/100%%/VantixTool" --silent)");
}

void tst_OrraSettings::execLineQuoting() {
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QCOMPARE(OrraAutostartEntry::execLine(program, {QStringLiteral("--silent")}), exec);
}

QTEST_GUILESS_MAIN(tst_OrraSettings)
#include "tst_OrraSettings.moc"
