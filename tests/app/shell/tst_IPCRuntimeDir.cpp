// Which folder the single-instance channel settles in, and which it passes over, as the environment has them.
#include "shell/IPCRuntimeDir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the permission, setuid, setgid and sticky bits of the path itself, since lstat does not
// follow a symbolic link. Returns -1 when the path cannot be read, so a missing folder never
// compares equal to 0700.
int modeOf(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class tst_IPCRuntimeDir : public QObject {
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
};

// Each row describes one environment. The cache row needs XDG_RUNTIME_DIR unset and an existing
// own shared folder at mode 0777, which must be refused so the choice falls through to the cache
// folder.
void tst_IPCRuntimeDir::choice_data() {
    QTest::addColumn<QString>("runtime"); // what XDG_RUNTIME_DIR names: unset, private, open, link, missing, long
    QTest::addColumn<int>("sharedMode");  // mode of an own <tmp>/runtime-<user> found there; 0: none
    QTest::addColumn<QString>("chosen");  // runtime, shared or cache
    QTest::addColumn<QString>("reason");  // in what is said about the first candidate passed over

    // clang-format off
    QTest::newRow("private runtime directory") << "private" << 0 << "runtime" << QString();
    QTest::newRow("runtime directory open to the group")
        << "open" << 0 << "shared" << "other users have access to it (mode 0750)";
    QTest::newRow("runtime directory is a link") << "link" << 0 << "shared" << "it is a symbolic link";
    QTest::newRow("runtime directory missing") << "missing" << 0 << "shared" << "it cannot be read";
    QTest::newRow("runtime directory too deep for a socket")
        << "long" << 0 << "shared" << "its path is too long for a local socket";
    QTest::newRow("unset, shared folder made here") << "unset" << 0 << "shared" << "XDG_RUNTIME_DIR is not set";
    QTest::newRow("unset, own shared folder open to all")
        << "unset" << 0777 << "cache" << "XDG_RUNTIME_DIR is not set";
    // clang-format on
}

// Builds every candidate folder under one temporary home and points the environment at them. It
// then constructs IPCRuntimeDir and checks the path it settled on, that this path ends at mode
// 0700, and what reason was given for the first candidate passed over.
void tst_IPCRuntimeDir::choice() {
    QFETCH(QString, runtime);
    QFETCH(int, sharedMode);
    QFETCH(QString, chosen);
    QFETCH(QString, reason);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString priv = home.filePath(QStringLiteral("private"));
    QVERIFY(QDir().mkpath(priv));
    // The private folder is made for every row because the link row points at it, so the link's
    // target is itself private and only the link can be the reason for refusal.
    QCOMPARE(::chmod(QFile::encodeName(priv).constData(), 0700), 0);
    QString xdg;
    if (runtime == QLatin1String("private")) {
        xdg = priv;
    } else if (runtime == QLatin1String("open")) {
        xdg = home.filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(xdg));
        QCOMPARE(::chmod(QFile::encodeName(xdg).constData(), 0750), 0);
    } else if (runtime == QLatin1String("link")) {
        xdg = home.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(priv, xdg));
    } else if (runtime == QLatin1String("missing")) {
        xdg = home.filePath(QStringLiteral("missing"));
    } else if (runtime == QLatin1String("long")) {
        // An 80-character last component makes the path too long for a local socket even though
        // the folder is private, so only its length can reject it.
        xdg = home.filePath(QStringLiteral("deep/") + QString(80, QLatin1Char('d')));
        QVERIFY(QDir().mkpath(xdg));
        QCOMPARE(::chmod(QFile::encodeName(xdg).constData(), 0700), 0);
    }
    const QString tmp = home.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp));
    const passwd* user = ::getpwuid(::geteuid());
    QVERIFY(user);
    // The shared candidate is expected at <TMPDIR>/runtime-<user name>. The effective user's name
    // is used so the path matches whoever runs the test.
    const QString shared = tmp + QStringLiteral("/runtime-") + QFile::decodeName(user->pw_name);
    if (sharedMode) {
        QVERIFY(QDir().mkpath(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), mode_t(sharedMode)), 0);
    }
    const QString cache = home.filePath(QStringLiteral("cache"));

    // An empty xdg means one of the "unset" rows, so the variable is removed rather than set to an
    // empty value.
    if (xdg.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(xdg));
    qputenv("TMPDIR", QFile::encodeName(tmp));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    // Folders made here are private from the start, whatever the umask lets through.
    const mode_t umask = ::umask(0);
    const IPCRuntimeDir dir(40);
    ::umask(umask);
    // These are cleared right after construction so they do not leak into later rows. The choice
    // must therefore already be made by the constructor, since path() is read only afterwards.
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("TMPDIR");
    qunsetenv("XDG_CACHE_HOME");

    // The cache choice is expected at a vantix-runtime folder under XDG_CACHE_HOME, not at the
    // cache folder itself.
    const QString expected = chosen == QLatin1String("runtime")  ? xdg
                             : chosen == QLatin1String("shared") ? shared
                                                                 : cache + QStringLiteral("/vantix-runtime");
    QCOMPARE(dir.path(), expected);
    // The chosen folder must be private even when it was created here, which is why the umask was
    // cleared around construction.
    QCOMPARE(modeOf(expected), 0700);
    if (reason.isEmpty()) {
        QCOMPARE(dir.passedOver(), QStringList());
    } else {
        QVERIFY(!dir.passedOver().isEmpty());
        QVERIFY2(dir.passedOver().first().contains(reason), qPrintable(dir.passedOver().join(QLatin1Char('\n'))));
    }
    // A refused own shared folder keeps its mode: 0777 stays 0777 rather than being tightened to
    // 0700.
    if (sharedMode)
        QCOMPARE(modeOf(shared), sharedMode); // passed over, not changed
}

// Runs the test class without creating a GUI application object.
QTEST_GUILESS_MAIN(tst_IPCRuntimeDir)
#include "tst_IPCRuntimeDir.moc"
