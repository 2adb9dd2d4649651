// The stand-in printer: frames in on 0x02, replies out on 0x81, job bytes collected from 0x04.
#include "korvosim/StandInPrinter.h"

#include "printer/FrameReader.h"
#include "printer/JsonEnvelope.h"
#include "printer/TimedQueue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace korvosim {

namespace {
constexpr uint8_t kCommandOut = 0x02;
constexpr uint8_t kJobOut = 0x04;
constexpr uint8_t kReplyIn = 0x81;
} // namespace

Bytes frameEnvelope(const std::string& text) {
    if (text.size() >= 0xFFFF)
        throw std::length_error("envelope text too long for one frame");
    const auto length = static_cast<uint16_t>(text.size() + 1);
    const auto complement = static_cast<uint16_t>(~length);
    Bytes frame(text.size() + 6);
    frame[0] = '$';
    frame[1] = static_cast<uint8_t>(length);
    frame[2] = static_cast<uint8_t>(length >> 8);
    frame[3] = static_cast<uint8_t>(complement);
    frame[4] = static_cast<uint8_t>(complement >> 8);
    std::copy(text.begin(), text.end(), frame.begin() + 5);
    frame.back() = ';';
    return frame;
}

struct StandInPrinter::Impl {
    explicit Impl(StandInPrinter& owner_) : owner(owner_) {}

    // Runs on the worker: the responder sees one request at a time, in the order the replies are due.
    void reply(const JsonEnvelope::Request& request, ReplyMode mode, const Responder& responder) {
        try {
            const std::string data = responder ? responder(request.data) : JsonEnvelope::defaultReplyData(request.data);
            Bytes frame = frameEnvelope(JsonEnvelope::response(request.id, data));
            if (mode == ReplyMode::Corrupt)
                frame[3] ^= 0x5a;
            // Gone from the bus (or on no bus yet): the reply is lost, as it would be.
            SimBus& bus = SimBus::instance();
            if (bus.pushInFrom(owner, kReplyIn, frame) && mode == ReplyMode::Duplicate)
                bus.pushInFrom(owner, kReplyIn, frame);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvosim: stand-in printer: no reply to request %s: %s\n", request.id.c_str(),
                         e.what());
        }
    }

    ReplyMode takeModeLocked() {
        if (temporaryLeft > 0) {
            --temporaryLeft;
            return temporaryMode;
        }
        return mode;
    }

    StandInPrinter& owner;
    mutable std::mutex m;
    mutable std::condition_variable arrived;
    FrameReader reader;
    std::vector<std::string> envelopes;
    Bytes jobBytes;
    ReplyMode mode = ReplyMode::Normal;
    ReplyMode temporaryMode = ReplyMode::Normal;
    int temporaryLeft = 0;
    std::chrono::milliseconds delay{0};
    Responder responder;
    uint8_t port = 0;
    TimedQueue worker; // last: destroyed first, so no task runs on a half-destroyed printer
};

StandInPrinter::StandInPrinter() : d(std::make_unique<Impl>(*this)) {}

StandInPrinter::~StandInPrinter() {
    d->worker.stop();
}

std::shared_ptr<StandInPrinter> StandInPrinter::plugInto(uint8_t port, uint16_t product) {
    auto printer = std::make_shared<StandInPrinter>();
    SimBus::instance().plug(port, kVendor, product, printer);
    return printer;
}

void StandInPrinter::setReplyMode(ReplyMode mode) {
    std::lock_guard<std::mutex> lock(d->m);
    d->mode = mode;
}

void StandInPrinter::setReplyModeFor(ReplyMode mode, int n) {
    std::lock_guard<std::mutex> lock(d->m);
    d->temporaryMode = mode;
    d->temporaryLeft = n;
}

void StandInPrinter::setReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(d->m);
    d->delay = delay;
}

void StandInPrinter::setResponder(Responder responder) {
    Responder previous; // may own objects whose destructors call back here: released unlocked
    std::lock_guard<std::mutex> lock(d->m);
    previous = std::move(d->responder);
    d->responder = std::move(responder);
}

void StandInPrinter::pushEnvelope(const std::string& text, const std::vector<size_t>& splits) {
    pushRaw(kReplyIn, frameEnvelope(text), splits);
}

void StandInPrinter::pushRaw(uint8_t endpoint, const Bytes& bytes, const std::vector<size_t>& splits) {
    SimBus::instance().pushInFrom(*this, endpoint, bytes, splits);
}

std::vector<std::string> StandInPrinter::envelopes() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->envelopes;
}

Bytes StandInPrinter::jobBytes() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->jobBytes;
}

bool StandInPrinter::waitForEnvelopes(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(d->m);
    return d->arrived.wait_for(lock, timeout, [&] { return d->envelopes.size() >= n; });
}

uint8_t StandInPrinter::port() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->port;
}

void StandInPrinter::onOut(uint8_t /*port*/, uint8_t endpoint, const Bytes& data) {
    if (endpoint == kJobOut) {
        std::lock_guard<std::mutex> lock(d->m);
        d->jobBytes.insert(d->jobBytes.end(), data.begin(), data.end());
        return;
    }
    if (endpoint != kCommandOut)
        return;
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> lock(d->m);
        texts = d->reader.feed(data);
        d->envelopes.insert(d->envelopes.end(), texts.begin(), texts.end());
    }
    if (texts.empty())
        return;
    d->arrived.notify_all();
    for (const std::string& text : texts) {
        std::optional<JsonEnvelope::Request> request = JsonEnvelope::parseRequest(text);
        if (!request)
            continue;
        ReplyMode mode;
        std::chrono::milliseconds delay;
        Responder responder;
        {
            std::lock_guard<std::mutex> lock(d->m);
            mode = d->takeModeLocked();
            delay = d->delay;
            responder = d->responder;
        }
        if (mode == ReplyMode::Drop)
            continue;
        Impl* impl = d.get();
        d->worker.post(TimedQueue::Clock::now() + delay,
                       [impl, request = std::move(*request), mode, responder = std::move(responder)] {
                           impl->reply(request, mode, responder);
                       });
    }
}

void StandInPrinter::onPlugged(uint8_t port) {
    std::lock_guard<std::mutex> lock(d->m);
    d->port = port;
}

void StandInPrinter::onUnplugged(uint8_t /*port*/) {
    {
        std::lock_guard<std::mutex> lock(d->m);
        d->port = 0;
        d->reader.clear();
    }
    // Powered off: replies it was still working on are never sent.
    d->worker.clear();
}

} // namespace korvosim
