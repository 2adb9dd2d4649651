// Firmware events through a client on the simulated bus: routing by name and decoding of both values.
#include "SimSupport.h"

#include <cstring>

using namespace korvotest;
using korvosim::StandInPrinter;

namespace {

class EventsTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        // The port number reappears in every recorded debug text, which is checked against 2
        // below.
        printer = StandInPrinter::plugInto(2);
        client = std::make_unique<RecordingClient>();
        ASSERT_TRUE(client->waitConnected(2));
    }
    void TearDown() override {
        // The client is released before the base fixture's teardown runs.
        client.reset();
        SimTest::TearDown();
    }
    void pushEvent(const std::string& eventJson) {
        // Wraps the event object in a one-way request envelope with transport id 1, so the client
        // handles it as an unsolicited firmware event and not as a reply.
        printer->pushEnvelope(R"({"transport":{"attrs":["request","oneway"],"id":1},"data":{"event":)" + eventJson +
                              "}}");
    }
    std::shared_ptr<StandInPrinter> printer;
    std::unique_ptr<RecordingClient> client;
};

TEST_F(EventsTest, DebugTextsAreDeliveredZeroTerminated) {
    struct Case {
        const char* args;
        const char* text; // null: empty pointer
        size_t length;    // bytes of the buffer that must match
    } cases[] = {
        {R"({"msg":[104,105,0]})", "hi", 3},
        {R"({"msg":[104,105]})", "hi", 3}, // the firmware forgot the terminator
        {R"({"msg":[-23,0]})", "\xE9", 2},
        {R"({})", nullptr, 0},
        {R"({"msg":"hi"})", nullptr, 0},
    };
    // Each case becomes a debug_event carrying its args. The event pushed after the loop has no
    // args key at all, which is why the wait expects one more text than there are cases.
    for (const auto& c : cases)
        pushEvent(std::string(R"({"name":"debug_event","args":)") + c.args + "}");
    pushEvent(R"({"name":"debug_event"})");
    // Indexing debugs by case assumes the texts arrive in the order they were pushed.
    ASSERT_TRUE(waitUntil([&] { return client->debugs().size() == std::size(cases) + 1; }));
    auto debugs = client->debugs();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(debugs[i].first, 2);
        // A missing msg, or a msg that is a string and not an array of numbers, yields an empty
        // pointer.
        if (!cases[i].text) {
            EXPECT_FALSE(debugs[i].second) << cases[i].args;
            continue;
        }
        ASSERT_TRUE(debugs[i].second) << cases[i].args;
        // The compared length includes the terminator. For [104,105] the buffer must still read
        // "hi\0", so the client appends the terminator itself. For -23 the stored byte is 256 - 23
        // = 233 = 0xE9.
        EXPECT_EQ(std::memcmp(debugs[i].second.get(), cases[i].text, cases[i].length), 0) << cases[i].args;
    }
    EXPECT_FALSE(debugs.back().second) << "no args: empty pointer";
}

TEST_F(EventsTest, ServoTracesAndUnknownEvents) {
    // An unknown name and a name that is not a string are both dropped, so only the two servo
    // events below are recorded.
    pushEvent(R"({"name":"no_such_event","args":{"x":1}})");
    pushEvent(R"({"name":7,"args":{"x":1}})");
    // Fields absent from t decode as zero.
    pushEvent(R"({"name":"servo_dc_trace_event","args":{"t":{"pos_cmd":100}}})");
    pushEvent(R"({"name":"servo_dc_trace_event","args":{"t":{"servo_name":2,"servo_state":3,"int_cnt":70000,)"
              R"("pos":-5,"pwm":70000,"padout_dist":9,"pos_cmd":"x"}}})");
    ASSERT_TRUE(waitUntil([&] { return client->traces().size() == 2; }));
    auto traces = client->traces();
    EXPECT_EQ(traces[0].second.pos_cmd, 100);
    EXPECT_EQ(traces[0].second.int_cnt, 0);
    EXPECT_EQ(traces[0].second.pwm, 0);
    const servo_trace_msg& t = traces[1].second;
    EXPECT_EQ(t.servo_name, 2);
    EXPECT_EQ(t.servo_state, 3);
    EXPECT_EQ(t.int_cnt, 70000);
    // pwm keeps the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(t.pwm, 4464) << "16-bit field keeps the low 16 bits";
    EXPECT_EQ(t.pos, -5);
    EXPECT_EQ(t.padout_dist, 9);
    // A non-numeric field becomes 0 while the other fields of the same trace still decode.
    EXPECT_EQ(t.pos_cmd, 0) << "not a number";
    EXPECT_TRUE(client->debugs().empty());

    // Looks up an event by name; an unknown name gives a null pointer.
    EXPECT_EQ(client->get_firmware_event("no_such_event"), nullptr);
    ASSERT_NE(client->get_firmware_event("debug_event"), nullptr);
    EXPECT_EQ(client->get_firmware_event("debug_event")->kind(), KorvoMessage::EventKind);
    EXPECT_EQ(client->get_firmware_event("servo_dc_trace_event")->id(),
              client->get_firmware_event("debug_event")->id() + 1);
}

} // namespace
