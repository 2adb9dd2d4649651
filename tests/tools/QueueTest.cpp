// korvo queue: the program's queue kept in the program's database, changed from the command line and run on
// stand-in printers under the program's start rule.
#include "CliFixture.h"
#include "JsonDocument.h"

#include "queue/OrraDataFolder.h"
#include "queue/OrraDatabase.h"
#include "queue/OrraPrintQueue.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QString>

#include <algorithm>
#include <chrono>

#include <signal.h>

namespace {

class Queue : public CliFixture {
protected:
    static void SetUpTestSuite() {
        // Qt loads its SQLite driver only for an application object.
        static int argc = 1;
        static char name[] = "korvo_cli_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            static QCoreApplication app(argc, argv);
    }

    void SetUp() override {
        CliFixture::SetUp();
        job_ = scratch("bracket.gcode");
        writeFile(job_, readFile(sampleJob()));
    }

    // Stand-in printers on the ports in printers, or those the rig sets up when one is given.
    KorvoProcess::Environment environment(const std::string& printers = "", const std::string& rig = "") const {
        KorvoProcess::Environment environment = rig.empty() ? simEnvironment(printers) : rigEnvironment(rig);
        environment["XDG_DATA_HOME"] = scratch("data");
        // File names are UTF-8 text here, whatever the machine running the tests uses.
        environment["LC_ALL"] = std::string("C.UTF-8");
        environment["KORVO_SIM_AUTO_START"] = std::string("1");
        environment["KORVO_SIM_SPEED"] = std::string("100");
        return environment;
    }

    // Where the program keeps its database under that XDG_DATA_HOME.
    std::string databasePath() const {
        return scratch("data") + "/" + OrraDataFolder::ApplicationName + "/vantix.sqlite";
    }

    KorvoProcess::Result queue(std::vector<std::string> args, const std::string& printers = "",
                               const std::string& rig = "") const {
        args.insert(args.begin(), "queue");
        return korvo(args, environment(printers, rig));
    }

    // "id:file:state" of each job korvo lists, in order.
    std::vector<std::string> listed() const {
        const KorvoProcess::Result result = queue({"list", "--json"});
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        std::vector<std::string> jobs;
        for (const JsonDocument& job : JsonDocument(result.out).array({"jobs"}))
            jobs.push_back(std::to_string(job.integer({"id"})) + ":" +
                           job.text({"file"}).substr(job.text({"file"}).rfind('/') + 1) + ":" + job.text({"state"}));
        return jobs;
    }

    // The run's events as "event detail" lines, progress and results left out.
    static std::vector<std::string> events(const KorvoProcess::Result& result) { return events(result.outLines()); }
    static std::vector<std::string> events(const std::vector<std::string>& lines) {
        std::vector<std::string> seen;
        for (const std::string& line : lines) {
            const JsonDocument document(line);
            EXPECT_TRUE(document.valid()) << line;
            if (document.has({"event"}))
                seen.push_back(document.text({"event"}) + " " + std::to_string(document.integer({"job"})) +
                               (document.text({"detail"}).empty() ? "" : " " + document.text({"detail"})));
        }
        return seen;
    }

    std::string job_;
};

TEST_F(Queue, AddListMoveRemoveAndClearRoundTrip) {
    const std::string other = scratch("clip.gcode");
    writeFile(other, readFile(sampleJob()));

    KorvoProcess::Result added = queue({"add", job_, other, "--model", "M1", "--copies", "2", "--json"});
    ASSERT_EQ(added.exitCode, 0) << describe(added);
    ASSERT_EQ(JsonDocument(added.out).array({"added"}).size(), 4u) << added.out;
    EXPECT_EQ(listed(), (std::vector<std::string>{"1:bracket.gcode:waiting", "2:bracket.gcode:waiting",
                                                  "3:clip.gcode:waiting", "4:clip.gcode:waiting"}));

    ASSERT_EQ(queue({"move", "4", "1"}).exitCode, 0);
    ASSERT_EQ(queue({"remove", "2"}).exitCode, 0);
    EXPECT_EQ(listed(),
              (std::vector<std::string>{"4:clip.gcode:waiting", "1:bracket.gcode:waiting", "3:clip.gcode:waiting"}));

    const KorvoProcess::Result text = queue({"list"});
    EXPECT_NE(text.out.find("1. job 4  waiting  " + other + "  for any M1"), std::string::npos) << text.out;

    const KorvoProcess::Result cleared = queue({"clear", "--json"});
    ASSERT_EQ(cleared.exitCode, 0) << describe(cleared);
    EXPECT_EQ(JsonDocument(cleared.out).integer({"removed"}), 3);
    EXPECT_TRUE(listed().empty());
}

struct RefusedCase {
    const char* name;
    // "{job}" stands for a G-code file, "{picture}" for one that is not, "{stray}" for one named with bytes
    // that are not UTF-8.
    std::vector<std::string> args;
    int exitCode;
    std::string message;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class QueueRefuses : public Queue, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(QueueRefuses, WithAClearMessageAndTheQueueAsItWas) {
    const RefusedCase& c = GetParam();
    ASSERT_EQ(queue({"add", job_, "--model", "M1"}).exitCode, 0);
    const std::string stray = scratch("job\xff\xfe.gcode");
    writeFile(stray, readFile(sampleJob()));
    const std::string picture = scratch("photo.png");
    writeFile(picture, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    std::vector<std::string> args = c.args;
    for (std::string& arg : args)
        arg = arg == "{job}" ? job_ : arg == "{picture}" ? picture : arg == "{stray}" ? stray : arg;

    const KorvoProcess::Result result = queue(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(listed(), std::vector<std::string>{"1:bracket.gcode:waiting"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueRefuses,
    ::testing::Values(RefusedCase{"NotGcode", {"add", "{job}", "{picture}", "--model", "M1"}, 7, "cannot queue"},
                      RefusedCase{"NameNotText", {"add", "{stray}", "--model", "M1"}, 7, "its name is not text"},
                      RefusedCase{"Missing", {"add", "/nonexistent/part.gcode", "--model", "M1"}, 7, "cannot queue"},
                      RefusedCase{"NoCopies", {"add", "{job}", "--model", "M1", "--copies", "0"}, 2, "--copies"},
                      RefusedCase{"MoveUnknown", {"move", "9", "1"}, 2, "no job 9 in the queue"},
                      RefusedCase{"RemoveUnknown", {"remove", "9"}, 2, "no job 9 in the queue"},
                      RefusedCase{"NoPrinterAttached", {"add", "{job}", "--timeout", "0.5"}, 3, "no printer attached"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// korvo and the program read and write one queue in one database, whichever made it.
TEST_F(Queue, TheProgramAndKorvoShareOneQueue) {
    ASSERT_EQ(queue({"add", job_, "--printer", "CPU-A"}).exitCode, 0);
    {
        OrraDatabase database(QString::fromStdString(databasePath()));
        ASSERT_TRUE(database.isOpen());
        OrraPrintQueue programs(&database);
        ASSERT_EQ(programs.jobs().size(), 1);
        EXPECT_EQ(programs.jobs().front().file, QString::fromStdString(job_));
        EXPECT_EQ(programs.jobs().front().cpuId, QStringLiteral("CPU-A"));
        programs.add(QString::fromStdString(scratch("clip.gcode")), QString(), QStringLiteral("M1"));
        EXPECT_FALSE(programs.isPlateClear(QStringLiteral("CPU-A")));
    }
    ASSERT_EQ(queue({"plate-clear", "CPU-A"}).exitCode, 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"1:bracket.gcode:waiting", "2:clip.gcode:waiting"}));
    OrraDatabase database(QString::fromStdString(databasePath()));
    EXPECT_TRUE(OrraPrintQueue(&database).isPlateClear(QStringLiteral("CPU-A")));
}

// A change the database cannot take (the program holds it for writing past the wait) is an error, not a
// success that korvo forgets as it ends.
TEST_F(Queue, AChangeTheDatabaseDidNotKeepFails) {
    ASSERT_EQ(queue({"add", job_, "--model", "M1"}).exitCode, 0);
    OrraDatabase database(QString::fromStdString(databasePath()));
    QSqlQuery writer = database.query();
    ASSERT_TRUE(writer.exec(QStringLiteral("BEGIN IMMEDIATE")));
    const KorvoProcess::Result result = queue({"add", job_, "--model", "M1"});
    ASSERT_TRUE(writer.exec(QStringLiteral("ROLLBACK")));
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_NE(result.err.find("did not keep the change"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Queued"), std::string::npos) << result.out;
    EXPECT_EQ(listed(), std::vector<std::string>{"1:bracket.gcode:waiting"});
}

// A job waits while the plate is not known clear; the owner's word lets it start, the stand-in prints it, and
// the next copy waits again: never a start onto the part still on the plate.
TEST_F(Queue, RunStartsOnlyOntoAClearPlate) {
    ASSERT_EQ(queue({"add", job_, "--copies", "2"}, "1").exitCode, 0);

    KorvoProcess::Result waiting = queue({"run", "--once", "--json"}, "1");
    ASSERT_EQ(waiting.exitCode, 0) << describe(waiting);
    EXPECT_EQ(events(waiting), std::vector<std::string>{"waiting 1 waiting for a clear plate"});
    EXPECT_EQ(listed(), (std::vector<std::string>{"1:bracket.gcode:waiting", "2:bracket.gcode:waiting"}));

    ASSERT_EQ(queue({"plate-clear", "1"}, "1").exitCode, 0);
    KorvoProcess::Result printed = queue({"run", "--once", "--json"}, "1");
    ASSERT_EQ(printed.exitCode, 0) << describe(printed);
    EXPECT_EQ(events(printed),
              (std::vector<std::string>{"started 1", "finished 1", "waiting 2 waiting for a clear plate"}));
    const std::vector<std::string> lines = printed.outLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return JsonDocument(line).text({"phase"}, "") == "result";
    })) << printed.out;
    EXPECT_EQ(listed(), std::vector<std::string>{"2:bracket.gcode:waiting"});
}

// Printers that heat together could trip a breaker: the second start waits for its slot, and --once waits
// for it too rather than ending with a job that was about to start.
TEST_F(Queue, StartsAreStaggeredAcrossPrinters) {
    ASSERT_EQ(queue({"add", job_, "--printer", "1"}, "1,2").exitCode, 0);
    ASSERT_EQ(queue({"add", job_, "--printer", "2"}, "1,2").exitCode, 0);
    ASSERT_EQ(queue({"plate-clear", "1"}, "1,2").exitCode, 0);
    ASSERT_EQ(queue({"plate-clear", "2"}, "1,2").exitCode, 0);
    {
        OrraDatabase database(QString::fromStdString(databasePath()));
        OrraPrintQueue(&database).setStagger(true, 10);
    }

    const KorvoProcess::Result result = queue({"run", "--once", "--json"}, "1,2");
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const std::vector<std::string> seen = events(result);
    const auto at = [&seen](const std::string& event) {
        return std::find(seen.begin(), seen.end(), event) - seen.begin();
    };
    EXPECT_LT(at("finished 1"), at("waiting 2 waiting for the next start slot")) << ::testing::PrintToString(seen);
    EXPECT_LT(at("waiting 2 waiting for the next start slot"), at("finished 2")) << ::testing::PrintToString(seen);
    EXPECT_LT(at("started 2"), static_cast<std::ptrdiff_t>(seen.size())) << ::testing::PrintToString(seen);
    EXPECT_TRUE(listed().empty());
}

// A print that the printer aborts stops its printer's queue until the owner lets it go on.
TEST_F(Queue, AFailedPrintStopsItsPrinterUntilResumed) {
    const std::string rig = "1:printer,abort-at=30";
    ASSERT_EQ(queue({"add", job_, "--copies", "2"}, "", rig).exitCode, 0);
    ASSERT_EQ(queue({"plate-clear", "1"}, "", rig).exitCode, 0);

    const KorvoProcess::Result failed = queue({"run", "--once", "--json"}, "", rig);
    ASSERT_EQ(failed.exitCode, 0) << describe(failed);
    EXPECT_EQ(events(failed), (std::vector<std::string>{"started 1",
                                                        "failed 1 the print on the printer on port 1 "
                                                        "was aborted at 30%",
                                                        "waiting 2 stopped after a failed print"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"1:bracket.gcode:failed", "2:bracket.gcode:waiting"}));

    ASSERT_EQ(queue({"resume", "1"}, "", rig).exitCode, 0);
    const KorvoProcess::Result resumed = queue({"run", "--once", "--json"}, "", rig);
    ASSERT_EQ(resumed.exitCode, 0) << describe(resumed);
    // The aborted part may still be on the plate.
    EXPECT_EQ(events(resumed), std::vector<std::string>{"waiting 2 waiting for a clear plate"});
}

// The printer reporting its plate taken out and put back after a print clears it as the owner's word does;
// Ctrl-C ends the run with the queue as the prints left it.
TEST_F(Queue, APlateTakenOutAndPutBackLetsTheNextJobStart) {
    const std::string rig = "1:printer,plate-out-after-print=2.5";
    ASSERT_EQ(queue({"add", job_, "--copies", "2"}, "", rig).exitCode, 0);
    ASSERT_EQ(queue({"plate-clear", "1"}, "", rig).exitCode, 0);

    KorvoProcess run(command({"queue", "run", "--json"}), environment("", rig));
    const auto finishedTwice = [](const std::string& out) {
        size_t count = 0;
        for (size_t at = out.find("\"event\":\"finished\""); at != std::string::npos;
             at = out.find("\"event\":\"finished\"", at + 1))
            ++count;
        return count == 2;
    };
    const bool printedBoth = run.waitForOutput(finishedTwice, std::chrono::seconds(60));
    run.signal(SIGINT);
    const KorvoProcess::Result result = run.finish();
    ASSERT_TRUE(printedBoth) << describe(result);
    EXPECT_EQ(result.exitCode, 130) << describe(result);

    std::vector<std::string> seen = events(result);
    const auto waitedForThePlate = std::find(seen.begin(), seen.end(), "waiting 2 waiting for the build plate");
    EXPECT_NE(waitedForThePlate, seen.end()) << ::testing::PrintToString(seen);
    EXPECT_LT(waitedForThePlate - seen.begin(), std::find(seen.begin(), seen.end(), "started 2") - seen.begin());
    seen.erase(std::remove_if(seen.begin(), seen.end(),
                              [](const std::string& event) { return event.rfind("waiting", 0) == 0; }),
               seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"started 1", "finished 1", "started 2", "finished 2"}));
    EXPECT_TRUE(listed().empty());
}

} // namespace
