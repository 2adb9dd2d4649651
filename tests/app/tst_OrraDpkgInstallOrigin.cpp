// Whether dpkg's file lists say a package installed the program: read from a folder laid out as dpkg's.
#include "shell/OrraDpkgInstallOrigin.h"

#include <QtTest>

class tst_OrraDpkgInstallOrigin : public QObject {
    Q_OBJECT

private slots:
    void init();
    void lists_data();
    void lists();
    void redirect();

private:
    void write(const QString& relative, const QByteArray& content);
    std::unique_ptr<QTemporaryDir> m_root;
};

void tst_OrraDpkgInstallOrigin::init() {
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir(m_root->path()).mkpath("usr/bin"));
    QVERIFY(QDir(m_root->path()).mkpath("info"));
    write("usr/bin/VantixTool", "#!/bin/sh\n");
    // A merged /usr: /bin leads to usr/bin.
    QVERIFY(QFile::link(m_root->filePath("usr/bin"), m_root->filePath("bin")));
}

void tst_OrraDpkgInstallOrigin::write(const QString& relative, const QByteArray& content) {
    QFile file(m_root->filePath(relative));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(content) == content.size());
}

void tst_OrraDpkgInstallOrigin::lists_data() {
    QTest::addColumn<QString>("listName");
    QTest::addColumn<QStringList>("entries"); // "@" stands for the temporary root
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("packaged");
    const QStringList ours{"/.", "@/usr", "@/usr/bin", "@/usr/bin/VantixTool", "@/usr/bin/korvo"};
    QTest::newRow("our list names the program") << "vantixtool.list" << ours << "@/usr/bin/VantixTool" << true;
    QTest::newRow("architecture-qualified list") << "vantixtool:amd64.list" << ours << "@/usr/bin/VantixTool" << true;
    // Run through the symlinked folder, the list naming the real path, and the other way round.
    QTest::newRow("run through /bin") << "vantixtool.list" << ours << "@/bin/VantixTool" << true;
    QTest::newRow("listed through /bin") << "vantixtool.list" << QStringList{"@/bin/VantixTool"}
                                         << "@/usr/bin/VantixTool" << true;
    // A copy built or unpacked elsewhere, beside a packaged one.
    QTest::newRow("another copy") << "vantixtool.list" << ours << "@/opt/VantixTool" << false;
    QTest::newRow("a name that only ends alike")
        << "vantixtool.list" << QStringList{"@/usr/bin/OldVantixTool"} << "@/usr/bin/VantixTool" << false;
    QTest::newRow("another package's list") << "othertool.list" << ours << "@/usr/bin/VantixTool" << false;
    QTest::newRow("a package whose name begins alike")
        << "vantixtool-extras.list" << ours << "@/usr/bin/VantixTool" << false;
    QTest::newRow("no list") << QString() << QStringList() << "@/usr/bin/VantixTool" << false;
    QTest::newRow("empty list") << "vantixtool.list" << QStringList() << "@/usr/bin/VantixTool" << false;
}

void tst_OrraDpkgInstallOrigin::lists() {
    QFETCH(QString, listName);
    QFETCH(QStringList, entries);
    QFETCH(QString, executable);
    QFETCH(bool, packaged);
    if (!listName.isEmpty())
        write("info/" + listName, entries.join('\n').replace('@', m_root->path()).toUtf8() + '\n');
    const OrraDpkgInstallOrigin origin(executable.replace('@', m_root->path()), m_root->filePath("info"));
    QCOMPARE(origin.installedByPackage(), packaged);
}

void tst_OrraDpkgInstallOrigin::redirect() {
    // The test programs' hook reads this variable at each lookup; empty means the system's own folder.
    qputenv("VANTIX_DPKG_INFO_DIR", m_root->filePath("info").toUtf8());
    QCOMPARE(OrraDpkgInstallOrigin::infoDirectory(), m_root->filePath("info"));
    qunsetenv("VANTIX_DPKG_INFO_DIR");
    QCOMPARE(OrraDpkgInstallOrigin::infoDirectory(), QStringLiteral("/var/lib/dpkg/info"));
    // This test program is no package's.
    QVERIFY(!OrraInstallOrigin::forThisProgram()->installedByPackage());
}

QTEST_GUILESS_MAIN(tst_OrraDpkgInstallOrigin)
#include "tst_OrraDpkgInstallOrigin.moc"
