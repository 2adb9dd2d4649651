// The application installer download against the stand-in store: private folder, no usable temporary folder,
// cancel, failure, and the installer started with its argument vector.
#include "StoreStandIn.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraInstallerDownload.h"
#include "cloud/OrraWebClient.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>


class tst_OrraInstallerDownload : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void completedDownloadStartsInstaller();
    void unsuccessfulDownloadLeavesNothing_data();
    void unsuccessfulDownloadLeavesNothing();
    void temporaryFolder_data();
    void temporaryFolder();

private:
    // Asks the store for an application update against installed version 1.5.0 and returns the
    // answer, or an invalid info if none came within the spy's wait.
    OrraUpdateInfo offeredInstaller();

    // One store for the whole run: started once in initTestCase and reset before each test.
    StoreStandIn m_store;
    QNetworkAccessManager* m_manager = nullptr;
    std::unique_ptr<OrraWebClient> m_client;
    QTemporaryDir m_scratch;
};

void tst_OrraInstallerDownload::initTestCase() {
    // Without a running store no test can work, so the run stops here and shows the store's error
    // text.
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    // Makes this process accept the store's certificate, so the client's HTTPS requests get
    // through.
    m_store.trustInThisProcess();
    // One network manager shared by every client, owned by the test object.
    m_manager = new QNetworkAccessManager(this);
}

void tst_OrraInstallerDownload::init() {
    m_store.reset();
    const OrraDeployment development(OrraDeployment::Development);
    // A fresh client per test with the development deployment's credentials; the 1000 ms transfer
    // timeout keeps a stalled transfer from holding a test for long.
    m_client = std::make_unique<OrraWebClient>(m_store.webUrl(), development.clientId(), development.clientSecret(),
                                               development.identifierKey(), m_manager);
    m_client->setTransferTimeout(1000);
}

void tst_OrraInstallerDownload::cleanup() {
    // Drops the client before the next init builds another on the same manager.
    m_client.reset();
}

OrraUpdateInfo tst_OrraInstallerDownload::offeredInstaller() {
    QSignalSpy infos(m_client.get(), &OrraWebClient::applicationUpdateInfo);
    m_client->queryApplicationUpdates(QStringLiteral("1.5.0"));
    // With no answer, the invalid info makes the caller's isValid check fail instead of reading an
    // empty spy.
    if (!infos.wait())
        return OrraUpdateInfo();
    return infos.first().first().value<OrraUpdateInfo>();
}

void tst_OrraInstallerDownload::completedDownloadStartsInstaller() {
    const OrraUpdateInfo info = offeredInstaller();
    QVERIFY(info.isValid());
    // A stand-in installer that writes down the arguments it was given, one per line.
    const QString record = m_scratch.filePath(QStringLiteral("argv.txt"));
    const QString script = QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n").arg(record);
    // The next request for the installer's path gets the script as its body, so the downloaded
    // file is that script.
    m_store.scriptNext(info.url().path(), {{"action", "respond"}, {"status", 200}, {"body", script}});

    OrraInstallerDownload download(m_client.get());
    QSignalSpy finished(&download, &OrraInstallerDownload::finished);
    QSignalSpy progress(&download, &OrraInstallerDownload::progressChanged);
    // start returns at once with the target path already chosen; the bytes arrive later and
    // finished reports the outcome.
    QVERIFY(download.start(info));
    const QFileInfo file(download.filePath());
    QCOMPARE(file.fileName(), QStringLiteral("Vantix.exe"));
    // Not the shared temporary folder itself, and nobody else may look into the one it is in.
    QVERIFY(file.absolutePath() != QDir::tempPath());
    const QFileInfo folder(file.absolutePath());
    // No group or other permission bit may be set on the private folder.
    QCOMPARE(folder.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup |
                                     QFile::WriteGroup | QFile::ExeGroup),
             QFile::Permissions());

    QVERIFY(finished.wait());
    QCOMPARE(finished.first().first().value<OrraInstallerDownload::Outcome>(), OrraInstallerDownload::Completed);
    QVERIFY(!progress.isEmpty());
    // Once the whole file is in, the last progress report is 1000.
    QCOMPARE(progress.last().first().toInt(), 1000);

    // A folder with a blank and a quote: one argument all the same, since no shell parses it.
    const QString installFolder = QStringLiteral("/opt/My Apps/\"Vantix\"");
    QVERIFY(download.startInstaller(installFolder));
    // startInstaller marks the downloaded file executable before running it.
    QVERIFY(QFileInfo(download.filePath()).isExecutable());
    const auto recorded = [&record] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The installer runs on its own, so the record is polled until it holds the one argument, with
    // the folder's blank and quotes kept as they are.
    QTRY_COMPARE(recorded(), QStringLiteral("--update-in=%1\n").arg(installFolder));
    // The test removes the started installer and its folder itself.
    QFile::remove(download.filePath());
    QDir().rmdir(file.absolutePath());
}

// Each row names how the download goes wrong and the outcome finished must report.
void tst_OrraInstallerDownload::unsuccessfulDownloadLeavesNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<OrraInstallerDownload::Outcome>("outcome");
    QTest::newRow("cancelled") << "cancel" << OrraInstallerDownload::Cancelled;
    QTest::newRow("missing file") << "missing" << OrraInstallerDownload::Failed;
    QTest::newRow("server error") << "error" << OrraInstallerDownload::Failed;
}

void tst_OrraInstallerDownload::unsuccessfulDownloadLeavesNothing() {
    QFETCH(QString, how);
    QFETCH(OrraInstallerDownload::Outcome, outcome);
    OrraUpdateInfo info = offeredInstaller();
    QVERIFY(info.isValid());
    const QString path = info.url().path();
    // cancel: the body comes in chunks 200 ms apart, so there is time to cancel mid-transfer;
    // error: a 500 with a body, which must not be kept as an installer.
    if (how == "cancel")
        m_store.scriptNext(path, {{"action", "slow"}, {"delay_ms", 0}, {"chunk_delay_ms", 200}});
    else if (how == "error")
        m_store.scriptNext(path, {{"action", "respond"}, {"status", 500}, {"body", "half an installer"}});
    else {
        // missing: the URL points at a path the store does not serve.
        QUrl missing = info.url();
        missing.setPath(QStringLiteral("/files/desktop/none.run"));
        info.setUrl(missing);
    }

    OrraInstallerDownload download(m_client.get());
    QSignalSpy finished(&download, &OrraInstallerDownload::finished);
    QVERIFY(download.start(info));
    const QString file = download.filePath();
    if (how == "cancel") {
        // Cancel only once bytes are on disk, so the removal of a partly written file is what gets
        // checked.
        QTRY_VERIFY(QFileInfo(file).size() > 0);
        download.cancel();
    }
    // Waits up to 10 seconds for exactly one finished signal.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.first().first().value<OrraInstallerDownload::Outcome>(), outcome);
    // Neither the file nor its private folder survives, and with no file there is no installer to
    // start.
    QVERIFY(!QFileInfo::exists(file));
    QVERIFY(!QFileInfo::exists(QFileInfo(file).absolutePath()));
    QVERIFY(!download.startInstaller(QStringLiteral("/opt")));
}

// The private folder is made under the temporary folder the environment names. With none usable (Qt's
// temporary path is empty for a missing folder) nothing is downloaded, and nothing lands in the working
// directory or at the root of the file system instead.
void tst_OrraInstallerDownload::temporaryFolder_data() {
    QTest::addColumn<QString>("tmpdir"); // inside the test's folder
    QTest::addColumn<bool>("usable");
    // tmp is made as a folder, missing is never made, and file is made as an empty file, so only
    // the first can hold the private folder.
    QTest::newRow("usable folder") << "tmp" << true;
    QTest::newRow("missing folder") << "missing" << false;
    QTest::newRow("a file in the way") << "file" << false;
}

void tst_OrraInstallerDownload::temporaryFolder() {
    QFETCH(QString, tmpdir);
    QFETCH(bool, usable);
    const OrraUpdateInfo info = offeredInstaller();
    QVERIFY(info.isValid());
    // A scratch folder holding tmp, work and the file in the way; work becomes the current
    // directory, to catch anything written relative to it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath("tmp")) && QDir().mkpath(dir.filePath("work")));
    QFile inTheWay(dir.filePath("file"));
    QVERIFY(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    // Root entries matching the download folder's name pattern, listed beforehand, so only new
    // ones count.
    const QStringList atRootBefore = QDir::root().entryList({QStringLiteral("vantix-update-*")}, QDir::AllEntries);

    // The environment and working directory are changed for the download and put back before any
    // check, because a failed check returns from the function at once.
    const QByteArray keptTmpdir = qgetenv("TMPDIR");
    const bool tmpdirSet = qEnvironmentVariableIsSet("TMPDIR");
    const QString workingDirectory = QDir::currentPath();
    qputenv("TMPDIR", QFile::encodeName(dir.filePath(tmpdir)));
    QVERIFY(QDir::setCurrent(dir.filePath("work")));
    bool started = false;
    QString file;
    int outcome = -1;
    {
        OrraInstallerDownload download(m_client.get());
        QSignalSpy finished(&download, &OrraInstallerDownload::finished);
        started = download.start(info);
        file = download.filePath();
        // Usable or not, exactly one finished signal is expected; otherwise outcome stays -1 and
        // cannot match either expected value.
        if (finished.wait(10000) && finished.size() == 1)
            outcome = int(finished.first().first().value<OrraInstallerDownload::Outcome>());
    }
    if (tmpdirSet)
        qputenv("TMPDIR", keptTmpdir);
    else
        qunsetenv("TMPDIR");
    QVERIFY(QDir::setCurrent(workingDirectory));
    // Whatever a faulty start left at the root goes before anything is checked.
    const QStringList atRoot = QDir::root().entryList({QStringLiteral("vantix-update-*")}, QDir::AllEntries);
    // New root entries are removed even when the comparison below will fail, so one run leaves
    // nothing behind.
    for (const QString& name : atRoot) {
        if (!atRootBefore.contains(name))
            QDir(QDir::root().filePath(name)).removeRecursively();
    }

    QCOMPARE(atRoot, atRootBefore);
    QCOMPARE(started, usable);
    QCOMPARE(outcome, int(usable ? OrraInstallerDownload::Completed : OrraInstallerDownload::Failed));
    // With no usable folder the store sees no request for the installer at all.
    QCOMPARE(m_store.requests(info.url().path()).size(), usable ? 1 : 0);
    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(dir.filePath("work")).entryList(everything), QStringList());
    // The folder holding the file sits directly in tmp, compared with tmp's canonical path.
    if (usable)
        QCOMPARE(QFileInfo(QFileInfo(file).absolutePath()).absolutePath(),
                 QFileInfo(dir.filePath("tmp")).canonicalFilePath());
    else
        QVERIFY(file.isEmpty());
    // The completed download was not started, so its folder went with it.
    QCOMPARE(QDir(dir.filePath("tmp")).entryList(everything), QStringList());
}

QTEST_GUILESS_MAIN(tst_OrraInstallerDownload)
#include "tst_OrraInstallerDownload.moc"
