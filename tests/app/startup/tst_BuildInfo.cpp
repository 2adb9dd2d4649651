// Tests of the build-commit look-up of app/BuildInfo.cmake, run as CMake runs it during a build.
// In a git work tree, outside one, without git, and its care not to touch an unchanged header.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One minute for each child process, whether cmake or git; a process still running by then counts
// as not finished.
constexpr int kWaitMs = 60000;

// What one child process left behind: whether it ended in time, its exit code and its output.
// Standard output and standard error are merged into one text.
struct Run {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// Runs program in directory with the given environment and waits for it to end. Callers must look
// at finished as well as exitCode, since the code is read even after a timeout.
Run run(const QString& program, const QStringList& arguments, const QString& directory,
        const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(directory);
    // Merged, so that a failing cmake's error text is in the output that lookUp logs.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    result.finished = process.waitForFinished(kWaitMs);
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

} // namespace

// Each test runs the CMake script in script mode, on directories inside one temporary directory.
// That directory is shared by all tests and rows, so each row builds its own repository under its
// own name.
class tst_BuildInfo : public QObject {
    Q_OBJECT

private slots:
    void init();
    void commit_data();
    void commit();
    void headerIsRewrittenOnlyWhenTheCommitChanges();

private:
    // Runs the look-up for sourceDir and returns the header it wrote (empty on failure).
    QString lookUp(const QString& sourceDir, const QString& git = QStringLiteral(GIT_PROGRAM));
    // A fresh work tree with one commit; returns its full commit hash.
    QString makeRepository(const QString& dir);
    // Adds an empty commit to the work tree in dir and returns the new HEAD hash, or an empty
    // string if the commit fails.
    QString commitAgain(const QString& dir);
    QString header() const { return m_dir.filePath(QStringLiteral("out/OrraBuildCommit.h")); }

    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
};

void tst_BuildInfo::init() {
    QVERIFY(m_dir.isValid());
    // Removed before each test, so that a header left by an earlier row cannot pass this row's
    // checks.
    QFile::remove(header());
    if (QStringLiteral(GIT_PROGRAM).isEmpty())
        QSKIP("git is not installed");
    m_environment = QProcessEnvironment::systemEnvironment();
    // A git of its own: no user or system configuration, no work tree above the test directory.
    m_environment.insert(QStringLiteral("HOME"), m_dir.path());
    m_environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    // The ceiling stops git's upward search at the temporary directory's parent. Without it, a
    // "plain" directory could be found inside an enclosing work tree.
    m_environment.insert(QStringLiteral("GIT_CEILING_DIRECTORIES"), QDir::cleanPath(m_dir.path() + "/.."));
    // Inherited, these would point git at another repository whatever its working directory.
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"})
        m_environment.remove(QLatin1String(name));
}

QString tst_BuildInfo::lookUp(const QString& sourceDir, const QString& git) {
    // The -D definitions must come before -P, since cmake applies only those given ahead of the
    // script.
    const Run result =
        run(QStringLiteral(CMAKE_PROGRAM),
            {QStringLiteral("-DVANTIX_SOURCE_DIR=") + sourceDir, QStringLiteral("-DVANTIX_OUTPUT=") + header(),
             QStringLiteral("-DVANTIX_GIT=") + git, QStringLiteral("-P"), QStringLiteral(BUILD_INFO_SCRIPT)},
            m_dir.path(), m_environment);
    // On a timeout or a nonzero exit the output is logged and an empty string comes back, so the
    // caller's contains() check fails and shows it.
    if (!result.finished || result.exitCode != 0) {
        qWarning() << "cmake -P failed:" << result.output;
        return QString();
    }
    QFile file(header());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QString tst_BuildInfo::makeRepository(const QString& dir) {
    if (!QDir().mkpath(dir))
        return QString();
    const QString git = QStringLiteral(GIT_PROGRAM);
    if (run(git, {QStringLiteral("init"), QStringLiteral("-q")}, dir, m_environment).exitCode != 0)
        return QString();
    return commitAgain(dir);
}

QString tst_BuildInfo::commitAgain(const QString& dir) {
    const QString git = QStringLiteral(GIT_PROGRAM);
    const Run committed =
        run(git,
            {QStringLiteral("-c"), QStringLiteral("user.name=Build Test"), QStringLiteral("-c"),
             QStringLiteral("user.email=build@test.invalid"), QStringLiteral("commit"), QStringLiteral("-q"),
             QStringLiteral("--allow-empty"), QStringLiteral("-m"), QStringLiteral("a commit")},
            dir, m_environment);
    if (committed.exitCode != 0)
        return QString();
    // rev-parse prints the 40-character hash and a newline, and trimmed() drops the newline.
    return run(git, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}, dir, m_environment).output.trimmed();
}

void tst_BuildInfo::commit_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("git work tree") << QStringLiteral("repository");
    QTest::newRow("subdirectory of a work tree") << QStringLiteral("subdirectory");
    QTest::newRow("plain directory") << QStringLiteral("plain");
    QTest::newRow("git missing") << QStringLiteral("no git");
}

void tst_BuildInfo::commit() {
    QFETCH(QString, kind);

    // "no git" becomes "repo-no-git": one directory per row, because m_dir outlives the rows.
    const QString repository = m_dir.filePath(QStringLiteral("repo-") + QString(kind).replace(' ', '-'));
    QString expected = QStringLiteral("unknown");
    QString sourceDir = repository;
    QString git = QStringLiteral(GIT_PROGRAM);
    if (kind == QLatin1String("plain")) {
        QVERIFY(QDir().mkpath(sourceDir));
    } else {
        const QString head = makeRepository(repository);
        QCOMPARE(head.size(), 40);
        // The header carries the first 7 characters of the 40-character hash.
        if (kind != QLatin1String("no git"))
            expected = head.left(7);
        else
            git = m_dir.filePath(QStringLiteral("no-such-git"));
        if (kind == QLatin1String("subdirectory")) {
            // A directory below the work tree's root still resolves to the same commit, found by
            // git's upward search.
            sourceDir = repository + QStringLiteral("/app");
            QVERIFY(QDir().mkpath(sourceDir));
        }
    }

    const QString content = lookUp(sourceDir, git);
    QVERIFY2(content.contains(QStringLiteral("#define VANTIX_BUILD_COMMIT \"%1\"\n").arg(expected)),
             qPrintable(content));
}

void tst_BuildInfo::headerIsRewrittenOnlyWhenTheCommitChanges() {
    const QString repository = m_dir.filePath(QStringLiteral("repo-again"));
    const QString first = makeRepository(repository);
    QCOMPARE(first.size(), 40);
    QVERIFY(lookUp(repository).contains(first.left(7)));

    // Backdated, so that any rewrite shows in the time stamp, however coarse the file system's clock.
    const QDateTime past = QDateTime::currentDateTime().addDays(-3);
    {
        QFile file(header());
        QVERIFY(file.open(QIODevice::ReadWrite));
        // setFileTime works only on an open file, and ReadWrite leaves the contents as they are.
        QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
    }
    QVERIFY(lookUp(repository).contains(first.left(7)));
    // Compared in whole seconds: an unchanged time means the second look-up, on the same commit,
    // did not write the file.
    QCOMPARE(QFileInfo(header()).lastModified().toSecsSinceEpoch(), past.toSecsSinceEpoch());

    const QString second = commitAgain(repository);
    QCOMPARE(second.size(), 40);
    // An empty commit still gets a new hash, because its parent differs.
    QVERIFY(second != first);
    const QString content = lookUp(repository);
    QVERIFY2(content.contains(QStringLiteral("\"%1\"").arg(second.left(7))), qPrintable(content));
    // A time later than the backdated one shows that the header was written again for the new
    // commit.
    QVERIFY(QFileInfo(header()).lastModified() > past);
}

// No widgets are used, so a console application is enough and no display is needed.
QTEST_GUILESS_MAIN(tst_BuildInfo)
#include "tst_BuildInfo.moc"
