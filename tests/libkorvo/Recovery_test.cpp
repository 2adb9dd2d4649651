// Recovery of the USB link from everyday faults on the simulated bus: a frame cut off by an unplug,
// receive transfers that cannot be resubmitted, a stalled IN endpoint, a printer that fails to open.
#include "SimSupport.h"

#include <libusb.h>

using namespace korvotest;
using korvosim::Bytes;
using korvosim::StandInPrinter;

namespace {

class RecoveryTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        transport = std::make_unique<RecordingTransport>();
    }
    void TearDown() override {
        transport.reset();
        SimTest::TearDown();
    }
    std::shared_ptr<StandInPrinter> attach(uint8_t port, int connects = 1) {
        auto printer = StandInPrinter::plugInto(port);
        EXPECT_TRUE(transport->waitFor(true, port, connects));
        return printer;
    }
    // One twoway exchange; true when the reply arrived.
    bool answers(uint8_t port) {
        KorvoMessage ping(transport.get(), KorvoMessage::Request | KorvoMessage::Twoway);
        transport->send_message(ping, port);
        return KorvoTransport::last_exchange_succeeded();
    }
    std::unique_ptr<RecordingTransport> transport;
};

TEST_F(RecoveryTest, FrameCutOffByAnUnplugDoesNotSwallowTheNextPrintersReplies) {
    attach(5);
    // A header announcing 300 bytes, then only 10 of them before the cable comes out.
    Bytes cut{'$', 0x2C, 0x01, static_cast<uint8_t>(~0x2C), static_cast<uint8_t>(~0x01)};
    cut.insert(cut.end(), 10, 'x');
    bus().pushIn(5, 0x81, cut);
    ASSERT_TRUE(waitUntil([&] { return bus().pendingIn(5, 0x81) == 0; }));
    bus().unplug(5);
    ASSERT_TRUE(transport->waitFor(false, 5));

    attach(5, 2);
    // A reply swallowed as the rest of the old frame leaves its exchange unanswered.
    for (int n = 0; n < 3; ++n)
        EXPECT_TRUE(answers(5)) << "exchange " << n << ": its reply went into the old frame";
}

// A receive transfer that cannot be resubmitted: retried, and when that keeps failing the printer is
// closed and reopened by the scan. Either way it answers again once the fault is gone.
TEST_F(RecoveryTest, FailedResubmissionIsRetriedAndThePrinterAnswersAgain) {
    struct Case {
        const char* name;
        bool lasting; // the fault outlives the retries
    };
    for (const Case& c : {Case{"one failure", false}, Case{"lasting failure", true}}) {
        SCOPED_TRACE(c.name);
        const uint8_t port = c.lasting ? 4 : 3;
        auto printer = attach(port);
        if (c.lasting)
            bus().setSubmitFailure(port, 0x81, LIBUSB_ERROR_IO);
        else
            bus().queueSubmitResults(port, 0x81, {LIBUSB_ERROR_IO});
        printer->pushDebug("completes the transfer whose resubmission fails");
        if (c.lasting) {
            ASSERT_TRUE(transport->waitFor(false, port)) << "a printer that cannot receive is given up";
            std::this_thread::sleep_for(600ms); // a reopening scan that fails as well
            bus().setSubmitFailure(port, 0x81, 0);
            ASSERT_TRUE(transport->waitFor(true, port, 2)) << "reopened by a scan";
        } else {
            std::this_thread::sleep_for(100ms);
        }
        // Receiving goes on after the mended transfer, not just for one reply.
        EXPECT_TRUE(answers(port));
        EXPECT_TRUE(answers(port)) << "no receive transfer after the first reply";
        if (!c.lasting) {
            EXPECT_EQ(transport->count(false, port), 0) << "one failure is mended without a reconnect";
        }
    }
}

TEST_F(RecoveryTest, StalledInEndpointIsClearedAndResubmitted) {
    attach(3);
    bus().stallIn(3, 0x81);
    std::this_thread::sleep_for(100ms);
    // Cleared and resubmitted: every later reply arrives, without a reconnect.
    EXPECT_TRUE(answers(3));
    EXPECT_TRUE(answers(3)) << "no receive transfer after the first reply";
    EXPECT_EQ(transport->count(false, 3), 0);
}

TEST_F(RecoveryTest, EndpointReportingTheDeviceGoneClosesAndReopensThePrinter) {
    attach(3);
    bus().noDeviceIn(3, 0x83);
    EXPECT_TRUE(transport->waitFor(false, 3));
    EXPECT_TRUE(transport->waitFor(true, 3, 2)) << "still on the bus: the scan opens it again";
    EXPECT_TRUE(answers(3));
}

// The second receive transfer cannot be submitted while the first is in flight: the first is
// cancelled and reaped before the handle closes (the bus complains on stderr otherwise), the printer
// is not announced, the failure is written once however many scans fail, and the printer opens once
// the fault is gone.
TEST_F(RecoveryTest, HalfFailedReceiveSetUpIsUndoneAndReportedOnce) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first plug" : "plugged again");
        bus().setSubmitFailure(6, 0x83, LIBUSB_ERROR_IO);
        StdoutCapture out;
        testing::internal::CaptureStderr();
        StandInPrinter::plugInto(6);
        std::this_thread::sleep_for(1700ms); // three scans or more
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(transport->count(true, 6), round);
        bus().setSubmitFailure(6, 0x83, 0);
        ASSERT_TRUE(transport->waitFor(true, 6, round + 1));
        const std::string text = out.take();
        const std::string line = "Failed to open printer on port 6 - Failed to submit libusb transfer.\n";
        const auto first = text.find(line);
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "written more than once:\n" << text;
        EXPECT_EQ(errors.find("korvosim:"), std::string::npos) << errors;
        EXPECT_TRUE(answers(6));
        bus().unplug(6);
        ASSERT_TRUE(transport->waitFor(false, 6, round + 1));
    }
}

} // namespace
