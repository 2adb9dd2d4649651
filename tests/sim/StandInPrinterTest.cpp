// Tests of the stand-in printer as the host sees it: framed requests to 0x02, framed replies from 0x81.
#include "BusTest.h"
#include "printer/JsonTree.h"
#include "InReader.h"

#include "korvo/KorvoFirmwareTypes.h"
#include "korvosim/StandInPrinter.h"

#include <sys/wait.h>
#include <unistd.h>
#include <yajl/yajl_tree.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

using korvosim::Bytes;
using korvosim::StandInPrinter;
using namespace std::chrono_literals;

namespace {

// A frame as it came off the wire, complement kept as sent.
struct WireFrame {
    // Counts the text plus its closing ';', so "{}" is sent with length 3.
    uint16_t length;
    uint16_t complement;
    std::string text;
    // The cast is needed because ~ promotes to int. For length 3 the complement must be 0xfffc.
    bool intact() const { return complement == static_cast<uint16_t>(~length); }
};

// The whole frames at the start of a byte stream (a trailing partial frame is left out).
std::vector<WireFrame> splitFrames(const Bytes& stream) {
    std::vector<WireFrame> frames;
    size_t pos = 0;
    // A header is '$', then the length and its complement, each two bytes little-endian, so fewer
    // than 5 bytes left cannot start a frame.
    while (stream.size() - pos >= 5) {
        // A missing '$' is only reported, and parsing carries on at the same position.
        EXPECT_EQ(stream[pos], '$') << "at byte " << pos;
        const auto length = static_cast<uint16_t>(stream[pos + 1] | stream[pos + 2] << 8);
        const auto complement = static_cast<uint16_t>(stream[pos + 3] | stream[pos + 4] << 8);
        // A zero length or a frame not yet complete ends the split. A frame takes 5 + length
        // bytes: for "{}" (length 3) the ';' sits at pos + 7, and the text is the 2 bytes from pos
        // + 5.
        if (length == 0 || stream.size() - pos < 5u + length)
            break;
        EXPECT_EQ(stream[pos + 4 + length], ';');
        frames.push_back({length, complement,
                          std::string(stream.begin() + static_cast<std::ptrdiff_t>(pos + 5),
                                      stream.begin() + static_cast<std::ptrdiff_t>(pos + 4 + length))});
        pos += 5u + length;
    }
    return frames;
}

std::string request(const std::string& id, const std::string& data) {
    // The id is pasted in raw, so a number or an already quoted string such as "abc" both work.
    return R"({"transport":{"attrs":["request","twoway"],"id":)" + id + R"(},"data":)" + data + "}";
}

std::string response(const std::string& id, const std::string& data) {
    return R"({"transport":{"attrs":["response"],"id":)" + id + R"(},"data":)" + data + "}";
}

// What JSON a command's "__return__" must be for its C++ result type.
enum class Json { Number, Text, Object };
// Text results (shared_ptr<char>) arrive as byte arrays ending in 0. Other class types arrive as
// objects, and everything else, void included, as a number.
template <class R> constexpr Json jsonOf() {
    if constexpr (std::is_same_v<R, std::shared_ptr<char>>)
        return Json::Text;
    else if constexpr (std::is_class_v<R>)
        return Json::Object;
    else
        return Json::Number; // void commands answer 0 too
}

struct CatalogueEntry {
    int index;
    const char* name;
    Json result;
    std::vector<std::string> keys;
};

const std::vector<CatalogueEntry>& catalogue() {
    // Built once by expanding the command table. Each macro keeps the index, the name, the JSON
    // kind of the result and up to three argument keys; the argument types are dropped.
    static const std::vector<CatalogueEntry> entries = {
#define KORVO_COMMAND_0(index, name, result) {index, #name, jsonOf<result>(), {}},
#define KORVO_COMMAND_1(index, name, result, t1, k1) {index, #name, jsonOf<result>(), {k1}},
#define KORVO_COMMAND_2(index, name, result, t1, k1, t2, k2) {index, #name, jsonOf<result>(), {k1, k2}},
#define KORVO_COMMAND_3(index, name, result, t1, k1, t2, k2, t3, k3) {index, #name, jsonOf<result>(), {k1, k2, k3}},
#include "korvo/KorvoCommandTable.def"
    };
    return entries;
}

using korvosim::json::member;

class StandInPrinterTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        // The printer must be on port 3 before the port is opened. The reply reader is submitted
        // at once so replies on 0x81 are collected all along.
        printer = StandInPrinter::plugInto(3);
        handle = openPort(3);
        ASSERT_NE(handle, nullptr);
        replies = std::make_unique<InReader>(ctx, handle, 0x81);
        ASSERT_EQ(replies->submit(), LIBUSB_SUCCESS);
    }
    void TearDown() override {
        // The reader goes first because its destructor cancels its transfer on this handle and
        // handles events until it returns.
        replies.reset();
        libusb_close(handle);
        BusTest::TearDown();
    }

    void write(uint8_t endpoint, const Bytes& bytes) {
        int n = -1;
        // A synchronous bulk write with a 1 s limit that must take every byte.
        ASSERT_EQ(libusb_bulk_transfer(handle, endpoint, const_cast<uint8_t*>(bytes.data()),
                                       static_cast<int>(bytes.size()), &n, 1000),
                  LIBUSB_SUCCESS);
        ASSERT_EQ(n, static_cast<int>(bytes.size()));
    }
    // As the host sends: the 5 header bytes, then text and ";".
    void send(const std::string& text) {
        const Bytes frame = korvosim::frameEnvelope(text);
        // Splitting the header from the body makes the device put a frame together across two
        // writes.
        write(0x02, Bytes(frame.begin(), frame.begin() + 5));
        write(0x02, Bytes(frame.begin() + 5, frame.end()));
    }
    // Unplugs the printer for a fresh one and reopens the port (the old handle's device is gone).
    void replacePrinter() {
        // Same order as TearDown: the reader is released before its handle is closed.
        replies.reset();
        libusb_close(handle);
        printer = StandInPrinter::plugInto(3);
        handle = openPort(3);
        replies = std::make_unique<InReader>(ctx, handle, 0x81);
        ASSERT_EQ(replies->submit(), LIBUSB_SUCCESS);
    }
    // Reads replies until n whole frames arrived; returns them.
    std::vector<WireFrame> readFrames(size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        std::vector<WireFrame> frames;
        // Re-splits the whole received stream on each pass. Waiting at most 100 ms for one more
        // completion lets the 5 s deadline be checked again.
        while ((frames = splitFrames(replies->received())).size() < n && std::chrono::steady_clock::now() < deadline)
            replies->waitFor(replies->completions.size() + 1, 100ms);
        return frames;
    }
    // Reads replies until one carries the id; returns every frame read so far.
    std::vector<WireFrame> readUntilId(const std::string& id) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            std::vector<WireFrame> frames = splitFrames(replies->received());
            for (const WireFrame& f : frames)
                if (f.text.find(R"("id":)" + id + "}") != std::string::npos)
                    return frames;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no reply with id " << id;
                return frames;
            }
            replies->waitFor(replies->completions.size() + 1, 100ms);
        }
    }

    std::shared_ptr<StandInPrinter> printer;
    libusb_device_handle* handle = nullptr;
    std::unique_ptr<InReader> replies;
};

} // namespace

TEST_F(StandInPrinterTest, AnswersARequestWithItsIdAndTheFirmwaresResult) {
    // Worked framing: '$', length 3 as 0x03 0x00, its complement 0xfffc as 0xfc 0xff, then "{}"
    // and ';'.
    EXPECT_EQ(korvosim::frameEnvelope("{}"), (Bytes{0x24, 0x03, 0x00, 0xfc, 0xff, 0x7b, 0x7d, 0x3b}));
    EXPECT_EQ(printer->port(), 3);
    // Nothing has been sent yet, so no envelope arrives within 10 ms.
    EXPECT_FALSE(printer->waitForEnvelopes(1, 10ms));

    const std::string sent = request("7", R"({"command":{"idx":0,"name":"bio_get_version"}})");
    send(sent);
    // With no wait at all, the envelope must already be there when send returns.
    EXPECT_TRUE(printer->waitForEnvelopes(1, 0ms)) << "a write reaches the device before it returns";
    EXPECT_EQ(printer->envelopes(), std::vector<std::string>{sent});

    const std::vector<WireFrame> frames = readUntilId("7");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].intact());
    // The firmware answers with its version text as bytes ending in 0.
    EXPECT_EQ(frames[0].text,
              response("7", R"({"command":{"idx":0,"name":"bio_get_version","__return__":[49,46,52,46,48,0]}})"));
}

TEST_F(StandInPrinterTest, EveryCatalogueCommandAnswersWithItsResultTypeAndEchoesItsArguments) {
    printer->setSpeed(1000.0);
    // Pins the number of entries in the command table.
    ASSERT_EQ(catalogue().size(), 68u);
    int id = 1000;
    for (const CatalogueEntry& c : catalogue()) {
        // These two restart the printer; the library tests follow them off the bus.
        if (std::string(c.name) == "Enter_dfu_mode" || std::string(c.name) == "Reset_printer")
            continue;
        SCOPED_TRACE(c.name);
        std::string args;
        // Every key is sent with the value 0, joined by commas; for keys a and b this gives
        // "a":0,"b":0.
        for (const std::string& key : c.keys)
            args += (args.empty() ? "" : ",") + ("\"" + key + "\":0");
        // With no keys the args member is left out entirely, rather than sent empty.
        const std::string data = R"({"command":{"idx":)" + std::to_string(c.index) + R"(,"name":")" + c.name + "\"" +
                                 (c.keys.empty() ? "" : R"(,"args":{)" + args + "}") + "}}";
        // Ids start at 1001 and never repeat, so an earlier command's reply cannot be taken for
        // this one.
        const std::string sentId = std::to_string(++id);
        send(request(sentId, data));

        std::string reply;
        // readUntilId returns every frame received so far, so only the frame carrying this id is
        // kept.
        for (const WireFrame& f : readUntilId(sentId))
            if (f.text.find(R"("id":)" + sentId + "}") != std::string::npos)
                reply = f.text;
        // The deleter frees the parsed tree at the end of each pass, including when an assertion
        // returns early.
        std::unique_ptr<std::remove_pointer_t<yajl_val>, decltype(&yajl_tree_free)> tree(
            yajl_tree_parse(reply.c_str(), nullptr, 0), yajl_tree_free);
        yajl_val command = member(member(tree.get(), "data"), "command");
        ASSERT_TRUE(YAJL_IS_OBJECT(command)) << reply;
        EXPECT_EQ(YAJL_GET_INTEGER(member(command, "idx")), c.index);
        EXPECT_STREQ(YAJL_GET_STRING(member(command, "name")), c.name);

        yajl_val result = member(command, "__return__");
        switch (c.result) {
        case Json::Number:
            EXPECT_TRUE(YAJL_IS_INTEGER(result) || YAJL_IS_DOUBLE(result)) << reply;
            break;
        case Json::Text:
            ASSERT_TRUE(YAJL_IS_ARRAY(result) && result->u.array.len > 0) << reply;
            // A text result is an array of byte values, and its last element must be 0.
            EXPECT_EQ(YAJL_GET_INTEGER(result->u.array.values[result->u.array.len - 1]), 0) << "terminated";
            break;
        case Json::Object:
            EXPECT_TRUE(YAJL_IS_OBJECT(result)) << reply;
            break;
        }

        yajl_val echoed = member(command, "args");
        if (c.keys.empty()) {
            // A command sent without arguments must not get an args member back.
            EXPECT_EQ(echoed, nullptr) << reply;
            continue;
        }
        ASSERT_TRUE(YAJL_IS_OBJECT(echoed)) << reply;
        // The echoed arguments must have the same count and the same order as the keys sent.
        ASSERT_EQ(echoed->u.object.len, c.keys.size()) << reply;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(echoed->u.object.keys[i], c.keys[i]);
            // Output buffers come back filled; everything else as it was sent.
            const std::string name = c.name;
            // These three arguments are filled by the printer and come back as arrays; all other
            // arguments echo the 0 that was sent.
            const bool output = (name == "heater_param_get" && c.keys[i] == "param_val") ||
                                (name == "heater_var_get" && c.keys[i] == "var_val") ||
                                (name == "sd_mmc_read" && c.keys[i] == "read_buf");
            if (!output)
                EXPECT_EQ(YAJL_GET_INTEGER(echoed->u.object.values[i]), 0) << reply;
            else
                EXPECT_TRUE(YAJL_IS_ARRAY(echoed->u.object.values[i])) << reply;
        }
    }
}

TEST_F(StandInPrinterTest, DefaultReplyDataKeepsWhatTheRequestSent) {
    struct Case {
        const char* what;
        std::string id;
        std::string data;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"numbers keep their text", "12345678901234567890", R"({"value":[1,2.50,-3e2,"x",true,null]})",
         R"({"value":[1,2.50,-3e2,"x",true,null]})"},
        {"string id", R"("abc")", R"({"command":{"name":"x"}})", R"({"command":{"name":"x","__return__":0}})"},
        {"return already there", "1", R"({"command":{"idx":3,"__return__":5}})",
         R"({"command":{"idx":3,"__return__":5}})"},
        {"only the top command", "2", R"({"command":{"args":{"command":{}}}})",
         R"({"command":{"args":{"command":{}},"__return__":0}})"},
        {"no data", "3", "null", "null"},
        {"escapes", "4", R"({"command":{"name":"a\"b\\c\u00e9"}})",
         "{\"command\":{\"name\":\"a\\\"b\\\\c\xc3\xa9\",\"__return__\":0}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the reader makes received() start fresh, so each case sees exactly its own
        // frame. Callbacks run only while this thread handles events.
        replies->completions.clear();
        send(request(c.id, c.data));
        const std::vector<WireFrame> frames = readUntilId(c.id);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].text, response(c.id, c.reply));
    }
}

TEST_F(StandInPrinterTest, ReplyModeAppliesToTheNextRequestsOnly) {
    struct Case {
        StandInPrinter::ReplyMode mode;
        const char* what;
        size_t frames; // before the reply to the following normal request
        bool intact;
    };
    const std::vector<Case> cases = {
        {StandInPrinter::ReplyMode::Normal, "normal", 1, true},
        {StandInPrinter::ReplyMode::Duplicate, "duplicate", 2, true},
        {StandInPrinter::ReplyMode::Drop, "drop", 0, true},
        {StandInPrinter::ReplyMode::Corrupt, "corrupt", 1, false},
    };
    const std::string data = R"({"command":{"idx":1,"name":"bio_get_status"}})";
    int id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replies->completions.clear();
        // Only the next request is steered. The normal request after it is sent later, so its
        // reply closes the frames read.
        printer->setReplyModeFor(c.mode, 1);
        const std::string steered = std::to_string(++id);
        const std::string normal = std::to_string(++id);
        send(request(steered, data));
        send(request(normal, data));

        std::vector<WireFrame> frames = readUntilId(normal);
        // Duplicate gives two frames for the steered request, Drop none, and Normal and Corrupt
        // one each.
        ASSERT_EQ(frames.size(), c.frames + 1);
        const WireFrame last = frames.back();
        frames.pop_back();
        EXPECT_TRUE(last.intact());
        for (const WireFrame& f : frames) {
            EXPECT_EQ(f.intact(), c.intact);
            // A corrupted frame keeps a length that matches its text, so only the complement is
            // broken.
            EXPECT_EQ(f.length, f.text.size() + 1);
            EXPECT_EQ(f.text, response(steered, R"({"command":{"idx":1,"name":"bio_get_status","__return__":0}})"));
        }
    }

    // A lasting mode holds for every request.
    replies->completions.clear();
    // A lasting mode duplicates every reply, and the copies stay in request order.
    printer->setReplyMode(StandInPrinter::ReplyMode::Duplicate);
    send(request("1", "{}"));
    send(request("2", "{}"));
    const std::vector<WireFrame> frames = readFrames(4);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].text, response("1", "{}"));
    EXPECT_EQ(frames[1].text, response("1", "{}"));
    EXPECT_EQ(frames[2].text, response("2", "{}"));
    EXPECT_EQ(frames[3].text, response("2", "{}"));
}

TEST_F(StandInPrinterTest, ReassemblesFramesCutAnywhereAndSkipsBrokenOnes) {
    const std::string notice = R"({"transport":{"attrs":["event"]},"data":{"temp":210}})";
    const std::string ask = request("9", R"({"command":{"idx":2,"name":"bio_ping"}})");
    Bytes badComplement = korvosim::frameEnvelope(R"({"lost":1})");
    // Flipping the low bit of the complement's high byte makes it stop matching the length.
    badComplement[4] ^= 0x01;
    Bytes noEnd = korvosim::frameEnvelope(R"({"lost":2})");
    // Replaces the ';' that should end the frame.
    noEnd.back() = 'x';

    // Stray bytes come first, including a '$' whose header is nonsense, so the device must
    // resynchronise on the next frame.
    Bytes stream = {'z', '$', 'q'};
    for (const Bytes& part : {korvosim::frameEnvelope(notice), badComplement, noEnd, korvosim::frameEnvelope(ask)})
        stream.insert(stream.end(), part.begin(), part.end());

    // The stream is written whole and then in pieces of 1, 3 and 7 bytes, so frames and headers
    // are cut at many different points.
    for (size_t cut : {stream.size(), size_t{1}, size_t{3}, size_t{7}}) {
        SCOPED_TRACE("pieces of " + std::to_string(cut));
        // A fresh printer each round means envelopes() holds only this round's frames.
        replacePrinter(); // nothing received yet
        for (size_t pos = 0; pos < stream.size(); pos += cut)
            write(0x02, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                              stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), pos + cut))));
        // Only the two intact frames are taken in; the frame with the bad complement and the frame
        // without ';' are skipped.
        EXPECT_EQ(printer->envelopes(), (std::vector<std::string>{notice, ask}));
        // The request came last, so a reply to anything else would arrive before its reply.
        const std::vector<WireFrame> frames = readUntilId("9");
        // The notice gets no reply, so the request's reply is the only frame.
        ASSERT_EQ(frames.size(), 1u);
    }
}

TEST_F(StandInPrinterTest, ResponderComputesTheReplyData) {
    std::vector<std::string> seen;
    // The responder's string becomes the reply's data as returned. It gets the request's data with
    // its whitespace removed.
    printer->setResponder([&seen](const std::string& data) {
        seen.push_back(data);
        return R"({"command":{"name":"bio_get_version","__return__":0,"version":"1.2.3"}})";
    });
    send(request("5", R"({ "command" : { "idx" : 0, "name" : "bio_get_version" } })"));
    const std::vector<WireFrame> frames = readUntilId("5");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].text,
              response("5", R"({"command":{"name":"bio_get_version","__return__":0,"version":"1.2.3"}})"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], R"({"command":{"idx":0,"name":"bio_get_version"}})") << "the responder gets compact JSON";
}

TEST_F(StandInPrinterTest, DelayedReplyDoesNotHoldUpTheWriter) {
    printer->setReplyDelay(300ms);
    send(request("11", "{}"));
    // The writes have returned: had they waited for the reply, it would be queued by now.
    EXPECT_EQ(bus.pendingIn(3, 0x81), 0u);
    EXPECT_EQ(readUntilId("11").size(), 1u);
}

TEST_F(StandInPrinterTest, CollectsJobBytesAndPushesUnsolicitedTraffic) {
    // Bytes sent to endpoint 0x04 are collected as one stream across writes and are never read as
    // envelopes.
    write(0x04, {1, 2, 3});
    write(0x04, {4});
    EXPECT_EQ(printer->jobBytes(), (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(printer->envelopes().empty());

    const std::string event = R"({"transport":{"attrs":["event"]},"data":{"state":"idle"}})";
    // {3, 10} are cut offsets: the frame arrives as its first 3 bytes, then the 7 bytes up to
    // offset 10, then the rest.
    printer->pushEnvelope(event, {3, 10});
    ASSERT_TRUE(replies->waitFor(3));
    EXPECT_EQ(replies->completions[0].bytes.size(), 3u);
    EXPECT_EQ(replies->completions[1].bytes.size(), 7u);
    const std::vector<WireFrame> frames = splitFrames(replies->received());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].text, event);

    // A second reader on 0x83 receives pushRaw's bytes exactly as given, with no frame around
    // them.
    InReader status(ctx, handle, 0x83);
    ASSERT_EQ(status.submit(), LIBUSB_SUCCESS);
    printer->pushRaw(0x83, {0xaa, 0xbb});
    ASSERT_TRUE(status.waitFor(1));
    EXPECT_EQ(status.received(), (Bytes{0xaa, 0xbb}));
}

TEST_F(StandInPrinterTest, PrinterOffTheBusReachesNobody) {
    // Plugging a new printer onto the port takes the port from the old one, which drops to port 0
    // and queues nothing from then on.
    auto successor = StandInPrinter::plugInto(3); // takes the port from `printer`
    EXPECT_EQ(printer->port(), 0);
    printer->pushEnvelope("{}");
    printer->pushRaw(0x81, {1});
    EXPECT_EQ(bus.pendingIn(3, 0x81), 0u) << "the old printer's traffic reached the new device";
    successor->pushRaw(0x81, {1});
    EXPECT_EQ(bus.pendingIn(3, 0x81), 1u);
}

// Another process's printer in update mode shows here while that process runs; the announcement a
// process that ended in update mode (it crashed) left behind shows nothing and is cleared away.
TEST_F(StandInPrinterTest, UpdateModeAnnouncementShowsOnlyWhileItsProcessRuns) {
    char pattern[] = "/tmp/korvo-dfu-owner-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The child exits at once and is reaped, so its pid names a process that has ended.
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    // Points the simulation at the temporary directory for announcement files.
    setenv("KORVO_SIM_DFU_DIR", dir.c_str(), 1);
    const struct {
        const char* what;
        uint8_t port;
        long pid;
        bool shown;
    } cases[] = {
        {"its process ended", 5, static_cast<long>(ended), false},
        {"its process runs (the test's parent)", 6, static_cast<long>(getppid()), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/SIM" + std::to_string(c.port);
        std::FILE* out = std::fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        // The file names the device on its first line and the owning process on its pid= line.
        std::fprintf(out, "7b4e:0003:SIM%d\npid=%ld\n", c.port, c.pid);
        std::fclose(out);
        libusb_device* dev = deviceOn(c.port);
        EXPECT_EQ(dev != nullptr, c.shown);
        if (dev)
            libusb_unref_device(dev);
        // The file is kept while its process runs and deleted when that process has ended.
        EXPECT_EQ(::access(path.c_str(), F_OK) == 0, c.shown) << "the announcement file";
        // Removes the file that was kept, so the directory can be removed afterwards.
        std::remove(path.c_str());
    }
    unsetenv("KORVO_SIM_DFU_DIR");
    ::rmdir(dir.c_str());
}

// Sent into update mode on this process's own bus, the printer is a DfuSe device: an image written at
// 0x0 and leave bring it back reporting the version the image names; an image whose DFU suffix does
// not match its CRC (dfu-util sends such a suffix along) is refused at leave and the printer stays.
TEST_F(StandInPrinterTest, UpdateModeTakesAnImageAndLeavesIntoIt) {
    printer->setSpeed(1000.0);
    // Looks up the command index instead of hard-coding it.
    int index = -1;
    for (const CatalogueEntry& c : catalogue())
        if (std::string(c.name) == "Enter_dfu_mode")
            index = c.index;
    // The image starts with the version marker text and is padded to 3000 bytes with 0x5a.
    auto content = [](const std::string& version) {
        Bytes bytes;
        for (char c : "vantix-fw-version=" + version)
            bytes.push_back(static_cast<uint8_t>(c));
        bytes.resize(3000, 0x5a);
        return bytes;
    };
    // DFU requests are class requests to the interface: 1 is DNLOAD and 3 is GETSTATUS. In a
    // status reply, byte 0 is bStatus and byte 4 is bState.
    constexpr uint8_t kOut = LIBUSB_ENDPOINT_OUT | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE;
    constexpr uint8_t kIn = LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE;
    // Downloads at 0x0 as dfu-util does, then asks to leave; returns the state and status after leave.
    auto flash = [&](libusb_device_handle* dfu, Bytes image) {
        uint8_t status[6] = {};
        // A DfuSe command in block 0: 0x21 sets the address pointer, here to 0, given
        // little-endian.
        uint8_t setAddress[5] = {0x21, 0, 0, 0, 0};
        EXPECT_EQ(libusb_control_transfer(dfu, kOut, 1, 0, 0, setAddress, 5, 1000), 5);
        EXPECT_EQ(libusb_control_transfer(dfu, kIn, 3, 0, 0, status, 6, 1000), 6);
        EXPECT_EQ(status[4], 4) << "dfuDNBUSY";
        EXPECT_EQ(libusb_control_transfer(dfu, kIn, 3, 0, 0, status, 6, 1000), 6);
        EXPECT_EQ(status[4], 5) << "dfuDNLOAD-IDLE";
        // Block 2 is the first DfuSe data block, written at the address pointer.
        EXPECT_EQ(libusb_control_transfer(dfu, kOut, 1, 2, 0, image.data(), static_cast<uint16_t>(image.size()), 1000),
                  static_cast<int>(image.size()));
        for (int poll = 0; poll < 2; ++poll)
            EXPECT_EQ(libusb_control_transfer(dfu, kIn, 3, 0, 0, status, 6, 1000), 6);
        EXPECT_EQ(status[0], 0);
        // A zero-length download ends the download and asks the device to leave.
        EXPECT_EQ(libusb_control_transfer(dfu, kOut, 1, 2, 0, nullptr, 0, 1000), 0);
        EXPECT_EQ(libusb_control_transfer(dfu, kIn, 3, 0, 0, status, 6, 1000), 6);
        return std::make_pair(status[4], status[0]);
    };

    // A first time with a damaged image, a second time with a good one.
    for (const bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "damaged" : "good");
        const std::string id = damaged ? "901" : "902";
        send(request(id, R"({"command":{"idx":)" + std::to_string(index) + R"(,"name":"Enter_dfu_mode"}})"));
        readUntilId(id); // the printer restarts once its reply is taken
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Waits up to 10 s for the device on port 3 to stop being a printer after its reply has
        // been taken.
        while (std::dynamic_pointer_cast<StandInPrinter>(bus.device(3)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(std::dynamic_pointer_cast<StandInPrinter>(bus.device(3))) << "still a printer";
        replies.reset();
        libusb_close(handle);
        // The device behind the port has changed, so the old handle is useless and a new one is
        // opened.
        handle = openPort(3);
        ASSERT_NE(handle, nullptr);

        Bytes image = content(damaged ? "6.6.6" : "9.8.7");
        if (damaged) {
            // A suffix whose CRC is not the file's.
            const Bytes suffix = {0xff, 0xff, 0x03, 0x00, 0x4e, 0x7b, 0x00, 0x01, 'U', 'F', 'D', 16, 1, 2, 3, 4};
            image.insert(image.end(), suffix.begin(), suffix.end());
            EXPECT_EQ(flash(handle, image), std::make_pair(uint8_t{10}, uint8_t{7})) << "dfuERROR, errVERIFY";
            std::this_thread::sleep_for(200ms);
            // After 200 ms the device must still be the DFU device, not a printer.
            EXPECT_FALSE(std::dynamic_pointer_cast<StandInPrinter>(bus.device(3))) << "left with a damaged image";
            // Reset by hand, as a power cycle would.
            libusb_close(handle);
            // Unplugging and plugging in a fresh printer stands in for a power cycle, so the good
            // image starts again from a printer.
            bus.unplug(3);
            printer = StandInPrinter::plugInto(3);
            printer->setSpeed(1000.0);
            handle = openPort(3);
            replies = std::make_unique<InReader>(ctx, handle, 0x81);
            ASSERT_EQ(replies->submit(), LIBUSB_SUCCESS);
            continue;
        }
        EXPECT_EQ(flash(handle, image), std::make_pair(uint8_t{7}, uint8_t{0})) << "dfuMANIFEST";
        std::shared_ptr<StandInPrinter> back;
        const auto until = std::chrono::steady_clock::now() + 10s;
        // Waits up to 10 s for a printer to reappear on port 3 after the good image.
        while (!(back = std::dynamic_pointer_cast<StandInPrinter>(bus.device(3))) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(back) << "the printer did not come back";
        // The printer that comes back reports the version named in the image's marker text.
        EXPECT_NE(back->statusReport().find("\"9.8.7\""), std::string::npos) << back->statusReport();
        libusb_close(handle);
        handle = openPort(3);
        replies = std::make_unique<InReader>(ctx, handle, 0x81);
        ASSERT_EQ(replies->submit(), LIBUSB_SUCCESS);
    }
}
