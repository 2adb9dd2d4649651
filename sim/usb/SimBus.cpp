// Control API of the simulated bus, over the state shared with the libusb functions.
#include "korvosim/SimBus.h"

#include "usb/SimBusImpl.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace korvosim {

std::string LeakReport::describe() const {
    std::ostringstream out;
    // Puts all five counts on one line, which the default leak handler prints.
    out << "libusb objects still alive at libusb_exit: " << deviceLists << " device list(s), " << handles
        << " open handle(s), " << transfers << " transfer(s), " << deviceRefs << " device reference(s), " << contexts
        << " context(s)";
    return out.str();
}

SimBus& SimBus::instance() {
    // Never destroyed: libusb calls from other libraries' static destructors must still find a bus.
    static SimBus* bus = new SimBus;
    return *bus;
}

// All state lives in Impl; the SimBus methods only lock its mutex or forward to it.
SimBus::SimBus() : d(std::make_unique<Impl>()) {}
SimBus::~SimBus() = default;

std::optional<SimPort> SimPort::parse(const std::string& text) {
    // Digits only, no sign or space: strtol alone would take " 3" or "+3".
    auto number = [](const std::string& digits, long* value) {
        // Takes one to three digits in 1..255, so "0" and "256" fail and "007" reads as 7; the
        // three-digit cap also keeps stol in range.
        if (digits.empty() || digits.size() > 3 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        *value = std::stol(digits);
        return *value >= 1 && *value <= 255;
    };
    SimPort at;
    long value = 0;
    // Without a dash the text is a single port on the bus SimPort starts with. With one, the part
    // before the first dash is the bus and the rest a dotted port chain; a second dash lands in a
    // port item and fails the digit check.
    const size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!number(text, &value))
            return std::nullopt;
        at.ports.push_back(static_cast<uint8_t>(value));
        return at;
    }
    if (!number(text.substr(0, dash), &value))
        return std::nullopt;
    at.bus = static_cast<uint8_t>(value);
    // For "2-" the rest is empty, getline yields no item, and valid() rejects the empty port list.
    // An inner empty item, as in "2-1..3", fails number().
    std::stringstream rest(text.substr(dash + 1));
    std::string item;
    while (std::getline(rest, item, '.')) {
        if (!number(item, &value))
            return std::nullopt;
        at.ports.push_back(static_cast<uint8_t>(value));
    }
    // getline drops a trailing empty item: "2-1." would pass for "2-1".
    if (text.back() == '.' || !at.valid())
        return std::nullopt;
    return at;
}

// For example, bus 2 with ports {1,4} gives "2-1.4".
std::string SimPort::text() const {
    std::string out = std::to_string(bus) + "-";
    for (size_t i = 0; i < ports.size(); ++i)
        out += (i ? "." : "") + std::to_string(ports[i]);
    return out;
}

bool SimPort::valid() const {
    // libusb reports at most 7 port numbers (the depth USB allows).
    return bus != 0 && !ports.empty() && ports.size() <= 7 && std::find(ports.begin(), ports.end(), 0) == ports.end();
}

uint8_t SimBus::port(const SimPort& at) {
    return d->port(at);
}

SimPort SimBus::position(uint8_t port) const {
    return d->position(port);
}

uint8_t SimBus::plug(const SimPort& at, uint16_t vendor, uint16_t product, std::shared_ptr<SimDevice> behaviour) {
    return d->plug(at, vendor, product, std::move(behaviour));
}

void SimBus::unplug(const SimPort& at) {
    d->unplug(at);
}

void SimBus::plug(uint8_t port, uint16_t vendor, uint16_t product, std::shared_ptr<SimDevice> behaviour) {
    // Port 0 would resolve to place 1-0, which valid() rejects anyway; the check gives a clearer
    // message.
    if (port == 0) {
        std::fprintf(stderr, "korvosim: plug: port 0 is the root hub; ports are 1..255\n");
        return;
    }
    // The number goes through position(), so an alias handed out earlier by port() plugs at the
    // place it stands for; any other number means that root port of bus 1.
    d->plug(d->position(port), vendor, product, std::move(behaviour));
}

void SimBus::unplug(uint8_t port) {
    d->unplug(d->position(port));
}

bool SimBus::plugged(uint8_t port) const {
    std::lock_guard<std::mutex> lock(d->m);
    // The number is looked up through its alias, if it has one, like every other per-port call
    // that needs the plugged device.
    return d->ports.count(d->positionLocked(port)) != 0;
}

std::shared_ptr<SimDevice> SimBus::device(uint8_t port) const {
    std::lock_guard<std::mutex> lock(d->m);
    auto it = d->ports.find(d->positionLocked(port));
    // After an unplug the place is gone from ports, so this returns null.
    return it == d->ports.end() ? nullptr : it->second->behaviour;
}

void SimBus::reset() {
    d->reset();
}

void SimBus::queueOpenResults(uint8_t port, std::vector<int> results) {
    std::lock_guard<std::mutex> lock(d->m);
    // portStates is keyed by the one-byte port and created here on demand, so results can be
    // queued before anything is plugged; plug clears only the recorded writes. Each libusb_open
    // takes one result, ahead of any standing open failure.
    auto& queue = d->portStates[port].openResults;
    queue.insert(queue.end(), results.begin(), results.end());
}

void SimBus::queueClaimResults(uint8_t port, std::vector<int> results) {
    std::lock_guard<std::mutex> lock(d->m);
    auto& queue = d->portStates[port].claimResults;
    queue.insert(queue.end(), results.begin(), results.end());
}

void SimBus::setOpenFailure(uint8_t port, int error) {
    std::lock_guard<std::mutex> lock(d->m);
    // The standing failure applies only while the queue of open results is empty.
    d->portStates[port].openFailure = error;
}

void SimBus::setClaimFailure(uint8_t port, int error) {
    std::lock_guard<std::mutex> lock(d->m);
    d->portStates[port].claimFailure = error;
}

void SimBus::queueWriteResults(uint8_t port, uint8_t endpoint, std::vector<WriteResult> results) {
    std::lock_guard<std::mutex> lock(d->m);
    // Each synchronous or asynchronous OUT write to the endpoint takes one result; a zero result
    // lets that write go through.
    auto& queue = d->portStates[port].writeResults[endpoint];
    queue.insert(queue.end(), results.begin(), results.end());
}

void SimBus::stallIn(uint8_t port, uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(d->m);
    auto it = d->ports.find(d->positionLocked(port));
    if (it == d->ports.end())
        return;
    // The wake-up lets a transfer or synchronous read already waiting on the endpoint see the
    // stall at once, rather than at its next time-out.
    it->second->setStall(endpoint);
    d->cv.notify_all();
}

void SimBus::noDeviceIn(uint8_t port, uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(d->m);
    auto it = d->ports.find(d->positionLocked(port));
    if (it == d->ports.end())
        return;
    it->second->setNoDevice(endpoint);
    d->cv.notify_all();
}

void SimBus::queueSubmitResults(uint8_t port, uint8_t endpoint, std::vector<int> results) {
    std::lock_guard<std::mutex> lock(d->m);
    // Each submit takes one result; a zero result goes on to the endpoint's standing submit
    // failure, if any.
    auto& queue = d->portStates[port].submitResults[endpoint];
    queue.insert(queue.end(), results.begin(), results.end());
}

void SimBus::setSubmitFailure(uint8_t port, uint8_t endpoint, int error) {
    std::lock_guard<std::mutex> lock(d->m);
    // A failure of 0 lets submits through again.
    d->portStates[port].submitFailures[endpoint] = error;
}

void SimBus::setDeviceListFailure(int error) {
    std::lock_guard<std::mutex> lock(d->m);
    d->deviceListFailure = error;
}

void SimBus::pushIn(uint8_t port, uint8_t endpoint, const Bytes& data, const std::vector<size_t>& splits) {
    d->pushIn(port, nullptr, endpoint, data, splits);
}

bool SimBus::pushInFrom(const SimDevice& device, uint8_t endpoint, const Bytes& data,
                        const std::vector<size_t>& splits) {
    // Port 0 is unused on this path: the device is found by its behaviour, and the result is false
    // when that behaviour is not plugged.
    return d->pushIn(0, &device, endpoint, data, splits);
}

void SimBus::setMaxPiece(uint8_t port, uint8_t endpoint, size_t bytes) {
    std::lock_guard<std::mutex> lock(d->m);
    // For example, 0 becomes 1 and 1000 becomes 64. The limit is read when data is pushed, so
    // pieces already queued keep their size.
    d->portStates[port].maxPiece[endpoint] = std::clamp<size_t>(bytes, 1, 64);
}

size_t SimBus::pendingIn(uint8_t port, uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(d->m);
    auto it = d->ports.find(d->positionLocked(port));
    return it == d->ports.end() ? 0 : it->second->pendingBytes(endpoint);
}

std::vector<Bytes> SimBus::writes(uint8_t port, uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(d->m);
    auto state = d->portStates.find(port);
    if (state == d->portStates.end())
        return {};
    auto it = state->second.writes.find(endpoint);
    // Returns a copy, so the caller keeps a stable list while the bus goes on recording.
    return it == state->second.writes.end() ? std::vector<Bytes>{} : it->second;
}

void SimBus::clearWrites(uint8_t port, uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(d->m);
    auto state = d->portStates.find(port);
    if (state != d->portStates.end())
        state->second.writes.erase(endpoint);
}

void SimBus::setWriteObserver(WriteObserver observer) {
    WriteObserver previous; // released unlocked: it may own objects that call the bus when destroyed
    // previous is declared before the guard, so it is destroyed after the guard has unlocked.
    std::lock_guard<std::mutex> lock(d->m);
    previous = std::move(d->observer);
    d->observer = std::move(observer);
}

LeakReport SimBus::leaks() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->leaksLocked();
}

void SimBus::setLeakHandler(LeakHandler handler) {
    LeakHandler previous;
    // As in setWriteObserver, the old handler outlives the lock.
    std::lock_guard<std::mutex> lock(d->m);
    previous = std::move(d->leakHandler);
    // An empty handler would silence leaks; it means "back to the default" instead.
    d->leakHandler = handler ? std::move(handler) : LeakHandler(Impl::defaultLeakHandler);
}

int SimBus::liveContexts() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->liveContexts;
}

uint64_t SimBus::eventPasses() const {
    std::lock_guard<std::mutex> lock(d->m);
    // Counts every libusb_handle_events call that resolved its context, including calls that
    // return without handling anything.
    return d->eventPasses;
}

uint64_t SimBus::deviceListCalls() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->deviceListCalls;
}

void SimBus::setTimingModel(bool on) {
    // Guarded by timingLock, which scheduleWrite takes. Resetting the epoch and nextSlot makes
    // packet slots count from this moment.
    std::lock_guard<std::mutex> lock(d->timingLock);
    d->timingModel = on;
    d->timingEpoch = std::chrono::steady_clock::now();
    d->nextSlot = 0;
}

void SimBus::setHotplugEvents(bool on) {
    // hotplug is atomic, so no lock is taken.
    d->hotplug = on;
}

double SimBus::clockSpeed() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->clockSpeed;
}

void SimBus::setTraceFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(d->m);
    // Opened under the bus mutex, because traceLocked writes to it under that mutex.
    d->trace.open(path);
}

namespace {
// Creating the bus at load time starts its clock and picks up KORVO_SIM_TRACE / KORVO_SIM_SPEED before
// the host makes its first call.
[[maybe_unused]] const bool busCreatedAtLoad = (SimBus::instance(), true);
} // namespace

} // namespace korvosim
