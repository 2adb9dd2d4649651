// Tests of transfers on the simulated bus.
// IN data in pieces through submitted transfers, wake-ups of a blocked event handler, cancellation,
// removal, faults and OUT writes.
#include "BusTest.h"
#include "InReader.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>

using korvosim::Bytes;
using namespace std::chrono_literals;

namespace {

Bytes counting(size_t n) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    return bytes;
}

std::vector<size_t> pieceSizes(const std::vector<InReader::Completion>& completions) {
    std::vector<size_t> sizes;
    for (const auto& c : completions)
        sizes.push_back(c.bytes.size());
    return sizes;
}

// Device side that records what reached it, a little slowly, so that concurrent writers overtake each
// other inside the bus unless it keeps them in order.
class RecordingDevice : public korvosim::SimDevice {
public:
    // The sleep before taking the lock widens the window in which a second writer could reach the
    // device first.
    void onOut(uint8_t, uint8_t endpoint, const Bytes& data) override {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        std::lock_guard<std::mutex> lock(m);
        received.emplace_back(endpoint, data);
    }
    std::mutex m;
    std::vector<std::pair<uint8_t, Bytes>> received;
};

} // namespace

// Each case pushes size bytes with the given split offsets. maxPiece caps each device piece, and
// buffer is the host transfer length. pieces lists the completion sizes expected.
TEST_F(BusTest, PushedBytesArriveOnePiecePerCompletion) {
    struct Case {
        const char* what;
        size_t size;
        std::vector<size_t> splits;
        size_t maxPiece;
        int buffer;
        std::vector<size_t> pieces;
    };
    // 150 bytes with 64-byte pieces give 64, 64, 22. Splits at 5 and 12 on 20 bytes give 5, 7, 8.
    // A split at 70 on 100 bytes gives 64, then 6 up to 70, then 30. In {0, 12, 5, 20, 99}, 0, 20
    // and 99 are out of range and 5 comes after 12, so only 12 counts.
    const std::vector<Case> cases = {
        {"short", 10, {}, 64, 64, {10}},
        {"longer than a packet", 150, {}, 64, 64, {64, 64, 22}},
        {"split points", 20, {5, 12}, 64, 64, {5, 7, 8}},
        {"split point past a packet", 100, {70}, 64, 64, {64, 6, 30}},
        {"split points out of order or range are ignored", 20, {0, 12, 5, 20, 99}, 64, 64, {12, 8}},
        {"smaller packets", 30, {}, 8, 64, {8, 8, 8, 6}},
        {"host buffer smaller than a piece", 50, {}, 64, 16, {16, 16, 16, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh bus so that the piece size and queued data of the previous
        // case do not carry over.
        resetBus();
        bus.plug(3);
        bus.setMaxPiece(3, 0x81, c.maxPiece);
        libusb_device_handle* handle = openPort(3);
        const Bytes data = counting(c.size);
        {
            InReader reader(ctx, handle, 0x81, c.buffer);
            ASSERT_EQ(reader.submit(), LIBUSB_SUCCESS);
            bus.pushIn(3, 0x81, data, c.splits);
            EXPECT_EQ(bus.pendingIn(3, 0x81), c.size);
            // Pushing data only queues it. Nothing completes until the reader's wait handles
            // events.
            EXPECT_TRUE(reader.completions.empty()) << "completions only run inside event handling";

            ASSERT_TRUE(reader.waitFor(c.pieces.size()));
            EXPECT_EQ(pieceSizes(reader.completions), c.pieces);
            EXPECT_EQ(reader.received(), data);
            EXPECT_EQ(bus.pendingIn(3, 0x81), 0u);
            for (const auto& completion : reader.completions)
                EXPECT_EQ(completion.status, LIBUSB_TRANSFER_COMPLETED);
        }
        libusb_close(handle);
    }
}

TEST_F(BusTest, SeparatePushesAreSeparatePiecesAndEndpointsAreIndependent) {
    bus.plug(3);
    libusb_device_handle* handle = openPort(3);
    {
        InReader replies(ctx, handle, 0x81);
        InReader other(ctx, handle, 0x83);
        ASSERT_EQ(replies.submit(), LIBUSB_SUCCESS);
        ASSERT_EQ(other.submit(), LIBUSB_SUCCESS);
        bus.pushIn(3, 0x81, {1, 2, 3});
        bus.pushIn(3, 0x81, {4, 5, 6, 7});
        bus.pushIn(3, 0x83, {9});
        // An empty push still counts as a piece, so the third completion on 0x81 has length 0.
        bus.pushIn(3, 0x81, {}); // a zero-length packet is a completion of its own

        ASSERT_TRUE(replies.waitFor(3));
        // Each push on 0x81 ends in its own completion, 3 then 4 then 0 bytes, rather than being
        // merged.
        EXPECT_EQ(pieceSizes(replies.completions), (std::vector<size_t>{3, 4, 0}));
        ASSERT_TRUE(other.waitFor(1));
        EXPECT_EQ(other.received(), Bytes{9});
    }
    libusb_close(handle);
}

TEST_F(BusTest, TransfersCompleteOnTheHandlingThreadOfTheirOwnContext) {
    bus.plug(3);
    libusb_device_handle* handle = openPort(3);
    libusb_context* other = nullptr;
    ASSERT_EQ(libusb_init(&other), LIBUSB_SUCCESS);
    {
        std::thread::id ranOn;
        libusb_transfer* t = libusb_alloc_transfer(0);
        unsigned char buffer[64];
        libusb_fill_bulk_transfer(
            t, handle, 0x81, buffer, sizeof buffer,
            [](libusb_transfer* done) { *static_cast<std::thread::id*>(done->user_data) = std::this_thread::get_id(); },
            &ranOn, 0);
        ASSERT_EQ(libusb_submit_transfer(t), LIBUSB_SUCCESS);
        // The piece is queued for the transfer, but only event handling on ctx may complete it.
        bus.pushIn(3, 0x81, {1});

        timeval none{0, 0};
        // A zero-timeout pass on a second context must leave the transfer in the first context
        // untouched.
        libusb_handle_events_timeout(other, &none);
        EXPECT_EQ(ranOn, std::thread::id()) << "another context's event handling must not complete it";

        // A five-second pass on ctx, on its own thread, picks up the queued piece and runs the
        // callback there.
        std::thread handler([&] {
            timeval tv{5, 0};
            libusb_handle_events_timeout(ctx, &tv);
        });
        // The id is read before join, because a std::thread returns the default id once it has
        // been joined.
        const std::thread::id handlerId = handler.get_id();
        handler.join();
        EXPECT_EQ(ranOn, handlerId);
        libusb_free_transfer(t);
    }
    libusb_exit(other);
    libusb_close(handle);
}

// Pieces delivered to one IN transfer, resubmitted from its callback. The callback notes any overlap with
// another of its runs and what event handling from inside it returns.
struct SerialReader {
    libusb_context* ctx = nullptr;
    // The test relies on the callbacks never overlapping, so received is not locked.
    Bytes received; // touched by callbacks only: the bus must keep them from overlapping
    bool inFlight = false;
    int nested = LIBUSB_SUCCESS;
    std::atomic<bool> inCallback{false};
    std::atomic<int> overlaps{0};

    static void LIBUSB_CALL onComplete(libusb_transfer* t) {
        auto* self = static_cast<SerialReader*>(t->user_data);
        // exchange returns the earlier value, so true means another run of the callback was still
        // in progress.
        if (self->inCallback.exchange(true))
            ++self->overlaps;
        // Only the first run tries nested event handling, and the result is checked at the end of
        // the test.
        if (self->received.empty()) {
            timeval none{0, 0};
            self->nested = libusb_handle_events_timeout(self->ctx, &none);
        }
        // Resubmitted before the data is dealt with, as a host keeping the endpoint busy does.
        const Bytes piece(t->buffer, t->buffer + t->actual_length);
        // inFlight stays true only if the transfer completed and was resubmitted. The cleanup at
        // the end uses it to decide whether a cancellation is still owed.
        self->inFlight = t->status == LIBUSB_TRANSFER_COMPLETED && libusb_submit_transfer(t) == LIBUSB_SUCCESS;
        // The pause keeps each run long enough that a second handling thread would overlap it if
        // the bus allowed two at once.
        std::this_thread::sleep_for(50us);
        self->received.insert(self->received.end(), piece.begin(), piece.end());
        self->inCallback = false;
    }
};

TEST_F(BusTest, OneThreadAtATimeHandlesAContextsEvents) {
    bus.plug(3);
    // A piece size of 1 turns the 200 pushed bytes into 200 separate callbacks, which are shared
    // between two handling threads.
    bus.setMaxPiece(3, 0x81, 1);
    libusb_device_handle* handle = openPort(3);
    SerialReader reader;
    reader.ctx = ctx;
    unsigned char buffer[64];
    libusb_transfer* t = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(t, handle, 0x81, buffer, sizeof buffer, SerialReader::onComplete, &reader, 0);
    ASSERT_EQ(libusb_submit_transfer(t), LIBUSB_SUCCESS);
    reader.inFlight = true;

    const Bytes data = counting(200);
    bus.pushIn(3, 0x81, data);
    std::atomic<bool> done{false};
    // Both threads loop on short 20 ms passes until done is set, so they keep competing for the
    // context's events.
    auto handle_events = [&] {
        while (!done) {
            timeval tv{0, 20000};
            libusb_handle_events_timeout(ctx, &tv);
        }
    };
    std::thread a(handle_events), b(handle_events);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // A piece leaves the queue on the thread that then runs its callback, so joining covers them all.
    while (bus.pendingIn(3, 0x81) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    done = true;
    a.join();
    b.join();

    EXPECT_EQ(reader.overlaps, 0);
    EXPECT_EQ(reader.received, data);
    EXPECT_EQ(reader.nested, LIBUSB_ERROR_BUSY) << "event handling from a callback must be refused";
    // A transfer still in flight is cancelled. Events are then handled until its callback sees a
    // non-completed status, does not resubmit, and clears inFlight.
    if (reader.inFlight) {
        libusb_cancel_transfer(t);
        while (reader.inFlight) {
            timeval tv{0, 100000};
            libusb_handle_events_timeout(ctx, &tv);
        }
    }
    libusb_free_transfer(t);
    libusb_close(handle);
}

// Whatever happens on the bus must wake a host blocked in event handling at once, not at its timeout.
TEST_F(BusTest, BlockedEventHandlerWakesAtOnce) {
    struct Case {
        const char* what;
        // act makes one thing happen on the bus. status is the single completion status that the
        // thing must cause.
        std::function<void(korvosim::SimBus&, libusb_transfer*)> act;
        int status;
    };
    const std::vector<Case> cases = {
        {"data", [](korvosim::SimBus& b, libusb_transfer*) { b.pushIn(3, 0x81, {0x24}); }, LIBUSB_TRANSFER_COMPLETED},
        {"cancel", [](korvosim::SimBus&, libusb_transfer* t) { EXPECT_EQ(libusb_cancel_transfer(t), LIBUSB_SUCCESS); },
         LIBUSB_TRANSFER_CANCELLED},
        {"unplug", [](korvosim::SimBus& b, libusb_transfer*) { b.unplug(3); }, LIBUSB_TRANSFER_NO_DEVICE},
        {"stall", [](korvosim::SimBus& b, libusb_transfer*) { b.stallIn(3, 0x81); }, LIBUSB_TRANSFER_STALL},
        {"device gone", [](korvosim::SimBus& b, libusb_transfer*) { b.noDeviceIn(3, 0x81); },
         LIBUSB_TRANSFER_NO_DEVICE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetBus();
        bus.plug(3);
        libusb_device_handle* handle = openPort(3);
        {
            InReader reader(ctx, handle, 0x81);
            // Without resubmission each case ends with exactly one completion.
            reader.resubmit = false;
            ASSERT_EQ(reader.submit(), LIBUSB_SUCCESS);
            // The actor waits until the handler has started a pass, then 20 ms more, so the
            // handler is already blocked when act runs.
            const uint64_t passes = bus.eventPasses();
            std::thread actor([&] {
                while (bus.eventPasses() == passes)
                    std::this_thread::yield();
                std::this_thread::sleep_for(20ms);
                c.act(bus, reader.transfer);
            });
            const auto start = std::chrono::steady_clock::now();
            timeval tv{5, 0};
            EXPECT_EQ(libusb_handle_events_timeout(ctx, &tv), LIBUSB_SUCCESS);
            const auto waited = std::chrono::steady_clock::now() - start;
            actor.join();
            ASSERT_EQ(reader.completions.size(), 1u);
            EXPECT_EQ(reader.completions[0].status, c.status);
            // 2500 ms is half the five-second timeout. A handler that only woke at its timeout
            // would fail this check.
            EXPECT_LT(waited, 2500ms) << "the event handler slept through the event";
        }
        libusb_close(handle);
    }
}

TEST_F(BusTest, CancelCompletesDuringEventHandlingAndKeepsPendingData) {
    bus.plug(3);
    libusb_device_handle* handle = openPort(3);
    {
        InReader reader(ctx, handle, 0x81);
        // A transfer that has never been submitted cannot be cancelled.
        EXPECT_EQ(libusb_cancel_transfer(reader.transfer), LIBUSB_ERROR_NOT_FOUND) << "not submitted";
        ASSERT_EQ(reader.submit(), LIBUSB_SUCCESS);
        EXPECT_EQ(libusb_submit_transfer(reader.transfer), LIBUSB_ERROR_BUSY) << "already in flight";

        bus.pushIn(3, 0x81, {1, 2, 3});
        // The cancel only marks the transfer. Its callback runs later, inside event handling.
        EXPECT_EQ(libusb_cancel_transfer(reader.transfer), LIBUSB_SUCCESS);
        EXPECT_EQ(libusb_cancel_transfer(reader.transfer), LIBUSB_ERROR_NOT_FOUND) << "already cancelling";
        EXPECT_TRUE(reader.completions.empty());

        ASSERT_TRUE(reader.waitFor(1));
        EXPECT_EQ(reader.completions[0].status, LIBUSB_TRANSFER_CANCELLED);
        EXPECT_EQ(reader.completions[0].bytes.size(), 0u);
        // The three pushed bytes stay queued after the cancel, and the resubmitted transfer below
        // receives all of them.
        EXPECT_EQ(bus.pendingIn(3, 0x81), 3u) << "a cancelled transfer takes no data";
        EXPECT_EQ(libusb_cancel_transfer(reader.transfer), LIBUSB_ERROR_NOT_FOUND) << "completed";

        ASSERT_EQ(reader.submit(), LIBUSB_SUCCESS);
        ASSERT_TRUE(reader.waitFor(2));
        EXPECT_EQ(reader.completions[1].bytes, (Bytes{1, 2, 3}));
    }
    libusb_close(handle);
}

TEST_F(BusTest, UnplugEndsTransfersAndLaterCallsWithNoDevice) {
    bus.plug(3);
    libusb_device_handle* handle = openPort(3);
    {
        InReader replies(ctx, handle, 0x81);
        InReader other(ctx, handle, 0x83);
        ASSERT_EQ(replies.submit(), LIBUSB_SUCCESS);
        ASSERT_EQ(other.submit(), LIBUSB_SUCCESS);
        bus.unplug(3);
        // This push finds nothing on the port and adds no data.
        bus.pushIn(3, 0x81, {1}); // nothing on the port any more

        ASSERT_TRUE(replies.waitFor(1));
        ASSERT_TRUE(other.waitFor(1));
        EXPECT_EQ(replies.completions[0].status, LIBUSB_TRANSFER_NO_DEVICE);
        EXPECT_EQ(other.completions[0].status, LIBUSB_TRANSFER_NO_DEVICE);
        // Resubmitting to an unplugged device fails at once with LIBUSB_ERROR_NO_DEVICE.
        EXPECT_EQ(replies.submit(), LIBUSB_ERROR_NO_DEVICE);

        unsigned char byte = 0;
        int transferred = -1;
        EXPECT_EQ(libusb_bulk_transfer(handle, 0x02, &byte, 1, &transferred, 100), LIBUSB_ERROR_NO_DEVICE);
        // A failed synchronous write still sets transferred to 0.
        EXPECT_EQ(transferred, 0);
    }
    libusb_close(handle);
}

TEST_F(BusTest, InFaultsHitOneTransferEach) {
    bus.plug(3);
    libusb_device_handle* handle = openPort(3);
    {
        InReader reader(ctx, handle, 0x81);
        reader.resubmit = false;
        // An armed fault waits for the next transfer on the endpoint and is used up by it. The
        // third submit below therefore completes normally.
        bus.stallIn(3, 0x81); // before submission: the next transfer gets it
        ASSERT_EQ(reader.submit(), LIBUSB_SUCCESS);
        ASSERT_TRUE(reader.waitFor(1));
        EXPECT_EQ(reader.completions[0].status, LIBUSB_TRANSFER_STALL);

        bus.noDeviceIn(3, 0x81);
        ASSERT_EQ(reader.submit(), LIBUSB_SUCCESS);
        ASSERT_TRUE(reader.waitFor(2));
        EXPECT_EQ(reader.completions[1].status, LIBUSB_TRANSFER_NO_DEVICE);
        // noDeviceIn fails only the one transfer and leaves the device plugged.
        EXPECT_TRUE(bus.plugged(3)) << "the device still shows on the bus";

        bus.pushIn(3, 0x81, {7});
        ASSERT_EQ(reader.submit(), LIBUSB_SUCCESS);
        ASSERT_TRUE(reader.waitFor(3));
        EXPECT_EQ(reader.completions[2].status, LIBUSB_TRANSFER_COMPLETED);

        bus.setSubmitFailure(3, 0x81, LIBUSB_ERROR_IO);
        EXPECT_EQ(reader.submit(), LIBUSB_ERROR_IO);
        // A failure value of 0 clears the armed submit failure.
        bus.setSubmitFailure(3, 0x81, 0);
        EXPECT_EQ(reader.submit(), LIBUSB_SUCCESS);
    }
    libusb_close(handle);
}

TEST_F(BusTest, TransferTimeoutAndCompletedFlagEndEventHandling) {
    bus.plug(3);
    libusb_device_handle* handle = openPort(3);
    {
        InReader reader(ctx, handle, 0x81);
        // Nothing is pushed, so the 50 ms transfer timeout ends the transfer with TIMED_OUT.
        reader.transfer->timeout = 50;
        ASSERT_EQ(reader.submit(), LIBUSB_SUCCESS);
        ASSERT_TRUE(reader.waitFor(1));
        EXPECT_EQ(reader.completions[0].status, LIBUSB_TRANSFER_TIMED_OUT);
    }
    // Set from another thread with no bus event at all: the handler must still notice.
    int completed = 0;
    std::thread setter([&] {
        std::this_thread::sleep_for(50ms);
        // A release store to the flag that libusb_handle_events_completed watches. No bus event
        // follows, so only the flag can end that call early.
        __atomic_store_n(&completed, 1, __ATOMIC_RELEASE);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(libusb_handle_events_completed(ctx, &completed), LIBUSB_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    setter.join();

    std::thread interrupter([&] {
        std::this_thread::sleep_for(50ms);
        // libusb_interrupt_event_handler must end a libusb_handle_events call that has no timeout
        // of its own.
        libusb_interrupt_event_handler(ctx);
    });
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(libusb_handle_events(ctx), LIBUSB_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 2500ms);
    interrupter.join();
    libusb_close(handle);
}

TEST_F(BusTest, WriteResultsAreConsumedOnePerAttempt) {
    auto device = std::make_shared<RecordingDevice>();
    bus.plug(3, korvosim::kVendor, korvosim::kPrinterProduct, device);
    std::vector<std::pair<uint8_t, Bytes>> observed;
    bus.setWriteObserver([&](uint8_t port, uint8_t endpoint, const Bytes& data) {
        EXPECT_EQ(port, 3);
        observed.emplace_back(endpoint, data);
    });
    libusb_device_handle* handle = openPort(3);
    // Three queued results against four attempts: the first three writes fail with a timeout and
    // write nothing, and the fourth goes through.
    bus.queueWriteResults(3, 0x02, {LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_TIMEOUT});

    unsigned char frame[] = {0x24, 0x03, 0x00, 0xfc, 0xff};
    int results[5];
    int transferred[5];
    for (int i = 0; i < 4; ++i)
        results[i] = libusb_bulk_transfer(handle, 0x02, frame, sizeof frame, &transferred[i], 1000);
    // The job channel has its own queue: nothing armed there.
    unsigned char job[] = {9, 9};
    // Endpoint 0x04 has no queued results, so this write succeeds at once.
    results[4] = libusb_bulk_transfer(handle, 0x04, job, sizeof job, &transferred[4], 1000);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i], LIBUSB_ERROR_TIMEOUT);
        EXPECT_EQ(transferred[i], 0);
    }
    EXPECT_EQ(results[3], LIBUSB_SUCCESS);
    EXPECT_EQ(transferred[3], 5);
    EXPECT_EQ(results[4], LIBUSB_SUCCESS);

    const Bytes frameBytes(frame, frame + sizeof frame);
    // Failed attempts are not recorded. Only the fourth frame appears, and the device and the
    // observer saw the same two writes.
    EXPECT_EQ(bus.writes(3, 0x02), std::vector<Bytes>{frameBytes});
    EXPECT_EQ(bus.writes(3, 0x04), std::vector<Bytes>{Bytes(job, job + 2)});
    const std::vector<std::pair<uint8_t, Bytes>> expected = {{0x02, frameBytes}, {0x04, Bytes{9, 9}}};
    EXPECT_EQ(device->received, expected);
    EXPECT_EQ(observed, expected);

    int none = -1;
    // A zero-length write with a null buffer succeeds and is recorded as an empty entry.
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x02, nullptr, 0, &none, 1000), LIBUSB_SUCCESS);
    EXPECT_EQ(none, 0);
    ASSERT_EQ(bus.writes(3, 0x02).size(), 2u);
    EXPECT_TRUE(bus.writes(3, 0x02)[1].empty());
    bus.clearWrites(3, 0x02);
    EXPECT_TRUE(bus.writes(3, 0x02).empty());
    libusb_close(handle);
}

TEST_F(BusTest, ConcurrentWritersReachTheDeviceInRecordedOrder) {
    auto device = std::make_shared<RecordingDevice>();
    bus.plug(3, korvosim::kVendor, korvosim::kPrinterProduct, device);
    libusb_device_handle* handle = openPort(3);
    constexpr int kThreads = 4;
    constexpr int kWrites = 200;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                unsigned char data[] = {static_cast<unsigned char>(t), static_cast<unsigned char>(i)};
                int n = 0;
                if (libusb_bulk_transfer(handle, 0x02, data, sizeof data, &n, 1000) != LIBUSB_SUCCESS || n != 2)
                    ++failures;
            }
        });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(failures, 0);
    const std::vector<Bytes> recorded = bus.writes(3, 0x02);
    // Four threads making 200 writes each should give 800 recorded writes.
    ASSERT_EQ(recorded.size(), size_t{kThreads * kWrites});
    ASSERT_EQ(device->received.size(), recorded.size());
    // The device's order must equal the recorded order, despite the sleep in onOut that would let
    // writers overtake each other.
    for (size_t i = 0; i < recorded.size(); ++i)
        ASSERT_EQ(device->received[i].second, recorded[i]) << "at write " << i;
    libusb_close(handle);
}

TEST_F(BusTest, SubmittedOutTransferWritesDuringEventHandling) {
    auto device = std::make_shared<RecordingDevice>();
    bus.plug(3, korvosim::kVendor, korvosim::kPrinterProduct, device);
    libusb_device_handle* handle = openPort(3);
    bus.queueWriteResults(3, 0x04, {LIBUSB_ERROR_TIMEOUT});

    struct Outcome {
        int status = -1;
        int length = -1;
    } outcome[2];
    // Both transfers share this buffer. LIBUSB_TRANSFER_FREE_TRANSFER frees only the transfer, so
    // the buffer is freed once the loop is done.
    auto* data = static_cast<unsigned char*>(std::malloc(3));
    data[0] = 1, data[1] = 2, data[2] = 3;
    for (Outcome& o : outcome) {
        libusb_transfer* t = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(
            t, handle, 0x04, data, 3,
            [](libusb_transfer* done) {
                auto* result = static_cast<Outcome*>(done->user_data);
                result->status = done->status;
                result->length = done->actual_length;
            },
            &o, 0);
        t->flags = LIBUSB_TRANSFER_FREE_TRANSFER;
        ASSERT_EQ(libusb_submit_transfer(t), LIBUSB_SUCCESS);
        EXPECT_TRUE(device->received.empty()) << "written only when events are handled";
        timeval tv{5, 0};
        // Each submit is followed by one handling pass. The first write uses up the queued
        // timeout, and the second completes with all 3 bytes.
        libusb_handle_events_timeout(ctx, &tv);
    }
    std::free(data);
    EXPECT_EQ(outcome[0].status, LIBUSB_TRANSFER_TIMED_OUT);
    EXPECT_EQ(outcome[0].length, 0);
    EXPECT_EQ(outcome[1].status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(outcome[1].length, 3);
    ASSERT_EQ(device->received.size(), 1u);
    EXPECT_EQ(device->received[0].second, (Bytes{1, 2, 3}));
    // The leak count shows that both transfers were freed by libusb after their callbacks.
    EXPECT_EQ(bus.leaks().transfers, 0) << "LIBUSB_TRANSFER_FREE_TRANSFER frees after the callback";
    libusb_close(handle);
}

// A host keeping two writes in flight relies on this: the younger write reaches the device only after
// the host has heard of the older one, so it can still be cancelled when the older one failed.
TEST_F(BusTest, SubmittedOutTransfersCompleteInOrderOnePerPassAndNotBeforeTheirTime) {
    auto device = std::make_shared<RecordingDevice>();
    bus.plug(3, korvosim::kVendor, korvosim::kPrinterProduct, device);
    libusb_device_handle* handle = openPort(3);

    struct Write {
        libusb_transfer* transfer = nullptr;
        Bytes bytes;
        int status = -1;
        int length = -1;
        std::chrono::steady_clock::time_point done;
        Write* younger = nullptr; // cancelled from the callback when this one fails
    };
    // The lambda takes a reference to an array of exactly two writes. Only the older one is linked
    // to the younger.
    auto submitBoth = [&](Write(&writes)[2], size_t size) {
        writes[0].younger = &writes[1];
        for (Write& w : writes) {
            w.bytes = counting(size);
            w.transfer = libusb_alloc_transfer(0);
            libusb_fill_bulk_transfer(
                w.transfer, handle, 0x04, w.bytes.data(), static_cast<int>(size),
                [](libusb_transfer* t) {
                    auto* self = static_cast<Write*>(t->user_data);
                    self->status = t->status;
                    self->length = t->actual_length;
                    self->done = std::chrono::steady_clock::now();
                    // A failing older write cancels the younger one from within its callback,
                    // before the younger one's pass comes.
                    if (t->status != LIBUSB_TRANSFER_COMPLETED && self->younger)
                        libusb_cancel_transfer(self->younger->transfer);
                },
                &w, 0);
            w.transfer->flags = LIBUSB_TRANSFER_FREE_TRANSFER;
            ASSERT_EQ(libusb_submit_transfer(w.transfer), LIBUSB_SUCCESS);
        }
    };
    timeval tv{5, 0};

    {
        SCOPED_TRACE("the older write times out: the younger one is cancelled before it is written");
        bus.queueWriteResults(3, 0x04, {LIBUSB_ERROR_TIMEOUT});
        Write writes[2];
        submitBoth(writes, 3);
        // The first pass completes only the older write, using up the queued timeout.
        libusb_handle_events_timeout(ctx, &tv);
        EXPECT_EQ(writes[0].status, LIBUSB_TRANSFER_TIMED_OUT);
        EXPECT_EQ(writes[1].status, -1) << "one write per endpoint and pass";
        libusb_handle_events_timeout(ctx, &tv);
        EXPECT_EQ(writes[1].status, LIBUSB_TRANSFER_CANCELLED);
        EXPECT_EQ(writes[1].length, 0);
        EXPECT_TRUE(device->received.empty());
    }
    {
        SCOPED_TRACE("timed: the younger write follows the older one and neither completes early");
        bus.setTimingModel(true);
        Write writes[2];
        const auto submitted = std::chrono::steady_clock::now();
        // 5120 bytes are 80 packets of 64 bytes.
        submitBoth(writes, 5120); // 80 packets each, 19 to a 1 ms frame
        // Events are handled until the younger write has a status, which ends its callback.
        while (writes[1].status < 0)
            libusb_handle_events_timeout(ctx, &tv);
        ASSERT_EQ(writes[0].status, LIBUSB_TRANSFER_COMPLETED);
        ASSERT_EQ(writes[1].status, LIBUSB_TRANSFER_COMPLETED);
        // 80 packets at 19 per 1 ms frame take 80 * 1000 / 19 = 4210 µs by integer division. The
        // younger write's 160 cumulative packets take 8421 µs.
        EXPECT_GE(writes[0].done - submitted, std::chrono::microseconds(80 * 1000 / 19));
        EXPECT_GE(writes[1].done - submitted, std::chrono::microseconds(160 * 1000 / 19));
        EXPECT_LT(writes[0].done, writes[1].done);
        ASSERT_EQ(device->received.size(), 2u);
        EXPECT_EQ(device->received[1].second, writes[1].bytes);
    }
    libusb_close(handle);
}

TEST_F(BusTest, SynchronousReadTakesAPieceOrTimesOut) {
    bus.plug(3);
    libusb_device_handle* handle = openPort(3);
    unsigned char buffer[64];
    int n = -1;
    // With nothing pushed, the 20 ms read times out and reports 0 bytes.
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &n, 20), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(n, 0);
    bus.pushIn(3, 0x81, counting(70));
    ASSERT_EQ(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &n, 1000), LIBUSB_SUCCESS);
    // The 70 pushed bytes arrive as a 64-byte piece and then a 6-byte piece. buffer[5] is the 70th
    // byte, whose value is 70.
    EXPECT_EQ(n, 64);
    ASSERT_EQ(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &n, 1000), LIBUSB_SUCCESS);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(buffer[5], 70);
    libusb_close(handle);
}
