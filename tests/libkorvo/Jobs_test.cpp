// The job channel on the simulated bus: upload bytes and progress, control messages, the object
// splitter and status reports.
#include "SimSupport.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvotest;
using korvosim::Bytes;
using korvosim::StandInPrinter;

namespace {

class JobsTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        printer = StandInPrinter::plugInto(1);
        client = std::make_unique<RecordingClient>();
        ASSERT_TRUE(client->waitConnected(1));
    }
    void TearDown() override {
        // The client is destroyed before SimTest::TearDown runs, so it is gone before the base
        // fixture's own cleanup.
        client.reset();
        SimTest::TearDown();
    }
    // mkstemp makes a unique empty file, which is closed and reopened as a stream for the content.
    // The name is kept so the destructor can remove it. EXPECT rather than ASSERT is used here
    // because gtest's ASSERT macros only work in functions that return void.
    std::string tempFile(const std::string& content) {
        char name[] = "/tmp/korvo-job-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        ::close(fd);
        std::ofstream(name, std::ios::binary) << content;
        files.push_back(name);
        return name;
    }
    // Removes every file made by tempFile, including when a test stopped at a failed ASSERT.
    ~JobsTest() override {
        for (const auto& f : files)
            ::unlink(f.c_str());
    }
    // Turns each write the bus recorded for port 1 under 0x04 into a string, in order. The first
    // is a header or message, and data pieces follow it.
    std::vector<std::string> written() {
        std::vector<std::string> out;
        for (const Bytes& w : bus().writes(1, 0x04))
            out.emplace_back(w.begin(), w.end());
        return out;
    }

    std::shared_ptr<StandInPrinter> printer;
    std::unique_ptr<RecordingClient> client;
    std::vector<std::string> files;
};

// The call-back captures nothing, so it reaches the local vector through a thread_local pointer
// set just before the upload. The vector is returned right after SendJobFile, so this counts on
// every call-back having run before the call returns.
std::vector<double> progressOf(RecordingClient& client, uint8_t port, const std::string& path) {
    static thread_local std::vector<double>* sink;
    std::vector<double> values;
    sink = &values;
    client.SendJobFile(
        port, path, [](double percent, std::string id, void*) {
            EXPECT_EQ(id, "") << "uploads of a file carry an empty job id";
            sink->push_back(percent);
        },
        nullptr, false);
    return values;
}

TEST_F(JobsTest, UploadHeaderChecksumPiecesAndProgress) {
    // The checksum starts at 0, not zlib's usual 1. For "abc" the low sum is 97+98+99 = 294 and
    // the high sum is 97+195+294 = 586, giving 586*65536+294 = 38404390.
    EXPECT_EQ(adler32(0, reinterpret_cast<const Bytef*>("abc"), 3), 38404390u) << "checksum starts from 0";
    // Data goes out in pieces of at most 5120 bytes. Progress starts at 0, shows full progress as
    // 99.9 until the final 100, and for 7000 bytes reports 5120*100/7000 ≈ 73.14 after the first
    // piece. An empty file gets a header and no data writes.
    struct Case {
        size_t size;
        std::vector<size_t> writes; // data writes that reach the bus
        std::vector<double> progress;
    } cases[] = {
        {3, {3}, {0.0, 99.9, 100.0}},
        {0, {}, {0.0, 99.9, 100.0}},
        {10240, {5120, 5120}, {0.0, 50.0, 99.9, 99.9, 100.0}},
        {7000, {5120, 1880}, {0.0, 5120 * 100.0 / 7000, 99.9, 100.0}},
    };
    for (const auto& c : cases) {
        std::string content(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i)
            content[i] = static_cast<char>("abcdefgh\n"[i % 9]);
        if (c.size == 3)
            content = "abc";
        const std::string path = tempFile(content);
        // Clears the log so that written() sees only this upload.
        bus().clearWrites(1, 0x04);
        auto progress = progressOf(*client, 1, path);
        EXPECT_EQ(progress, c.progress) << c.size;

        auto writes = written();
        // One header write comes before the data pieces.
        ASSERT_EQ(writes.size(), c.writes.size() + 1) << c.size;
        const uLong adler = adler32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(c.size));
        // The header carries the byte count, the checksum started from 0, and an empty job id.
        EXPECT_EQ(writes[0], R"({"metadata":{"version":1,"type":"file_push"},"file_push":{"size":)" +
                                 std::to_string(c.size) + R"(,"adler32":)" + std::to_string(adler) +
                                 R"(,"job_id":""}})");
        std::string data;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            EXPECT_EQ(writes[i + 1].size(), c.writes[i]);
            data += writes[i + 1];
        }
        EXPECT_EQ(data, content);
    }
    EXPECT_EQ(adler32(0, reinterpret_cast<const Bytef*>("abc"), 3), 38404390u);
}

const std::string kStatusRequest = R"({"metadata":{"version":1,"type":"status"}})";

TEST_F(JobsTest, UploadFailuresWriteNothingAndNeverReportCompletion) {
    // A name of the test's own for something other than a plain file.
    auto replaced = [this](const std::function<int(const char*)>& make) {
        const std::string path = tempFile("");
        ::unlink(path.c_str());
        EXPECT_EQ(make(path.c_str()), 0) << path << ": " << std::strerror(errno);
        return path;
    };
    // 4 GiB + 100 bytes, sparse (no disk used), with a status request at offset 100: announced with its size
    // wrapped to 100, the printer would take the request for a message of its own and answer it.
    const std::string huge = tempFile("");
    // Sets the size to 2^32 + 100 = 4294967396 bytes, which is 100 once cut to 32 bits.
    ASSERT_EQ(::truncate(huge.c_str(), (int64_t{1} << 32) + 100), 0) << std::strerror(errno);
    {
        std::fstream planted(huge, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 100 is just past the end of the 100 bytes a wrapped size would announce.
        planted.seekp(100);
        planted << kStatusRequest;
    }
    struct Case {
        const char* name;
        std::string path;
        bool compress;
        const char* error;
    } cases[] = {
        {"missing file", "/nonexistent/job.gcode", false, "Failed to open job file."},
        {"compression", tempFile("G28\n"), true, "Compression not supported yet."},
        {"directory", "/tmp", false, "Job file is not a regular file."},
        // Neither may tie up the caller: a FIFO without a writer blocks at the open, /dev/zero never ends.
        {"FIFO", replaced([](const char* p) { return ::mkfifo(p, 0600); }), false, "Job file is not a regular file."},
        {"link to /dev/zero", replaced([](const char* p) { return ::symlink("/dev/zero", p); }), false,
         "Job file is not a regular file."},
        {"4 GiB and more", huge, false, "Job file too large - the printer takes files under 4 GiB."},
    };
    for (const auto& c : cases) {
        bus().clearWrites(1, 0x04);
        std::string error;
        // Static, because the captureless call-back cannot hold a reference. It is cleared for
        // each case.
        static std::vector<double> progress;
        progress.clear();
        // error stays empty unless SendJobFile throws, so a case that wrongly succeeds fails the
        // comparison below.
        try {
            client->SendJobFile(
                1, c.path, [](double p, std::string, void*) { progress.push_back(p); }, nullptr, c.compress);
        } catch (const KorvoException& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_TRUE(written().empty()) << c.name;
        // Not even the 0 percent call may come, so each rejection has to happen before progress
        // starts.
        EXPECT_TRUE(progress.empty()) << c.name;
    }
    // An absent printer: the link's error reaches the caller.
    try {
        // The fixture plugs a printer only into port 1, so nothing answers on port 9.
        client->SendJobFile(9, tempFile("G28\n"), nullptr, nullptr, false);
        ADD_FAILURE() << "upload to an absent printer succeeded";
    } catch (const KorvoException& e) {
        EXPECT_STREQ(e.what(), "Send failed - Device no longer connected.");
    }
}

// Bytes appended after the checksum pass would follow the announced job, where the printer reads messages;
// and the printer, holding all it was promised, would print the start of a file a slicer is still writing.
TEST_F(JobsTest, AFileThatChangesDuringTheUploadIsDroppedByThePrinter) {
    const std::string job(7000, 'x');
    const std::string abort = R"({"metadata":{"version":1,"type":"abort"}})";
    enum class Change { Grow, Rewrite, Shrink };
    struct Case {
        const char* name;
        Change change;
        const char* error;
        bool aborted; // the printer got every announced byte and must be told to drop them
    } cases[] = {
        {"grows", Change::Grow, "Job file changed during the upload; the printer was told to drop the job.", true},
        {"rewritten in place", Change::Rewrite,
         "Job file changed during the upload; the printer was told to drop the job.", true},
        // The printer waits for the rest, and drops the job by itself when none comes.
        {"shrinks", Change::Shrink, "Job file changed during the upload.", false},
    };
    for (const Case& c : cases) {
        // Static so the captureless call-back can read the path and the kind of change.
        static std::string path;
        static Change change;
        path = tempFile(job);
        change = c.change;
        // Well in the past, so that a rewrite within the file system's clock tick still shows.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        // Sets both access and change times, so a later rewrite of the same size gives a different
        // time.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        bus().clearWrites(1, 0x04);
        std::string error;
        try {
            client->SendJobFile(
                1, path,
                [](double percent, std::string, void*) {
                    EXPECT_LT(percent, 100.0) << "an upload that went wrong reported completion";
                    if (percent != 0.0)
                        return;
                    // Grow appends a status request, Rewrite overwrites the first four bytes
                    // without changing the size, and Shrink cuts the file to 100 bytes.
                    if (change == Change::Grow)
                        std::ofstream(path, std::ios::binary | std::ios::app) << kStatusRequest;
                    else if (change == Change::Rewrite)
                        std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "G28\n";
                    else
                        ASSERT_EQ(::truncate(path.c_str(), 100), 0);
                },
                nullptr, false);
        } catch (const KorvoException& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.name;
        std::vector<std::string> writes = written();
        ASSERT_FALSE(writes.empty()) << c.name;
        EXPECT_NE(writes[0].find(R"("size":7000,)"), std::string::npos) << writes[0];
        // In the aborted cases the abort message is the last write. It is removed so that only
        // data pieces are joined below.
        EXPECT_EQ(!writes.empty() && writes.back() == abort, c.aborted) << c.name;
        if (c.aborted)
            writes.pop_back();
        std::string data;
        for (size_t i = 1; i < writes.size(); ++i)
            data += writes[i];
        // When the file grows, exactly the 7000 announced bytes go out, so the appended request
        // never reaches the printer.
        if (c.change == Change::Grow) {
            EXPECT_TRUE(data == job) << "the printer got " << data.size() << " bytes after a header announcing 7000";
        }
    }
}

// Each call makes exactly one write, in call order. SendJobData passes its bytes through
// unchanged, with no header.
TEST_F(JobsTest, ControlMessages) {
    client->RequestStatus(1);
    client->SendPause(1);
    client->SendAbort(1);
    const uint8_t raw[] = {1, 2, 3};
    client->SendJobData(1, raw, 3);
    EXPECT_EQ(written(), (std::vector<std::string>{R"({"metadata":{"version":1,"type":"status"}})",
                                                   R"({"metadata":{"version":1,"type":"pause"}})",
                                                   R"({"metadata":{"version":1,"type":"abort"}})",
                                                   std::string("\x01\x02\x03", 3)}));
}

TEST_F(JobsTest, StatusReportsAreParsed) {
    const std::string example =
        R"({"metadata":{"version":1,"type":"status"},"printer":{"model_name":"M1","firmware":{"name":"fw",)"
        R"("version":"1.2.3"},"accept_version":2},"status":{"state":"IDLE","extruder_temperature":24.5},)"
        R"("time":{"boot":120}})";
    // The bytes are handed in as if port 1 had sent them, with no bus traffic involved.
    client->receiveJobBytes(example, 1);
    auto statuses = client->statuses();
    ASSERT_EQ(statuses.size(), 1u);
    const auto& s = statuses[0].second;
    EXPECT_EQ(s.model_name, "M1");
    EXPECT_EQ(s.firmware_name, "fw");
    EXPECT_EQ(s.firmware_version, "1.2.3");
    EXPECT_EQ(s.accept_version, 2);
    EXPECT_EQ(s.state, "IDLE");
    EXPECT_EQ(s.extruder_temperature, 24.5);
    EXPECT_EQ(s.time_boot, 120);
    // Members missing from the report leave their fields empty or 0.
    EXPECT_EQ(s.cpu_id, "");
    EXPECT_EQ(s.progress, 0);
    EXPECT_EQ(s.error, 0);

    struct Case {
        std::string members;
        std::function<void(const KorvoJobInterface::StatusMsg&)> check;
    } cases[] = {
        {R"("errors":3)", [](auto& m) { EXPECT_EQ(m.error, 3); }},
        {R"("error":1,"errors":3)", [](auto& m) { EXPECT_EQ(m.error, 1); }},
        {R"("job":{"progress":42,"id":"j","file":"a.gcode","time_elapsed":7})", [](auto& m) {
             EXPECT_EQ(m.progress, 42);
             EXPECT_EQ(m.job_id, "j");
             EXPECT_EQ(m.file, "a.gcode");
             EXPECT_EQ(m.time_elapsed, 7);
         }},
        {R"("time":{"boot":4294967296,"idle":-1})", [](auto& m) {
             EXPECT_EQ(m.time_boot, 0);
             EXPECT_EQ(m.time_idle, -1);
         }},
        {R"("printer":{"accept_version":"2","cpu_id":"C0FFEE"})", [](auto& m) {
             EXPECT_EQ(m.accept_version, 0);
             EXPECT_EQ(m.cpu_id, "C0FFEE");
         }},
        {R"("status":{"extruder_temperature":215,"filament":"LOADED","build_plate":"OK","state":5})", [](auto& m) {
             EXPECT_EQ(m.extruder_temperature, 215.0);
             EXPECT_EQ(m.filament, "LOADED");
             EXPECT_EQ(m.build_plate, "OK");
             EXPECT_EQ(m.state, "") << "a state of another type is left out";
         }},
        {"", [](auto& m) { EXPECT_EQ(m.state, ""); }},
    };
    for (const auto& c : cases) {
        // These reports carry no version in their metadata and are still parsed.
        const std::string report =
            R"({"metadata":{"type":"status"})" + (c.members.empty() ? "" : "," + c.members) + "}";
        const size_t before = client->statuses().size();
        client->receiveJobBytes(report, 2);
        auto all = client->statuses();
        ASSERT_EQ(all.size(), before + 1) << report;
        // The status is recorded with the port passed to receiveJobBytes.
        EXPECT_EQ(all.back().first, 2);
        c.check(all.back().second);
    }
}

TEST_F(JobsTest, SplitterDeliversEveryCompleteObjectInOrder) {
    const std::string a = R"({"metadata":{"type":"status"},"status":{"state":"A"}})";
    const std::string b = R"({"metadata":{"type":"status"},"status":{"state":"B"}})";
    const std::string other = R"(xx{"metadata":{"type":"Status"}})";
    // Two complete objects in one 64-byte block: the second must not wait for more bytes from the printer.
    const std::string shortest = R"({"metadata":{"type":"status"}})";
    auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    // The two 30-byte objects arrive together in one push. Both have to be delivered without
    // waiting for more bytes.
    printer->pushRaw(0x83, bytes(shortest + shortest));
    ASSERT_TRUE(waitUntil([&] { return client->statuses().size() == 2; })) << "only one report per block";
    // Every complete object goes to objects(), whatever its type, so after this push there are
    // four, and the non-status one is at index 3.
    printer->pushRaw(0x83, bytes(shortest + "{\"x\":1}"));
    ASSERT_TRUE(waitUntil([&] { return client->objects().size() == 4; }));
    EXPECT_EQ(client->objects()[3], "{\"x\":1}");
    client->receiveJobBytes(a, 1);
    client->receiveJobBytes(b, 1);
    // No wait is needed here, because receiveJobBytes delivers before it returns.
    ASSERT_EQ(client->statuses().size(), 5u);
    EXPECT_EQ(client->statuses()[3].second.state, "A");
    EXPECT_EQ(client->statuses()[4].second.state, "B");

    // Text before the first "{" belongs to the object; another type reaches only the raw call-back.
    client->receiveJobBytes(other.substr(0, 10), 1);
    client->receiveJobBytes(other.substr(10), 1);
    auto objects = client->objects();
    ASSERT_EQ(objects.size(), 7u);
    EXPECT_EQ(objects[6], other);
    // The type is matched with its case, so "Status" does not count as a report.
    EXPECT_EQ(client->statuses().size(), 5u) << "\"Status\" is not a status report";

    // A "{" never closed is dropped past 1 MiB; the next report is received.
    client->receiveJobBytes("{" + std::string(KorvoJobInterface::kMaxPendingBytes, 'x'), 1);
    client->receiveJobBytes(a, 1);
    EXPECT_EQ(client->statuses().size(), 6u);
    // A "}" before any "{" clears what was pending.
    client->receiveJobBytes(R"({"metadata":)", 1);
    client->receiveJobBytes("}}", 1);
    client->receiveJobBytes(b, 1);
    // Only b adds a status. The object closed by the first "}" and the stray second "}" add none.
    ASSERT_EQ(client->statuses().size(), 7u);
    EXPECT_EQ(client->statuses()[6].second.state, "B");
}

} // namespace
