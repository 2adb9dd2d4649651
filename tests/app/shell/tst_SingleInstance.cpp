// Single instance with real processes: the role decision, the raise handshake, the wire format and the
// hand-over of a second instance's log lines to the master's log file.
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 15000;

// The contract between processes: the server name is the hexadecimal SHA-1 of the UTF-8 channel name.
QString serverNameOf(const QString& name) {
    return QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// The children run with their own runtime directory (set in initTestCase); their socket lives there.
QString g_runtime;
QString socketPathOf(const QString& name) {
    return g_runtime + QLatin1Char('/') + serverNameOf(name);
}

// Wire format: a 4-byte little-endian length, then the body. For example, "raise" (5 bytes)
// becomes 05 00 00 00 followed by the five bytes. The zero-filled prefix gives qToLittleEndian
// four owned bytes to write into.
QByteArray frame(const QByteArray& body) {
    QByteArray prefix(4, '\0');
    qToLittleEndian<quint32>(quint32(body.size()), prefix.data());
    return prefix + body;
}

// A new UUID on each call gives every test, data row and round its own server name, so a socket
// file left behind by an earlier run cannot collide with it.
QString uniqueName() {
    return QStringLiteral("tst-single-instance-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// One helper process and the lines it has printed.
class Helper {
public:
    // The helper starts at once, and a failed start is not checked here. The waits below return
    // false as soon as the process is NotRunning. SeparateChannels keeps stderr out of the stdout
    // that lines() parses.
    Helper(const QStringList& arguments, const QProcessEnvironment& environment) {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(SHELL_INSTANCE_HELPER), arguments);
    }

    // Kills any helper still running, so that a QVERIFY returning early never leaves a master
    // holding the server name for later tests. waitForFinished reaps it before the QProcess is
    // destroyed.
    ~Helper() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    // Polls in slices of at most 200 ms. For example, with 15000 ms allowed and 14900 elapsed, the
    // last wait is 100 ms. Once time is up or the helper has ended, it checks the output one final
    // time, so a line printed just before exit still counts.
    bool waitForLine(const QString& line, int timeoutMs = kWaitMs) {
        QElapsedTimer clock;
        clock.start();
        while (!lines().contains(line)) {
            const int left = timeoutMs - int(clock.elapsed());
            if (left <= 0 || m_process.state() == QProcess::NotRunning)
                return lines().contains(line);
            m_process.waitForReadyRead(qMin(left, 200));
        }
        return true;
    }

    // The first "role ..." line, or an empty text when none came in time.
    QString waitForRole(int timeoutMs = kWaitMs) {
        QElapsedTimer clock;
        clock.start();
        // Each pass scans the whole output, so a role line that follows unrelated lines is still
        // found. An empty result tells the caller no role came, either in time or before the
        // helper ended.
        for (;;) {
            for (const QString& line : lines()) {
                if (line.startsWith(QLatin1String("role ")))
                    return line;
            }
            if (clock.elapsed() >= timeoutMs || m_process.state() == QProcess::NotRunning)
                return QString();
            m_process.waitForReadyRead(100);
        }
    }

    // Raw stdout builds up across calls, so a line split over two reads is joined before
    // splitting. Every call re-splits the full history, so counts cover all lines since start. A
    // line still being written appears only as its incomplete prefix.
    QStringList lines() {
        m_output += m_process.readAllStandardOutput();
        return QString::fromLocal8Bit(m_output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Ends a master the way a user's session would: standard input closes and the event loop returns.
    bool finish() {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(kWaitMs);
    }

    // Gives tests direct access for kill(), exitCode() and waitForFinished().
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    // All stdout read so far; it is never trimmed.
    QByteArray m_output;
};

// Reads framed messages until count have arrived or the time is up.
QStringList readFrames(QLocalSocket& socket, int count, int timeoutMs) {
    // The framing mirrors frame(): each message is a 4-byte little-endian length, then that many
    // UTF-8 bytes.
    QStringList messages;
    QByteArray buffer;
    QElapsedTimer clock;
    clock.start();
    // When nothing arrives, the 50 ms wait lets the loop re-check the clock instead of blocking
    // for the whole timeout.
    while (messages.size() < count && clock.elapsed() < timeoutMs) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(50))
            continue;
        buffer += socket.readAll();
        // Decodes every whole frame in the buffer, even past count, so the result can hold more
        // than count messages. A partial prefix or body waits for the next read. For example, a
        // "raise" frame arriving as 2 and then 7 bytes is decoded only after the second read.
        while (buffer.size() >= 4) {
            const quint32 length = qFromLittleEndian<quint32>(buffer.constData());
            // The body announced by the prefix has not fully arrived; keep the bytes and read
            // more.
            if (quint32(buffer.size()) < 4 + length)
                break;
            messages << QString::fromUtf8(buffer.mid(4, int(length)));
            buffer.remove(0, int(4 + length));
        }
    }
    // Returns fewer than count on timeout. Bytes of an unfinished frame are dropped with the local
    // buffer. Callers compare the whole list, so extra frames also show up as failures.
    return messages;
}

// The first 23 characters are the stamp "yyyy.MM.dd hh:mm:ss:zzz": 10 for the date, 1 space, 8 for
// the time, 1 colon and 3 for milliseconds. A line without that stamp yields an invalid QDateTime.
QDateTime stampOf(const QString& line) {
    return QDateTime::fromString(line.left(23), QStringLiteral("yyyy.MM.dd hh:mm:ss:zzz"));
}

} // namespace

// Each test runs real helper processes under one temporary home and runtime directory, and talks
// to them through a channel name chosen per test.
class tst_SingleInstance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // init runs before every test function and every data row, so no two rows share a master.
    void init();
    void cleanup();

    void oneMasterAmongSimultaneousStarts();
    void secondInstanceRaisesMasterAndExits();
    void killedMasterIsReplaced();
    void emptyAppIdUsesExecutablePath();
    void framing_data();
    void framing();
    void replyGoesToTheSender();
    void oversizedLengthDropsOnlyThatConnection();
    void unresponsiveMaster_data();
    void unresponsiveMaster();
    void secondInstanceLogJoinsMasterLogAsOneBlock();

private:
    // The temporary HOME shared by all helpers; it is deleted with the test object.
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QString m_name;
    // Names used by the rounds of oneMasterAmongSimultaneousStarts, so that cleanup removes their
    // server names along with m_name.
    QStringList m_roundNames;
};

void tst_SingleInstance::initTestCase() {
    QVERIFY(m_home.isValid());
    m_environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets helpers that create a GUI run without a display. HOME and the
    // XDG variables below send their data, config and log files into the temporary home.
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_environment.insert(QStringLiteral("HOME"), m_home.path());
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    const QString runtime = m_home.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    // The XDG base directory rules require the runtime directory to have owner-only access (0700);
    // it is set explicitly so the children get a valid one.
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Every socketPathOf() result depends on this, so no path may be built before initTestCase.
    g_runtime = runtime;
}

void tst_SingleInstance::init() {
    m_name = uniqueName();
}

void tst_SingleInstance::cleanup() {
    // A killed master leaves its socket file behind; other test runs must not inherit it.
    QLocalServer::removeServer(socketPathOf(m_name));
    for (const QString& name : qAsConst(m_roundNames))
        QLocalServer::removeServer(socketPathOf(name));
    m_roundNames.clear();
}

void tst_SingleInstance::oneMasterAmongSimultaneousStarts() {
    // Several rounds: the race is real, so one lucky round proves little.
    for (int round = 0; round < 3; ++round) {
        const QString name = uniqueName();
        m_roundNames << name;
        // One instant, 1500 ms ahead, is passed to all four helpers. For example, now = 1000000 ms
        // gives --start-at=1001500.
        const QString startAt = QString::number(QDateTime::currentMSecsSinceEpoch() + 1500);
        std::vector<std::unique_ptr<Helper>> helpers;
        for (int i = 0; i < 4; ++i)
            helpers.push_back(std::make_unique<Helper>(
                QStringList{QStringLiteral("channel"), name, QStringLiteral("--start-at=") + startAt}, m_environment));

        int masters = 0;
        int clients = 0;
        Helper* master = nullptr;
        for (auto& helper : helpers) {
            // A helper whose role is neither master nor client, or missing, fails the round. The
            // message shows everything that helper printed.
            const QString role = helper->waitForRole();
            if (role == QLatin1String("role master")) {
                ++masters;
                master = helper.get();
            } else if (role == QLatin1String("role client")) {
                ++clients;
            } else {
                // QFAIL returns from the test function. The unique_ptr destructors then kill every
                // helper of this round.
                QFAIL(qPrintable(
                    QStringLiteral("round %1: a helper printed %2").arg(round).arg(helper->lines().join(','))));
            }
        }
        // One master and three clients among four simultaneous starts.
        QCOMPARE(masters, 1);
        QCOMPARE(clients, 3);
        // Only the master is finished explicitly; any other helper still running is killed when
        // helpers goes out of scope.
        QVERIFY(master->finish());
        QCOMPARE(master->process().exitCode(), 0);
    }
}

void tst_SingleInstance::secondInstanceRaisesMasterAndExits() {
    Helper master({QStringLiteral("app"), m_name}, m_environment);
    QVERIFY(master.waitForLine(QStringLiteral("role master")));

    Helper second({QStringLiteral("app"), m_name}, m_environment);
    QVERIFY(second.process().waitForFinished(kWaitMs));
    // Exact equality: the second instance printed these two lines in this order and nothing else.
    QCOMPARE(second.lines(), QStringList({QStringLiteral("role second"), QStringLiteral("raised")}));
    QCOMPARE(second.process().exitCode(), 0);
    QVERIFY(master.waitForLine(QStringLiteral("raise-request")));

    QVERIFY(master.finish());
    // A master that exits normally removes its socket file, unlike the killed master in
    // killedMasterIsReplaced.
    QVERIFY(!QFileInfo::exists(socketPathOf(m_name)));
}

void tst_SingleInstance::killedMasterIsReplaced() {
    const QString socketFile = socketPathOf(m_name);
    {
        Helper crashed({QStringLiteral("app"), m_name}, m_environment);
        QVERIFY(crashed.waitForLine(QStringLiteral("role master")));
        crashed.process().kill(); // SIGKILL: no chance to remove the server name
        QVERIFY(crashed.process().waitForFinished(kWaitMs));
    }
    QVERIFY2(QFileInfo::exists(socketFile), "a killed master leaves its server name behind");

    // Despite the stale socket file, the next start must become master without first taking the
    // second-instance path.
    Helper next({QStringLiteral("app"), m_name}, m_environment);
    QVERIFY(next.waitForLine(QStringLiteral("role master")));
    QVERIFY(!next.lines().contains(QStringLiteral("role second")));

    // A third start proves that the new master really serves the name.
    Helper third({QStringLiteral("app"), m_name}, m_environment);
    QVERIFY(third.process().waitForFinished(kWaitMs));
    QVERIFY(third.lines().contains(QStringLiteral("raised")));
    QVERIFY(next.finish());
}

void tst_SingleInstance::emptyAppIdUsesExecutablePath() {
    // The test expects a helper given an empty id to use its canonical executable path as the
    // channel name. canonicalFilePath resolves symlinks and ".." so that the same text is hashed.
    const QString executable = QFileInfo(QStringLiteral(SHELL_INSTANCE_HELPER)).canonicalFilePath();
    // Reassigned so that cleanup removes this server name.
    m_name = executable;
    Helper master({QStringLiteral("app"), QString()}, m_environment);
    QVERIFY(master.waitForLine(QStringLiteral("role master")));

    QLocalSocket client;
    client.connectToServer(socketPathOf(executable));
    QVERIFY2(client.waitForConnected(kWaitMs), qPrintable(client.errorString()));
    // The test speaks the wire format directly instead of starting a second helper.
    client.write(frame("raise"));
    QCOMPARE(readFrames(client, 1, kWaitMs), QStringList{QStringLiteral("raised")});
    QVERIFY(master.finish());
}

void tst_SingleInstance::framing_data() {
    // Pieces are written with a pause between them, so each arrives in a read of its own.
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<int>("raises");

    const QByteArray raise = frame("raise");
    QTest::newRow("two raises in one write") << QList<QByteArray>{raise + raise} << 2;
    QTest::newRow("length prefix alone, then the body") << QList<QByteArray>{raise.left(4), raise.mid(4)} << 1;
    // The 9-byte raise frame is sent as pieces of 2, 4 and 3 bytes. The middle piece holds the
    // last two prefix bytes and the first two body bytes.
    QTest::newRow("prefix split, body split") << QList<QByteArray>{raise.left(2), raise.mid(2, 4), raise.mid(6)} << 1;
    QTest::newRow("other text is not answered") << QList<QByteArray>{frame("hello") + raise} << 1;
    // The body "hi" is shorter than a prefix; its two bytes must not be read as part of the next
    // length.
    QTest::newRow("message shorter than a prefix, then raise") << QList<QByteArray>{frame("hi") + raise} << 1;
    QTest::newRow("message shorter than a prefix, raise in a later write")
        << QList<QByteArray>{frame("hi"), raise} << 1;
    // A zero-length frame is just four zero bytes; it must be skipped without stalling the reader.
    QTest::newRow("empty message, then raise") << QList<QByteArray>{frame("") + raise} << 1;
    QTest::newRow("non-ASCII text, then raise") << QList<QByteArray>{frame("r\xc3\xa4ise") + raise} << 1;
}

void tst_SingleInstance::framing() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, raises);

    Helper master({QStringLiteral("app"), m_name}, m_environment);
    QVERIFY(master.waitForLine(QStringLiteral("role master")));

    QLocalSocket client;
    client.connectToServer(socketPathOf(m_name));
    QVERIFY2(client.waitForConnected(kWaitMs), qPrintable(client.errorString()));
    for (int i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            // Nothing is complete before the last piece: no answer may come yet.
            QVERIFY(readFrames(client, 1, 300).isEmpty());
        }
        client.write(pieces.at(i));
        // Flushing each piece before the next silence check makes the pieces go out separately.
        QVERIFY(client.waitForBytesWritten(kWaitMs));
    }

    QStringList expected;
    for (int i = 0; i < raises; ++i)
        expected << QStringLiteral("raised");
    // The first read waits for the expected answers. The second waits 300 ms more, so any extra
    // answer lands in the compared list.
    QStringList answers = readFrames(client, raises, kWaitMs);
    answers += readFrames(client, 1, 300); // nothing more may follow
    QCOMPARE(answers, expected);
    // QTRY is used because the master's stdout can lag behind its reply on the socket.
    QTRY_COMPARE_WITH_TIMEOUT(master.lines().count(QStringLiteral("raise-request")), raises, kWaitMs);
    QVERIFY(master.finish());
}

void tst_SingleInstance::replyGoesToTheSender() {
    Helper master({QStringLiteral("app"), m_name}, m_environment);
    QVERIFY(master.waitForLine(QStringLiteral("role master")));

    QLocalSocket first;
    QLocalSocket second;
    // Both clients connect before any write, so the master holds two live connections when the
    // first raise arrives.
    for (QLocalSocket* client : {&first, &second}) {
        client->connectToServer(socketPathOf(m_name));
        QVERIFY(client->waitForConnected(kWaitMs));
    }
    first.write(frame("raise"));
    QCOMPARE(readFrames(first, 1, kWaitMs), QStringList{QStringLiteral("raised")});
    QVERIFY(readFrames(second, 1, 300).isEmpty());

    second.write(frame("raise"));
    QCOMPARE(readFrames(second, 1, kWaitMs), QStringList{QStringLiteral("raised")});
    QVERIFY(readFrames(first, 1, 300).isEmpty());
    QVERIFY(master.finish());
}

void tst_SingleInstance::oversizedLengthDropsOnlyThatConnection() {
    Helper master({QStringLiteral("app"), m_name}, m_environment);
    QVERIFY(master.waitForLine(QStringLiteral("role master")));

    QLocalSocket hostile;
    hostile.connectToServer(socketPathOf(m_name));
    QVERIFY(hostile.waitForConnected(kWaitMs));
    // A length prefix far larger than any message, with no body after it.
    hostile.write(QByteArray("\xff\xff\xff\xff", 4));
    QVERIFY(hostile.waitForBytesWritten(kWaitMs));
    // The master may already have closed this connection by the time of the check, so an
    // unconnected state counts as well.
    QVERIFY(hostile.state() == QLocalSocket::UnconnectedState || hostile.waitForDisconnected(kWaitMs));

    // A fresh connection still gets its answer, and the master exits with 0 afterwards: only the
    // offending connection was affected.
    QLocalSocket client;
    client.connectToServer(socketPathOf(m_name));
    QVERIFY(client.waitForConnected(kWaitMs));
    client.write(frame("raise"));
    QCOMPARE(readFrames(client, 1, kWaitMs), QStringList{QStringLiteral("raised")});
    QVERIFY(master.finish());
    QCOMPARE(master.process().exitCode(), 0);
}

void tst_SingleInstance::unresponsiveMaster_data() {
    QTest::addColumn<bool>("masterGoesAway");
    QTest::addColumn<QString>("finalRole");
    QTest::addColumn<int>("exitCode");

    // A master that still accepts connections keeps the name: the helper can neither reach nor replace it.
    QTest::newRow("master hangs on") << false << QStringLiteral("role neither") << 255;
    // Gone by the time the wait ends: the helper takes over.
    QTest::newRow("master goes away") << true << QStringLiteral("role master") << 0;
}

void tst_SingleInstance::unresponsiveMaster() {
    QFETCH(bool, masterGoesAway);
    QFETCH(QString, finalRole);
    QFETCH(int, exitCode);

    // The test plays the master itself by holding the server name.
    QLocalServer mute; // accepts, never reads, never answers
    QVERIFY(mute.listen(socketPathOf(m_name)));

    Helper helper({QStringLiteral("app"), m_name, QStringLiteral("--raise-timeout=1500")}, m_environment);
    QVERIFY(helper.waitForLine(QStringLiteral("role second")));
    // Closing before the raise wait ends frees the name, so the helper can take it over.
    if (masterGoesAway)
        mute.close();
    QVERIFY(helper.waitForLine(QStringLiteral("raise-timeout")));
    QVERIFY(helper.waitForLine(finalRole));
    // In the take-over row the helper is now a master and ends only when its stdin closes. In the
    // other row it exits by itself.
    if (masterGoesAway)
        QVERIFY(helper.finish());
    else
        QVERIFY(helper.process().waitForFinished(kWaitMs));
    QCOMPARE(helper.process().exitCode(), exitCode);
}

void tst_SingleInstance::secondInstanceLogJoinsMasterLogAsOneBlock() {
    // The master's log file lies under the XDG_DATA_HOME set in initTestCase.
    const QString logFile = m_home.filePath(QStringLiteral("data/Vantix printer tool/log/OrraConfig.log"));
    // Removed first, so only this run's lines are read.
    QFile::remove(logFile);

    // The heartbeat writes a warning every millisecond, each at once, so a block written piecemeal would be
    // split by master lines.
    Helper master({QStringLiteral("app"), m_name, QStringLiteral("--log"), QStringLiteral("--heartbeat")},
                  m_environment);
    QVERIFY(master.waitForLine(QStringLiteral("role master")));

    // A unique tag keeps the probe lines from matching anything else in the log.
    const QString tag = QUuid::createUuid().toString(QUuid::Id128);
    Helper second({QStringLiteral("app"), m_name, QStringLiteral("--log"), QStringLiteral("--probe=") + tag},
                  m_environment);
    // The second instance has exited before the master is finished, so all its handed-over lines
    // are in the file when it is read.
    QVERIFY(second.process().waitForFinished(kWaitMs));
    QCOMPARE(second.process().exitCode(), 0);
    QVERIFY(master.finish());

    QFile file(logFile);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(logFile));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    const QRegularExpression format(QStringLiteral(R"(^\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d:\d{3} - default Debug: )"));
    // Index of the first line ending with text, or -1.
    const auto indexOf = [&lines](const QString& text) {
        for (int i = 0; i < lines.size(); ++i) {
            if (lines.at(i).endsWith(text))
                return i;
        }
        return -1;
    };

    const int first = indexOf(QStringLiteral("probe ") + tag + QStringLiteral(" one"));
    const int raising = indexOf(QStringLiteral("Second instance; raising master."));
    QVERIFY2(first >= 0, "the second instance's first line is in the master's log");
    // "Raising" must come after the first probe line, with at least the "two" line between them.
    QVERIFY(raising > first + 1);
    QVERIFY(lines.at(first + 1).endsWith(QStringLiteral("probe ") + tag + QStringLiteral(" two")));
    // One block: nothing of the master between the second instance's first and last buffered line.
    for (int i = first; i <= raising; ++i) {
        QVERIFY2(!lines.at(i).contains(QStringLiteral("heartbeat")), qPrintable(lines.at(i)));
        QVERIFY2(!lines.at(i).contains(QStringLiteral("raise received")), qPrintable(lines.at(i)));
    }
    QVERIFY2(format.match(lines.at(first)).hasMatch(), qPrintable(lines.at(first)));
    QVERIFY2(format.match(lines.at(raising)).hasMatch(), qPrintable(lines.at(raising)));

    // Each line keeps the time it was logged: the probe lines are 300 ms apart although written together.
    const qint64 apart = stampOf(lines.at(first)).msecsTo(stampOf(lines.at(first + 1)));
    QVERIFY2(apart >= 250, qPrintable(QString::number(apart)));

    const int last = indexOf(QStringLiteral("Master raised; exiting"));
    // last + 1 < size ensures that the line checked next exists before at() is called.
    QVERIFY(last > raising && last + 1 < lines.size());
    QVERIFY(lines.at(last + 1).endsWith(QStringLiteral(" Debug: Exiting")));

    // The master's own buffered start-up lines were written when it switched to the file.
    QVERIFY(indexOf(QStringLiteral("Master instance; rotating logs.")) >= 0);
    QVERIFY(indexOf(QStringLiteral(" Warning: heartbeat")) >= 0);
}

// QCoreApplication is enough for the test itself; only the helpers use the offscreen platform.
QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
