// The envelope channel on the simulated bus: request bytes, reply matching, failures written to
// standard output, malformed frames, and the locking between senders and ports.
#include "SimSupport.h"

#include <libusb.h>
#include <yajl/yajl_gen.h>

#include <atomic>

using namespace korvotest;
using korvosim::Bytes;
using korvosim::StandInPrinter;

namespace {

// A twoway request with a chosen data member; remembers when its reply arrived.
class Probe : public KorvoMessage {
public:
    // An empty dataText falls back to the base message's data, so a default Probe sends the same
    // envelope as a plain twoway request.
    explicit Probe(KorvoTransport* transport, std::string dataText = "")
        : KorvoMessage(transport, Request | Twoway), dataText(std::move(dataText)) {}
    void write_data(yajl_gen generator) override {
        if (dataText.empty())
            return KorvoMessage::write_data(generator);
        // Raw text keeps the test free to write any data member.
        yajl_gen_config(generator, yajl_gen_validate_utf8, 0);
        // UTF-8 validation is off so the blob can hold any bytes the test chooses.
        yajl_gen_map_open(generator);
        yajl_gen_string(generator, reinterpret_cast<const unsigned char*>("blob"), 4);
        yajl_gen_string(generator, reinterpret_cast<const unsigned char*>(dataText.data()), dataText.size());
        yajl_gen_map_close(generator);
    }
    // Records the reply's kind and arrival time before the base class stores the reply; the
    // ordering tests compare answeredAt against bus write times.
    void receive_response(std::shared_ptr<KorvoMessage> reply) override {
        replyKind = reply->kind();
        answeredAt = std::chrono::steady_clock::now();
        KorvoMessage::receive_response(std::move(reply));
    }
    std::string dataText; // the "blob" member of the data object; empty: data is {}
    // 99 is no real kind, so a test can tell that no reply came.
    int32_t replyKind = 99;
    std::chrono::steady_clock::time_point answeredAt;
};

class TransportTest : public SimTest {
protected:
    std::shared_ptr<StandInPrinter> attach(uint8_t port) {
        auto printer = StandInPrinter::plugInto(port);
        EXPECT_TRUE(transport->waitFor(true, port));
        return printer;
    }
    void SetUp() override {
        SimTest::SetUp();
        transport = std::make_unique<RecordingTransport>();
    }
    void TearDown() override {
        transport.reset();
        SimTest::TearDown();
    }
    std::unique_ptr<RecordingTransport> transport;
};

// Expected envelope text with an empty data object; the id comes from the message itself, so the
// digit count matches what was sent.
std::string envelopeOf(const KorvoMessage& m, const std::string& attrs) {
    return R"({"transport":{"attrs":[)" + attrs + R"(],"id":)" + std::to_string(m.id()) + R"(},"data":{}})";
}

TEST_F(TransportTest, RequestIsFramedInTwoWritesAndAnswered) {
    auto printer = attach(1);
    Probe probe(transport.get());
    transport->send_message(probe, 1);
    ASSERT_TRUE(probe.response());
    EXPECT_TRUE(KorvoTransport::last_exchange_succeeded());
    EXPECT_EQ(probe.response()->id(), probe.id());
    EXPECT_EQ(probe.replyKind, KorvoMessage::PlainKind);

    const std::string text = envelopeOf(probe, R"("request","twoway")");
    ASSERT_EQ(printer->envelopes(), std::vector<std::string>{text});
    // Endpoint 0x02 is the OUT endpoint the transport writes to; the header and the text are
    // checked as separate writes.
    auto writes = bus().writes(1, 0x02);
    ASSERT_EQ(writes.size(), 2u) << "header, then text with its end byte";
    // The length counts the trailing ';' end byte. For a 60-byte text it is 61, giving the header
    // '$', 0x3D, 0x00, then the complements 0xC2, 0xFF.
    const uint16_t length = static_cast<uint16_t>(text.size() + 1);
    EXPECT_EQ(writes[0], (Bytes{'$', static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(~length), static_cast<uint8_t>(~length >> 8)}));
    EXPECT_EQ(std::string(writes[1].begin(), writes[1].end()), text + ";");
}

TEST_F(TransportTest, OnewayMessageDoesNotWait) {
    auto printer = attach(1);
    printer->setReplyMode(StandInPrinter::ReplyMode::Drop);
    KorvoMessage note(transport.get(), KorvoMessage::Request | KorvoMessage::Oneway);
    transport->send_message(note, 1);
    EXPECT_TRUE(KorvoTransport::last_exchange_succeeded());
    EXPECT_EQ(printer->envelopes(), std::vector<std::string>{envelopeOf(note, R"("request","oneway")")});
}

TEST_F(TransportTest, FailedExchangesAreWrittenNotThrown) {
    auto printer = attach(1);
    {
        StdoutCapture out;
        Probe absent(transport.get());
        // Port 9 has no printer attached, so the send fails before any write.
        transport->send_message(absent, 9);
        EXPECT_FALSE(absent.response());
        EXPECT_FALSE(KorvoTransport::last_exchange_succeeded());
        EXPECT_EQ(out.take(), "KorvoMessage: " + std::to_string(absent.id()) +
                                  " -- Send failed - Device no longer connected.\n");
    }
    {
        // Writes keep timing out: four attempts, then the libusb error number.
        bus().queueWriteResults(1, 0x02, {LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_TIMEOUT,
                                          LIBUSB_ERROR_TIMEOUT});
        StdoutCapture out;
        Probe failing(transport.get());
        transport->send_message(failing, 1);
        EXPECT_FALSE(failing.response());
        // -7 is libusb's LIBUSB_ERROR_TIMEOUT, reported only after the four queued time-outs use
        // up every attempt.
        EXPECT_EQ(out.take(), "KorvoMessage: " + std::to_string(failing.id()) + " -- Send failed - libusb error: -7\n");
    }
    {
        // A text the 16-bit length cannot carry is refused before anything is written.
        bus().clearWrites(1, 0x02);
        StdoutCapture out;
        // 70000 bytes of blob alone exceed what a 16-bit length field can hold (65535).
        Probe huge(transport.get(), std::string(70000, 'x'));
        transport->send_message(huge, 1);
        EXPECT_FALSE(huge.response());
        EXPECT_FALSE(KorvoTransport::last_exchange_succeeded());
        EXPECT_EQ(out.take(), "KorvoMessage: " + std::to_string(huge.id()) +
                                  " -- Send failed - Message too long for one frame.\n");
        EXPECT_TRUE(bus().writes(1, 0x02).empty());
    }
    // The largest text that fits still goes through (65534 bytes of envelope).
    Probe largest(transport.get());
    // The overhead is the envelope with data {} plus the "blob":"" member added around the
    // payload, so filling kMaxText minus it makes the serialized text exactly kMaxText long.
    const size_t overhead = envelopeOf(largest, R"("request","twoway")").size() + std::string(R"("blob":"")").size();
    largest.dataText.assign(KorvoTransport::kMaxText - overhead, 'y');
    transport->send_message(largest, 1);
    EXPECT_TRUE(largest.response()) << "a text of exactly 65534 bytes is framed";
}

TEST_F(TransportTest, NoReplyTimesOutAfterFifteenSecondsAndTheNextCallProceeds) {
    auto printer = attach(1);
    // Only one reply is dropped, so the following exchange on the same port must still get its
    // answer after the time-out.
    printer->setReplyModeFor(StandInPrinter::ReplyMode::Drop, 1);
    StdoutCapture out;
    Probe lost(transport.get());
    transport->send_message(lost, 1);
    EXPECT_FALSE(lost.response());
    EXPECT_EQ(out.take(), "KorvoMessage: " + std::to_string(lost.id()) +
                              " -- Transport Error - Waiting for response to request timed out.\n");
    Probe next(transport.get());
    transport->send_message(next, 1);
    EXPECT_TRUE(next.response());
}

TEST_F(TransportTest, UnplugWakesAWaitingSenderAtOnce) {
    auto printer = attach(1);
    printer->setReplyMode(StandInPrinter::ReplyMode::Drop);
    StdoutCapture out;
    Probe waiting(transport.get());
    // The unplug waits until the printer has received the request, so it happens while
    // send_message is blocked waiting for the reply.
    std::thread unplug([&] {
        printer->waitForEnvelopes(1, 5000ms);
        bus().unplug(1);
    });
    transport->send_message(waiting, 1);
    unplug.join();
    // The message differs from the time-out text of the previous test, which shows the sender was
    // woken by the disconnect.
    EXPECT_EQ(out.take(), "KorvoMessage: " + std::to_string(waiting.id()) +
                              " -- Transport Error - No response received.\n")
        << "woken by the disconnect, not by the 15-second time-out";
}

TEST_F(TransportTest, ShutdownWakesAWaitingSender) {
    auto printer = attach(1);
    printer->setReplyMode(StandInPrinter::ReplyMode::Drop);
    StdoutCapture out;
    Probe waiting(transport.get());
    // The send runs on its own thread because it blocks; the main thread needs to be free to call
    // stop while the send waits.
    std::thread sender([&] { transport->send_message(waiting, 1); });
    ASSERT_TRUE(printer->waitForEnvelopes(1, 5000ms));
    transport->stop(); // the sender still waits; shutdown must not leave it to the 15-second time-out
    sender.join();
    EXPECT_EQ(out.take(), "KorvoMessage: " + std::to_string(waiting.id()) +
                              " -- Transport Error - No response received.\n");
}

TEST_F(TransportTest, RepliesAreMatchedByIdOnly) {
    auto printer = attach(1);
    // A duplicated reply and a reply nobody waits for are dropped; the exchange goes on.
    printer->setReplyModeFor(StandInPrinter::ReplyMode::Duplicate, 1);
    // An unsolicited response with an id no request carries; it is pushed before any request, so
    // it arrives while nothing waits for it.
    printer->pushEnvelope(R"({"transport":{"attrs":["response"],"id":-5},"data":{}})");
    Probe first(transport.get());
    transport->send_message(first, 1);
    EXPECT_TRUE(first.response());
    Probe second(transport.get());
    transport->send_message(second, 1);
    ASSERT_TRUE(second.response());
    EXPECT_EQ(second.response()->id(), second.id());

    // A reply whose data holds both "command" and "event" is a command.
    printer->setResponder([](const std::string&) { return R"({"event":{"name":"x"},"command":{"idx":1}})"; });
    Probe both(transport.get());
    transport->send_message(both, 1);
    EXPECT_EQ(both.replyKind, KorvoMessage::CommandKind);
    printer->setResponder([](const std::string&) { return R"({"event":{"name":"debug_event"}})"; });
    Probe event(transport.get());
    transport->send_message(event, 1);
    EXPECT_EQ(event.replyKind, KorvoMessage::EventKind);
}

TEST_F(TransportTest, MalformedEnvelopesAreDroppedAndReceptionGoesOn) {
    auto printer = attach(1);
    StdoutCapture out;
    struct Case {
        const char* text;
        // Cases with a null line must add nothing to the captured output, so the final comparison
        // also proves they were silent.
        const char* line; // diagnostic expected on standard output, or null for a silent drop
    } cases[] = {
        {R"({"transport":{"id":3},"data":{}})", "Transport failed to supply attributes."},
        {R"({"transport":{"attrs":"request","id":3},"data":{}})", "Transport failed to supply attributes."},
        {R"({"transport":{"attrs":["response"]},"data":{}})", "Transport failed to supply id."},
        {R"({"transport":{"attrs":["response"],"id":"3"},"data":{}})", "Transport failed to supply id."},
        {R"({"transport":{"attrs":[],"id":3}})", nullptr},
        {R"({"data":{}})", nullptr},
        {R"(not json)", nullptr},
    };
    std::string expected;
    // Expected lines are concatenated in push order, so the comparison also checks that
    // diagnostics come out in arrival order.
    for (const auto& c : cases) {
        printer->pushEnvelope(c.text, {3});
        if (c.line)
            expected += std::string(c.line) + "\n";
    }
    // A good exchange after all the bad envelopes shows that reception continued.
    Probe after(transport.get());
    transport->send_message(after, 1);
    EXPECT_TRUE(after.response()) << "the hotplug thread still receives";
    EXPECT_EQ(out.take(), expected);
}

TEST_F(TransportTest, OnePortIsOneExchangeAtATime) {
    auto printer = attach(1);
    // A 300 ms reply delay keeps the first exchange open long enough for the second sender to try
    // writing during it.
    printer->setReplyDelay(300ms);
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> headerWrites;
    // Only writes to endpoint 0x02 starting with '$' are headers, which gives one timestamp per
    // request sent.
    bus().setWriteObserver([&](uint8_t, uint8_t endpoint, const Bytes& bytes) {
        if (endpoint == 0x02 && !bytes.empty() && bytes[0] == '$') {
            std::lock_guard<std::mutex> lock(mutex);
            headerWrites.push_back(std::chrono::steady_clock::now());
        }
    });
    Probe a(transport.get()), b(transport.get());
    std::thread first([&] { transport->send_message(a, 1); });
    ASSERT_TRUE(printer->waitForEnvelopes(1, 5000ms));
    // The second sender starts only after the printer holds the first envelope, so it contends
    // with an exchange already in progress.
    std::thread second([&] { transport->send_message(b, 1); });
    first.join();
    second.join();
    bus().setWriteObserver(nullptr);
    ASSERT_TRUE(a.response());
    ASSERT_TRUE(b.response());
    ASSERT_EQ(headerWrites.size(), 2u);
    // The second header must be written after the first reply arrived, not merely after the first
    // header.
    EXPECT_GT(headerWrites[1], a.answeredAt) << "the second request left only after the first was answered";
}

TEST_F(TransportTest, TwoPortsProceedInParallel) {
    auto slow = attach(1);
    auto fast = attach(2);
    // A 1500 ms delay on port 1 leaves a wide window for port 2's exchange to finish first.
    slow->setReplyDelay(1500ms);
    Probe slowProbe(transport.get()), fastProbe(transport.get());
    std::atomic<bool> slowDone{false};
    std::thread first([&] {
        transport->send_message(slowProbe, 1);
        slowDone = true;
    });
    ASSERT_TRUE(slow->waitForEnvelopes(1, 5000ms));
    transport->send_message(fastProbe, 2);
    EXPECT_TRUE(fastProbe.response());
    // If port 2 had queued behind port 1, slowDone would already be true by this point.
    EXPECT_FALSE(slowDone.load()) << "port 2 did not wait for port 1's exchange";
    first.join();
    EXPECT_TRUE(slowProbe.response());
}

TEST_F(TransportTest, LateListenerHearsOfPrintersAlreadyOpen) {
    attach(5);
    // This transport is created after the printer on port 5 was opened, yet it must still receive
    // a connect notice for it.
    RecordingTransport late;
    EXPECT_TRUE(late.waitFor(true, 5));
}

} // namespace
