// The semaphore, the exception and the attribute names.
#include "korvo/korvo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// A count of 2 lets two waits pass with no notify, and wait_for(0) then reports false instead of
// blocking.
TEST(KorvoSemaphore, CountsWaitsAndKeepsEarlyNotifies) {
    KorvoSemaphore two(2);
    two.wait();
    two.wait();
    EXPECT_FALSE(two.wait_for(0)) << "a third wait must block";

    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        two.wait();
        woke = true;
    });
    // The pause only makes it likely that the waiter has reached wait(), so woke being false shows
    // it blocked there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke.load());
    two.notify();
    waiter.join();
    EXPECT_TRUE(woke.load());

    // The notify comes first and is kept as a count of one. A single wait_for(0) then succeeds and
    // the next one fails.
    KorvoSemaphore early;
    early.notify();
    EXPECT_TRUE(early.wait_for(0)) << "a notify before the wait is not lost";
    EXPECT_FALSE(early.wait_for(0)) << "an expired wait leaves the count unchanged";
}

TEST(KorvoException, Texts) {
    EXPECT_STREQ(KorvoException().what(), "Unknown Korvo Error");
    KorvoException text("Send failed - interface invalid.");
    EXPECT_STREQ(text.what(), "Send failed - interface invalid.");
    KorvoException copy = text;
    EXPECT_STREQ(copy.what(), "Send failed - interface invalid.");
    copy = KorvoException();
    EXPECT_STREQ(copy.what(), "Unknown Korvo Error");
}

// Example: 9 sets bits 1 and 8 and yields two names. 31 sets all five low bits and yields all five
// in one fixed order. 0 yields none.
TEST(KorvoTransport, AttributeNamesInWritingOrder) {
    using V = std::vector<std::string>;
    EXPECT_EQ(KorvoTransport::attrs(9), (V{"request", "twoway"}));
    EXPECT_EQ(KorvoTransport::attrs(31), (V{"request", "response", "twoway", "oneway", "ack"}));
    EXPECT_EQ(KorvoTransport::attrs(0), V{});
    EXPECT_EQ(KorvoTransport::attrs(2 | 16), (V{"response", "ack"}));
}

// Back-to-back messages differ by exactly one only while no other thread creates a message between
// them.
TEST(KorvoMessage, IdsComeFromOneCounter) {
    KorvoMessage a(nullptr, 0);
    KorvoMessage b(nullptr, 0);
    EXPECT_EQ(b.id(), a.id() + 1);
    EXPECT_EQ(a.kind(), KorvoMessage::PlainKind);
}
