// Crash dumps of a real process: names and number of files, exit status, file layout, and what lldb reads from them.
#include <QtTest>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>
#include <cstring>

namespace {

// Matches a lowercase hyphenated 8-4-4-4-12 hex id. The tests anchor it inside a pattern, so a
// dump name such as "<id>.dmp" or "nocrash_<id>.dmp" passes only if nothing else surrounds the id.
const QString kGuid = QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// The defaults stay in place when the helper times out. A hung run then fails the status and
// exit-code comparisons instead of passing by accident.
struct Run {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
    QString out;
    QString err;
};

// Runs the helper at the path compiled into the test and collects its status, exit code and both
// output channels once it has finished. Output is read only after exit, so anything the helper
// printed before dying by a signal is still returned.
Run runHelper(const QStringList& args, const QProcessEnvironment& environment = QProcessEnvironment()) {
    QProcess p;
    // Only a non-empty environment replaces the one the helper would otherwise inherit from the
    // test.
    if (!environment.isEmpty())
        p.setProcessEnvironment(environment);
    p.start(QStringLiteral(CRASH_HELPER_PATH), args);
    Run r;
    // The wait is capped at 60 s. The kill and second wait reap the process, and the error text
    // then appears in the failure message.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("helper did not finish");
        return r;
    }
    r.status = p.exitStatus();
    r.code = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QStringList filesIn(const QString& dir) {
    // Hidden and system entries are listed too, so a stray dot-file or temporary left by the
    // writer changes the count. Name order keeps the comparisons with QStringList deterministic.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Just enough of a minidump reader to check what the writer promises, independently of lldb.
class Minidump {
public:
    // Reads the whole file and checks the header: at least 32 bytes, the signature at offset 0 and
    // the low half of the version at offset 4. It then walks the directory, whose entry count sits
    // at offset 8 and position at offset 12. Each directory entry is 12 bytes: stream type, size
    // and position.
    bool load(const QString& path, QString* error) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot open ") + path;
            return false;
        }
        m_data = f.readAll();
        if (m_data.size() < 32 || u32(0) != 0x504d444d || (u32(4) & 0xffff) != 0xa793) {
            *error = QStringLiteral("no minidump header");
            return false;
        }
        const quint32 count = u32(8), dir = u32(12);
        for (quint32 i = 0; i < count; ++i) {
            const quint32 at = dir + i * 12;
            if (at + 12 > quint32(m_data.size())) {
                *error = QStringLiteral("directory outside the file");
                return false;
            }
            const quint32 size = u32(at + 4), rva = u32(at + 8);
            // The sum is taken in 64 bits so it cannot wrap. For example, position 0xfffffff0 with
            // size 0x20 would wrap to 0x10 in 32 bits and pass the check.
            if (quint64(rva) + size > quint64(m_data.size())) {
                *error = QStringLiteral("stream 0x%1 outside the file").arg(u32(at), 0, 16);
                return false;
            }
            // Streams are keyed by type. If the directory names a type twice, the later entry
            // replaces the earlier one.
            m_streams.insert(u32(at), qMakePair(rva, size));
        }
        return true;
    }

    bool has(quint32 type) const { return m_streams.contains(type); }
    // Returns 0 for a type that is absent, so callers check has first.
    quint32 at(quint32 type) const { return m_streams.value(type).first; }
    QList<quint32> streamTypes() const { return m_streams.keys(); }

    // Reads past the end of the data yield zero instead of failing. A truncated dump therefore
    // shows up as a wrong field value in the checks.
    quint16 u16(quint32 off) const { return read<quint16>(off); }
    quint32 u32(quint32 off) const { return read<quint32>(off); }
    quint64 u64(quint32 off) const { return read<quint64>(off); }
    QByteArray bytes(quint32 off, quint32 size) const { return m_data.mid(int(off), int(size)); }
    // The string at rva starts with a 32-bit byte count followed by UTF-16 text. Half the count is
    // the number of code units, so a count of 10 gives 5 characters.
    QString string(quint32 rva) const {
        const quint32 size = u32(rva);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(m_data.constData() + rva + 4), int(size / 2));
    }

private:
    // Copies the bytes with memcpy, so the offset needs no alignment. Values come out in host byte
    // order.
    template <typename T> T read(quint32 off) const {
        T v{};
        if (quint64(off) + sizeof v <= quint64(m_data.size()))
            std::memcpy(&v, m_data.constData() + off, sizeof v);
        return v;
    }
    QByteArray m_data;
    // Maps each stream type to its position and size in m_data.
    QMap<quint32, QPair<quint32, quint32>> m_streams;
};

// Stream type numbers that checkLayout requires to be present. The two larger constants are the
// Linux-specific streams their names give.
constexpr quint32 kThreadList = 3, kModuleList = 4, kMemoryList = 5, kException = 6, kSystemInfo = 7;
constexpr quint32 kLinuxProcStatus = 0x47670004, kLinuxMaps = 0x47670009;

// Checks the layout of a dump and returns the empty string, or what is wrong.
QString checkLayout(const QString& path, quint32 exceptionCode) {
    Minidump md;
    QString error;
    if (!md.load(path, &error))
        return error;
    // Every listed stream must be present. Only the first missing one is reported, in hex.
    for (quint32 type : {kThreadList, kModuleList, kMemoryList, kException, kSystemInfo, kLinuxMaps, kLinuxProcStatus})
        if (!md.has(type))
            return QStringLiteral("stream 0x%1 missing").arg(type, 0, 16);

    const quint32 si = md.at(kSystemInfo);
    // The 16-bit architecture field at the start and the 32-bit platform field at offset 20 must
    // both equal the values in the message.
    if (md.u16(si) != 9 || md.u32(si + 20) != 0x8201)
        return QStringLiteral("system info: arch %1 platform 0x%2, expected 9 and 0x8201")
            .arg(md.u16(si))
            .arg(md.u32(si + 20), 0, 16);

    const quint32 ex = md.at(kException);
    // The exception stream starts with the id of the crashing thread. The code at offset 8 is the
    // signal number for a crash, and the callers pass 0xffffffff for a dump on request.
    const quint32 crashTid = md.u32(ex);
    if (md.u32(ex + 8) != exceptionCode)
        return QStringLiteral("exception code %1, expected %2").arg(md.u32(ex + 8)).arg(exceptionCode);
    const quint32 ctx = md.u32(ex + 164);
    // The context's size and position sit at offsets 160 and 164 of the exception stream. The size
    // must be 1232, every bit of the mask must be set in the flags word at offset 48, and the
    // 64-bit field reported as rip must be nonzero.
    if (md.u32(ex + 160) != 1232 || (md.u32(ctx + 48) & 0x0010000b) != 0x0010000b || md.u64(ctx + 248) == 0)
        return QStringLiteral("exception context: size %1 flags 0x%2 rip 0x%3")
            .arg(md.u32(ex + 160))
            .arg(md.u32(ctx + 48), 0, 16)
            .arg(md.u64(ctx + 248), 0, 16);

    const quint32 tl = md.at(kThreadList);
    // The thread list is a 32-bit count followed by 48-byte entries, each starting with the thread
    // id.
    const quint32 threads = md.u32(tl);
    bool crashThreadListed = false;
    for (quint32 i = 0; i < threads; ++i) {
        const quint32 t = tl + 4 + i * 48;
        if (md.u32(t) == crashTid)
            crashThreadListed = md.u32(t + 24) > 0; // with stack memory
    }
    // At least two threads are required: the helper always parks a worker thread before installing
    // the writer.
    if (threads < 2 || !crashThreadListed)
        return QStringLiteral("thread list: %1 threads, crashing thread %2 listed with stack: %3")
            .arg(threads)
            .arg(crashTid)
            .arg(crashThreadListed);

    // Canonicalising resolves symlinks, so the comparison is against the real path of the helper
    // binary.
    const QString helper = QFileInfo(QStringLiteral(CRASH_HELPER_PATH)).canonicalFilePath();
    const quint32 ml = md.at(kModuleList);
    for (quint32 i = 0; i < md.u32(ml); ++i) {
        // Module entries are 108 bytes, following a 32-bit count. The name's position is at offset
        // 20, and the record's size and position are at offsets 76 and 80.
        const quint32 m = ml + 4 + i * 108;
        if (md.string(md.u32(m + 20)) != helper)
            continue;
        const quint32 cvSize = md.u32(m + 76);
        // The record must hold at least a 4-byte tag plus 16 bytes and must start with the quoted
        // tag. The first module whose name matches the helper decides the result.
        if (cvSize < 4 + 16 || md.bytes(md.u32(m + 80), 4) != QByteArray("LEpB"))
            return QStringLiteral("helper module without an ELF build-id record (%1 bytes)").arg(cvSize);
        return QString();
    }
    return QStringLiteral("helper module %1 not in the module list").arg(helper);
}

// The forms in which text occurs in data: as bytes, as UTF-16, inside Base64 at any alignment.
QStringList formsFound(const QByteArray& data, const QString& text) {
    QStringList forms;
    // Conversion to Latin-1 suits the ASCII ids and paths the tests search for.
    const QByteArray latin = text.toLatin1();
    if (data.contains(latin))
        forms << QStringLiteral("text");
    // The UTF-16 form uses host byte order, two bytes per code unit, matching how the module names
    // are read back above.
    if (data.contains(QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)))
        forms << QStringLiteral("UTF-16");
    // The text can start at any of the three byte positions within a Base64 input group, so each
    // alignment is tried with 0 to 2 filler bytes in front.
    for (int shift = 0; shift < 3; ++shift) {
        // Only the characters that depend on the text alone: the groups it shares with its neighbours go.
        const QByteArray encoded = (QByteArray(shift, 'x') + latin).toBase64();
        const int skip = shift ? 4 : 0;
        // The last four characters are always dropped, since they can mix with the bytes that
        // follow or with padding. When filler was added, the first four go as well. Example: 10
        // text bytes with shift 2 become 12 bytes and 16 characters, and characters 4 to 11 are
        // searched. A match can add "Base64" more than once; callers only test emptiness or
        // membership.
        if (data.contains(encoded.mid(skip, encoded.size() - skip - 4)))
            forms << QStringLiteral("Base64");
    }
    return forms;
}

} // namespace

// Each test launches the helper as its own process, because most modes end that process by a
// signal.
class CrashDumpsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void crashLeavesOneDumpThatLldbReads_data();
    void crashLeavesOneDumpThatLldbReads();
    void dumpOnRequestIsRenamedAndTheProcessGoesOn();
    void dumpLeavesTheEnvironmentOut_data();
    void dumpLeavesTheEnvironmentOut();
    void missingDirectoryEndsBySignalWithoutDump_data();
    void missingDirectoryEndsBySignalWithoutDump();
    void destroyedWritersLeaveTheHandlersTheyFound();

private:
    QString lldb(const QString& dump, const QStringList& commands);
    bool ptraceForbidden() const;

    QString m_lldb;
};

void CrashDumpsTest::initTestCase() {
    // Accepts either the plain or the versioned lldb executable name. Without one of them the
    // whole test case fails.
    for (const char* name : {"lldb", "lldb-14"}) {
        m_lldb = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!m_lldb.isEmpty())
            break;
    }
    QVERIFY2(!m_lldb.isEmpty(), "lldb is not installed (scripts/install-deps.sh installs it)");
}

QString CrashDumpsTest::lldb(const QString& dump, const QStringList& commands) {
    // The helper binary is given as the target so that symbols resolve, with the dump as its core
    // file. --no-lldbinit keeps personal settings out of the output, and each command is passed
    // with -o.
    QStringList args{QStringLiteral("--no-lldbinit"), QStringLiteral("--batch"), QStringLiteral(CRASH_HELPER_PATH),
                     QStringLiteral("-c"), dump};
    for (const QString& c : commands)
        args << QStringLiteral("-o") << c;
    QProcess p;
    // Merging the channels keeps lldb's echoed command lines in order with their output; the crash
    // test splits the text on one of those lines.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(m_lldb, args);
    // After the 180 s limit the process is killed, and whatever it had printed is still returned.
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromLocal8Bit(p.readAll());
}

// Other threads are read through ptrace; a policy that allows only administrators leaves them blank.
bool CrashDumpsTest::ptraceForbidden() const {
    QFile scope(QStringLiteral("/proc/sys/kernel/yama/ptrace_scope"));
    // A missing file, as on kernels without this policy, counts as allowed. Values 2 and above
    // forbid it.
    return scope.open(QIODevice::ReadOnly) && scope.readAll().trimmed().toInt() >= 2;
}

void CrashDumpsTest::crashLeavesOneDumpThatLldbReads_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("function");
    // For the overflow row this column equals the function column, so the test then requires at
    // least two occurrences of that name.
    QTest::addColumn<QString>("outer"); // further up the crashing thread's stack
    QTest::addColumn<QString>("variant");

    // clang-format off
    QTest::newRow("null write")     << "segv"     << SIGSEGV << "crash_here_null_write" << "`main"                << "";
    QTest::newRow("abort")          << "abort"    << SIGABRT << "crash_here_abort"      << "`main"                << "";
    QTest::newRow("raised signal")  << "bus"      << SIGBUS  << "crash_here_raise_bus"  << "`main"                << "";
    QTest::newRow("stack overflow") << "overflow" << SIGSEGV << "crash_here_recursing"  << "crash_here_recursing" << "";
    // On a thread started by glibc, start_thread sits below the crashing frames.
    QTest::newRow("other thread")   << "thread"   << SIGSEGV << "crash_here_null_write" << "start_thread"         << "";
    // The helper installs into the "first" directory before installing into the real one, and that
    // first directory must stay empty.
    QTest::newRow("second install replaces the first")
                                    << "segv"     << SIGSEGV << "crash_here_null_write" << "`main"                << "first";
    // The bare writer's callback prints its directory and dump id on standard error, and the test
    // matches that line.
    QTest::newRow("bare writer reports the id")
                                    << "abort"    << SIGABRT << "crash_here_abort"      << "`main"                << "writer";
    // clang-format on
}

void CrashDumpsTest::crashLeavesOneDumpThatLldbReads() {
    QFETCH(QString, mode);
    QFETCH(int, signal);
    QFETCH(QString, function);
    QFETCH(QString, outer);
    QFETCH(QString, variant);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dumps = tmp.filePath(QStringLiteral("dumps"));
    const QString firstDumps = tmp.filePath(QStringLiteral("first"));
    // Both directories are made for every row, so the empty-first check below has a real directory
    // to list.
    QVERIFY(QDir().mkpath(dumps));
    QVERIFY(QDir().mkpath(firstDumps));

    QStringList args{dumps, mode};
    if (variant == QLatin1String("first"))
        args << QStringLiteral("--first") << firstDumps;
    if (variant == QLatin1String("writer"))
        args << QStringLiteral("--writer");
    const Run run = runHelper(args);

    QVERIFY2(run.out.contains(QLatin1String("installed=1")), qPrintable(run.out + run.err));
    QCOMPARE(run.status, QProcess::CrashExit);
    // The test expects the exit code of a crashed helper to be the number of the signal that ended
    // it.
    QCOMPARE(run.code, signal);
    QCOMPARE(filesIn(firstDumps), QStringList());
    const QStringList files = filesIn(dumps);
    // Exactly one file is allowed; because hidden files are listed too, a leftover temporary also
    // fails this check.
    QCOMPARE(files.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^%1\\.dmp$").arg(kGuid)).match(files.first()).hasMatch(),
             qPrintable(files.first()));
    const QString dump = QDir(dumps).filePath(files.first());
    if (variant == QLatin1String("writer")) {
        // Removing ".dmp" leaves the id the callback reported.
        const QString id = files.first().chopped(4);
        const QString expected = QStringLiteral("callback dir=%1 id=%2 succeeded=1").arg(dumps, id);
        QVERIFY2(run.err.contains(expected),
                 qPrintable(QStringLiteral("expected \"%1\" in: %2").arg(expected, run.err)));
    }

    const QString layout = checkLayout(dump, quint32(signal));
    QVERIFY2(layout.isEmpty(), qPrintable(layout));

    const QString out = lldb(dump, {QStringLiteral("bt"), QStringLiteral("thread backtrace all")});
    // Everything before the echo of the second command is the crashing thread's bt. Requiring
    // split > 0 also proves the second command ran.
    const int split = out.indexOf(QLatin1String("(lldb) thread backtrace all"));
    QVERIFY2(split > 0, qPrintable(out));
    const QString crashing = out.left(split);
    const QString all = out.mid(split);
    // sigabbrev_np gives the name without its prefix, so SIGBUS yields "BUS" and the expected text
    // "stop reason = signal SIGBUS".
    const QString stopReason =
        QStringLiteral("stop reason = signal SIG%1").arg(QString::fromLatin1(sigabbrev_np(signal)));
    QVERIFY2(crashing.contains(stopReason), qPrintable(QStringLiteral("expected \"%1\" in:\n%2").arg(stopReason, out)));
    QVERIFY2(crashing.contains(function), qPrintable(QStringLiteral("expected %1 in:\n%2").arg(function, out)));
    QVERIFY2(crashing.count(outer) >= (outer == function ? 2 : 1),
             qPrintable(QStringLiteral("expected %1 further up in:\n%2").arg(outer, out)));
    // The checks on the crashing thread are already done. Only the check on other threads depends
    // on ptrace being allowed.
    if (ptraceForbidden())
        QSKIP("ptrace is limited to administrators here, so the other threads carry no registers");
    QVERIFY2(all.contains(QLatin1String("worker_parked_here")),
             qPrintable(QStringLiteral("expected the parked worker thread in:\n%1").arg(all)));
}

void CrashDumpsTest::dumpOnRequestIsRenamedAndTheProcessGoesOn() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dumps = tmp.filePath(QStringLiteral("dumps"));
    QVERIFY(QDir().mkpath(dumps));

    const Run run = runHelper({dumps, QStringLiteral("request")});
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 0);
    // The helper requests two dumps and prints one line per result, and both must report success.
    QCOMPARE(run.out.count(QLatin1String("request=1")), 2);

    // Two requests, two dumps, each under a new id.
    const QStringList files = filesIn(dumps);
    QCOMPARE(files.size(), 2);
    // Dumps on request carry a "nocrash_" prefix before their id.
    const QRegularExpression name(QStringLiteral("^nocrash_%1\\.dmp$").arg(kGuid));
    for (const QString& f : files)
        QVERIFY2(name.match(f).hasMatch(), qPrintable(f));

    // Only the first dump in name order is checked in depth.
    const QString dump = QDir(dumps).filePath(files.first());
    const QString layout = checkLayout(dump, 0xffffffffu);
    QVERIFY2(layout.isEmpty(), qPrintable(layout));
    const QString out = lldb(dump, {QStringLiteral("bt")});
    QVERIFY2(out.contains(QLatin1String("dump_here_on_request")) && out.contains(QLatin1String("`main")),
             qPrintable(out));
}

void CrashDumpsTest::dumpLeavesTheEnvironmentOut_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<quint32>("exceptionCode");

    // The main thread's stack holds the environment at its top: read while crashing, read by ptrace
    // while another thread crashes, and read for a dump on request.
    QTest::newRow("main thread crashes") << "segv" << quint32(SIGSEGV);
    QTest::newRow("other thread crashes") << "thread" << quint32(SIGSEGV);
    // 0xffffffff is the exception code checkLayout expects for a dump taken without a crash.
    QTest::newRow("dump on request") << "request" << 0xffffffffu;
}

void CrashDumpsTest::dumpLeavesTheEnvironmentOut() {
    QFETCH(QString, mode);
    QFETCH(quint32, exceptionCode);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dumps = tmp.filePath(QStringLiteral("dumps"));
    QVERIFY(QDir().mkpath(dumps));

    // Fresh random values can appear in a dump only if they were copied from the helper's
    // environment.
    const QString secret = QStringLiteral("pw") + QUuid::createUuid().toString(QUuid::Id128);
    const QString other = QStringLiteral("tk") + QUuid::createUuid().toString(QUuid::Id128);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The value sits inside a longer URL, so a leak of the whole variable is caught as well as a
    // leak of the value alone.
    environment.insert(QStringLiteral("https_proxy"), QStringLiteral("http://ann:%1@proxy.example:3128").arg(secret));
    environment.insert(QStringLiteral("VANTIX_TEST_TOKEN"), other);
    // The arguments are recorded on purpose (they are in the command-line stream): they show the search
    // finds what is there.
    const QString marker = QStringLiteral("arg") + QUuid::createUuid().toString(QUuid::Id128);
    const Run run = runHelper({dumps, mode, QStringLiteral("--marker=") + marker}, environment);
    QVERIFY2(run.out.contains(QLatin1String("installed=1")), qPrintable(run.out + run.err));

    const QStringList files = filesIn(dumps);
    // A crash mode leaves one file and the request mode leaves two. Every file is checked.
    QVERIFY2(!files.isEmpty(), qPrintable(run.out + run.err));
    for (const QString& name : files) {
        const QString dump = QDir(dumps).filePath(name);
        const QString layout = checkLayout(dump, exceptionCode);
        QVERIFY2(layout.isEmpty(), qPrintable(layout));
        QFile file(dump);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        QVERIFY(formsFound(data, marker).contains(QStringLiteral("text")));
        // The module name is stored as UTF-16, which proves that form of the search works.
        QVERIFY(formsFound(data, QFileInfo(QStringLiteral(CRASH_HELPER_PATH)).canonicalFilePath())
                    .contains(QStringLiteral("UTF-16"))); // a module's name
        for (const QString& value : {secret, other}) {
            const QStringList found = formsFound(data, value);
            QVERIFY2(found.isEmpty(),
                     qPrintable(QStringLiteral("%1 holds %2 as %3").arg(name, value, found.join(QLatin1Char(',')))));
        }
    }
}

void CrashDumpsTest::missingDirectoryEndsBySignalWithoutDump_data() {
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("expectedOut");
    QTest::addColumn<QString>("expectedErr");

    // The holder reports the missing directory; the bare writer's callback hears of the failed attempt.
    QTest::newRow("holder") << QString() << QStringLiteral("installed=0") << QString();
    // The bare writer is constructed regardless and reports installed=1. Its callback then prints
    // succeeded=0 when the write fails.
    QTest::newRow("bare writer") << QStringLiteral("writer") << QStringLiteral("installed=1")
                                 << QStringLiteral("succeeded=0");
}

void CrashDumpsTest::missingDirectoryEndsBySignalWithoutDump() {
    QFETCH(QString, variant);
    QFETCH(QString, expectedOut);
    QFETCH(QString, expectedErr);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The "missing" directory is never created.
    QStringList args{tmp.filePath(QStringLiteral("missing")), QStringLiteral("segv")};
    if (!variant.isEmpty())
        args << QStringLiteral("--") + variant;
    const Run run = runHelper(args);

    QVERIFY2(run.out.contains(expectedOut), qPrintable(run.out));
    // Reaching the callback shows the handler got through its failed attempt without dying on the way.
    if (!expectedErr.isEmpty())
        QVERIFY2(run.err.contains(expectedErr), qPrintable(run.err));
    QCOMPARE(run.status, QProcess::CrashExit);
    // With no dump written, the process must still end by the original signal.
    QCOMPARE(run.code, SIGSEGV);
    // The temporary directory must stay empty, including no directory created under the missing
    // name.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void CrashDumpsTest::destroyedWritersLeaveTheHandlersTheyFound() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dumps = tmp.filePath(QStringLiteral("dumps"));
    const QString firstDumps = tmp.filePath(QStringLiteral("first"));
    QVERIFY(QDir().mkpath(dumps));
    QVERIFY(QDir().mkpath(firstDumps));

    // Two writers, the second replacing the first, both destroyed before the crash.
    const Run run = runHelper({dumps, QStringLiteral("segv"), QStringLiteral("--writer"), QStringLiteral("--first"),
                               firstDumps, QStringLiteral("--drop")});
    QVERIFY2(run.out.contains(QLatin1String("segv-handler=default")), qPrintable(run.out + run.err));
    QCOMPARE(run.status, QProcess::CrashExit);
    QCOMPARE(run.code, SIGSEGV);
    // After both writers are gone, the crash must leave no dump in either directory.
    QCOMPARE(filesIn(dumps), QStringList());
    QCOMPARE(filesIn(firstDumps), QStringList());
}

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(CrashDumpsTest)
#include "tst_crashdumps.moc"
