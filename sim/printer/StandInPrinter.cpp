// The stand-in printer's bus side: traffic in and out, its worker thread, and its restarts.
// The firmware model answers everything on the worker, so the host's writing thread never waits.
#include "korvosim/StandInPrinter.h"

#include "printer/DfuAnnouncements.h"
#include "printer/DfuModeDevice.h"
#include "printer/FirmwareModel.h"
#include "printer/FrameReader.h"
#include "printer/JsonEnvelope.h"
#include "printer/NetworkList.h"
#include "printer/StandInClock.h"
#include "printer/TimedQueue.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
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

// Delayed bus work of printers that take themselves off the bus. It cannot run on the printer's own
// worker: unplugging may release the last reference to the printer, whose destructor joins that worker.
// Never destroyed, like the bus itself.
namespace {
TimedQueue& powerErrands() {
    static TimedQueue* errands = new TimedQueue;
    return *errands;
}

bool fileExists(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr)
        return false;
    std::fclose(in);
    return true;
}

Bytes readFile(const std::string& path) {
    Bytes bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return bytes;
    uint8_t buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    return bytes;
}
} // namespace

struct StandInPrinter::Impl {
    using RealClock = StandInClock::RealClock;

    explicit Impl(StandInPrinter& owner_) : owner(owner_), clock(SimBus::instance().clockSpeed()), model(clock) {
        const char* autoStart = std::getenv("KORVO_SIM_AUTO_START");
        model.setAutoStart(autoStart && std::string(autoStart) == "1");
        if (const char* printSpeed = std::getenv("KORVO_SIM_PRINT_SPEED"); printSpeed && *printSpeed) {
            char* end = nullptr;
            const double factor = std::strtod(printSpeed, &end);
            if (*end == '\0' && std::isfinite(factor) && factor > 0)
                model.setPrintSpeed(factor);
            else
                std::fprintf(stderr, "korvosim: KORVO_SIM_PRINT_SPEED: ignoring \"%s\" (a positive factor)\n",
                             printSpeed);
        }
        if (auto networks = NetworkList::fromEnvironment())
            model.setNetworks(std::move(*networks));
        model.setPushesReports(!flagSet("KORVO_SIM_POLL_ONLY"));
        keepsPower = flagSet("KORVO_SIM_KEEP_POWER");
        if (const char* printing = std::getenv("KORVO_SIM_PRINTING"); printing && *printing)
            startPrintingFrom(printing);
    }

    static bool flagSet(const char* name) {
        const char* value = std::getenv(name);
        return value && std::string(value) == "1";
    }

    // "<G-code file>[:<seconds>]"
    void startPrintingFrom(const std::string& setting) {
        std::string path = setting;
        double elapsed = kPrintingAtStartSeconds;
        if (const size_t colon = setting.rfind(':'); colon != std::string::npos) {
            const std::string seconds = setting.substr(colon + 1);
            char* end = nullptr;
            const double value = std::strtod(seconds.c_str(), &end);
            if (!seconds.empty() && *end == '\0' && std::isfinite(value) && value >= 0) {
                path = setting.substr(0, colon);
                elapsed = value;
            }
        }
        std::FILE* in = std::fopen(path.c_str(), "rb");
        if (in == nullptr) {
            std::fprintf(stderr, "korvosim: KORVO_SIM_PRINTING: cannot read \"%s\"\n", path.c_str());
            return;
        }
        std::fclose(in);
        const Bytes bytes = readFile(path);
        model.startBuilding(std::string(bytes.begin(), bytes.end()), std::string(), elapsed);
    }

    // Runs on the worker: the responder or the firmware sees one request at a time, in the order the
    // replies are due.
    void reply(const JsonEnvelope::Request& request, ReplyMode mode, const Responder& responder) {
        try {
            std::optional<FirmwareModel::Reply> answer;
            if (responder)
                answer = FirmwareModel::Reply{responder(request.data)};
            else
                answer = model.command(request.data);
            if (!answer)
                answer = FirmwareModel::Reply{JsonEnvelope::defaultReplyData(request.data)};
            flush(); // what the command set off (a state change) goes out at once
            if (answer->delay > 0.0) {
                const auto due =
                    RealClock::now() + std::min<RealClock::duration>(clock.realSpan(answer->delay), kLongestReplyHold);
                post(due, [this, id = request.id, answer = *answer, mode] { send(id, answer, mode); });
            } else {
                send(request.id, *answer, mode);
            }
            scheduleTick();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvosim: stand-in printer: no reply to request %s: %s\n", request.id.c_str(),
                         e.what());
        }
    }

    void send(const std::string& id, const FirmwareModel::Reply& answer, ReplyMode mode) {
        try {
            Bytes frame = frameEnvelope(JsonEnvelope::response(id, answer.data));
            if (mode == ReplyMode::Corrupt)
                frame[3] ^= 0x5a;
            // Gone from the bus (or on no bus yet): the reply is lost, as it would be.
            SimBus& bus = SimBus::instance();
            if (bus.pushInFrom(owner, kReplyIn, frame) && mode == ReplyMode::Duplicate)
                bus.pushInFrom(owner, kReplyIn, frame);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvosim: stand-in printer: no reply to request %s: %s\n", id.c_str(), e.what());
        }
        if (answer.power != FirmwareModel::Power::None)
            leaveBus(answer.power);
    }

    // Worker only, so that everything the printer sends keeps the model's order.
    void flush() {
        SimBus& bus = SimBus::instance();
        for (FirmwareModel::Outgoing& out : model.takeOutbox()) {
            if (out.endpoint == kReplyIn) {
                bus.pushInFrom(owner, out.endpoint, frameEnvelope(out.text));
            } else if (bus.pushInFrom(owner, out.endpoint, Bytes(out.text.begin(), out.text.end()))) {
                // The total first: whoever sees an answer counted sees every report before it counted too.
                reportsSent.fetch_add(1);
                if (out.answer)
                    answersSent.fetch_add(1);
            }
        }
    }

    // A tick at the model's next timed change (or sooner, so a changed speed is picked up in time).
    void scheduleTick() {
        const std::optional<double> due = model.nextDue();
        if (!due)
            return;
        const RealClock::time_point when = std::min(clock.realTimeAt(*due), RealClock::now() + kLongestTickGap);
        {
            std::lock_guard<std::mutex> lock(tickMutex);
            if (nextTick && *nextTick <= when)
                return;
            nextTick = when;
        }
        post(when, [this] { tick(); });
    }

    void tick() {
        {
            std::lock_guard<std::mutex> lock(tickMutex);
            if (nextTick && *nextTick <= RealClock::now())
                nextTick.reset();
        }
        model.advance();
        flush();
        scheduleTick();
    }

    void forgetTick() {
        std::lock_guard<std::mutex> lock(tickMutex);
        nextTick.reset();
    }

    // Every task holds the printer for as long as it runs: a task may drop the bus's reference (the
    // printer leaving the bus), and the printer must outlive the task that does it. Destruction then
    // happens on the worker itself, which the queue allows.
    template <class Fn> void post(TimedQueue::Clock::time_point due, Fn fn) {
        worker.post(due, [keep = owner.weak_from_this(), fn = std::move(fn)]() mutable {
            const std::shared_ptr<StandInPrinter> alive = keep.lock();
            fn();
        });
    }

    // After a change from outside the worker: send what it produced and time what it started.
    void kick() {
        post(RealClock::now(), [this] {
            flush();
            scheduleTick();
        });
    }

    // The reply has been queued; once the host has taken it, the printer restarts: into DFU mode (a
    // device of another product on the same port) or as a fresh printer.
    void leaveBus(FirmwareModel::Power power) {
        std::shared_ptr<StandInPrinter> self = owner.weak_from_this().lock();
        const uint8_t plugged = owner.port();
        if (!self || plugged == 0)
            return; // not owned by a shared_ptr, or not on the bus: nothing can safely unplug it
        const RealClock::duration reboot = clock.realSpan(kRebootSeconds);
        const RealClock::time_point giveUp = RealClock::now() + kReplyDrainLimit;
        powerErrands().post(RealClock::now(), [self, plugged, power, reboot, giveUp] {
            restartWhenReplied(self, plugged, power, reboot, giveUp);
        });
    }

    static void restartWhenReplied(const std::shared_ptr<StandInPrinter>& printer, uint8_t port,
                                   FirmwareModel::Power power, RealClock::duration reboot,
                                   RealClock::time_point giveUp) {
        SimBus& bus = SimBus::instance();
        if (bus.device(port).get() != printer.get())
            return; // unplugged or replaced meanwhile: whoever did it owns the port now
        const RealClock::time_point now = RealClock::now();
        if (bus.pendingIn(port, kReplyIn) > 0 && now < giveUp) {
            powerErrands().post(now + kReplyDrainPoll, [printer, port, power, reboot, giveUp] {
                restartWhenReplied(printer, port, power, reboot, giveUp);
            });
            return;
        }
        powerErrands().post(now + reboot, [printer, port, power] { restart(printer, port, power); });
    }

    static void restart(const std::shared_ptr<StandInPrinter>& printer, uint8_t port, FirmwareModel::Power power) {
        SimBus& bus = SimBus::instance();
        if (bus.device(port).get() != printer.get())
            return;
        // One plug replaces the old device, so there is no moment at which a reset bus could be
        // given a device it never asked for.
        if (power == FirmwareModel::Power::EnterDfu) {
            // Flashed on this process's own bus, it restarts from here; flashed from another process,
            // the announcement going away tells the watch below.
            auto dfu = std::make_shared<DfuModeDevice>(
                announceDfuDevice(port), true, [printer, port](const Bytes& image) {
                    powerErrands().post(RealClock::now(), [printer, port, version = DfuModeDevice::versionIn(image)] {
                        if (auto device = std::dynamic_pointer_cast<DfuModeDevice>(SimBus::instance().device(port));
                            device && device->claimRestart())
                            bootSuccessor(printer, port, version);
                    });
                });
            bus.plug(port, kVendor, kDfuProduct, dfu);
            if (!dfu->file().empty())
                watchDfuDevice(printer, dfu, port);
            return;
        }
        bootSuccessor(printer, port, std::nullopt);
    }

    // Polled rather than watched with inotify: the bus must work the same when preloaded anywhere.
    static void watchDfuDevice(const std::shared_ptr<StandInPrinter>& printer,
                               const std::shared_ptr<DfuModeDevice>& dfu, uint8_t port) {
        powerErrands().post(RealClock::now() + kDfuPoll, [printer, dfu, port] {
            if (SimBus::instance().device(port) != dfu)
                return; // unplugged or replaced: it took its file with it
            if (fileExists(dfu->file()))
                watchDfuDevice(printer, dfu, port);
            else if (dfu->claimRestart())
                bootSuccessor(printer, port, DfuModeDevice::versionIn(readFile(DfuModeDevice::imagePath(dfu->file()))));
        });
    }

    // firmware: the version the flashed image carried, if it was flashed with one.
    static void bootSuccessor(const std::shared_ptr<StandInPrinter>& printer, uint8_t port,
                              const std::optional<std::string>& firmware) {
        SimBus& bus = SimBus::instance();
        auto fresh = std::make_shared<StandInPrinter>();
        std::optional<double> speed;
        bool keepsPower;
        {
            std::lock_guard<std::mutex> lock(printer->d->m);
            speed = printer->d->speedOverride;
            keepsPower = printer->d->keepsPower;
        }
        if (speed)
            fresh->setSpeed(*speed);
        fresh->setKeepsPower(keepsPower);
        FirmwareModel::Persistent kept = printer->d->model.persistent();
        if (firmware)
            kept.firmwareVersion = *firmware;
        fresh->d->model.restore(kept);
        bus.plug(port, kVendor, kPrinterProduct, fresh);
        fresh->bootFromCold(); // on the bus already, so its first report is not lost
    }

    ReplyMode takeModeLocked() {
        if (temporaryLeft > 0) {
            --temporaryLeft;
            return temporaryMode;
        }
        return mode;
    }

    // A blocking command never holds its reply so long that the host's 15-second wait runs out.
    static constexpr std::chrono::seconds kLongestReplyHold{10};
    static constexpr std::chrono::seconds kLongestTickGap{1};
    static constexpr std::chrono::seconds kReplyDrainLimit{2};
    static constexpr std::chrono::milliseconds kReplyDrainPoll{5};
    static constexpr double kRebootSeconds = 0.5;
    static constexpr std::chrono::milliseconds kDfuPoll{100};
    static constexpr double kPrintingAtStartSeconds = 120.0;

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
    std::optional<double> speedOverride; // guarded by m
    bool keepsPower = false;             // guarded by m
    bool identified = false;             // guarded by m: the model has its identity from a port
    std::atomic<uint64_t> reportsSent{0};
    std::atomic<uint64_t> answersSent{0};

    StandInClock clock;
    FirmwareModel model;
    std::mutex tickMutex;
    std::optional<RealClock::time_point> nextTick;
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

std::shared_ptr<StandInPrinter> StandInPrinter::plugInto(const SimPort& at, uint16_t product) {
    auto printer = std::make_shared<StandInPrinter>();
    SimBus::instance().plug(at, kVendor, product, printer);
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
        {
            std::lock_guard<std::mutex> lock(d->m);
            d->jobBytes.insert(d->jobBytes.end(), data.begin(), data.end());
        }
        Impl* impl = d.get();
        d->post(TimedQueue::Clock::now(), [impl, data] {
            impl->model.receiveJobBytes(data.data(), data.size());
            impl->flush();
            impl->scheduleTick();
        });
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
        d->post(TimedQueue::Clock::now() + delay,
                       [impl, request = std::move(*request), mode, responder = std::move(responder)] {
                           impl->reply(request, mode, responder);
                       });
    }
}

void StandInPrinter::onPlugged(uint8_t port) {
    bool identify;
    {
        std::lock_guard<std::mutex> lock(d->m);
        d->port = port;
        // A printer that stayed on is the same printer on whichever port it comes back.
        identify = !(d->keepsPower && d->identified);
        d->identified = true;
    }
    if (identify)
        d->model.setPort(port);
    d->kick();
}

void StandInPrinter::onUnplugged(uint8_t /*port*/) {
    bool keepsPower;
    {
        std::lock_guard<std::mutex> lock(d->m);
        d->port = 0;
        d->reader.clear();
        keepsPower = d->keepsPower;
    }
    // Still powered, it works on; what it sends until it is back reaches no one.
    if (keepsPower)
        return;
    // Powered off: replies it was still working on are never sent, timed work stops.
    d->worker.clear();
    d->forgetTick();
}

void StandInPrinter::pushServoTrace(const TracePoint& sample) {
    d->model.pushServoTrace(sample);
    d->kick();
}

void StandInPrinter::pushDebug(const std::string& text) {
    d->model.pushDebug(text);
    d->kick();
}

void StandInPrinter::setSpeed(double factor) {
    if (!(factor > 0.0) || !std::isfinite(factor))
        return;
    {
        std::lock_guard<std::mutex> lock(d->m);
        d->speedOverride = factor;
    }
    d->clock.setSpeed(factor);
    d->forgetTick(); // the pending tick was timed at the old speed
    d->kick();
}

double StandInPrinter::speed() const {
    return d->clock.speed();
}

double StandInPrinter::uptime() const {
    return d->clock.now();
}

void StandInPrinter::setPrintSpeed(double factor) {
    d->model.setPrintSpeed(factor);
}

double StandInPrinter::printSpeed() const {
    return d->model.printSpeed();
}

void StandInPrinter::pressButton() {
    d->model.pressButton();
    d->kick();
}

void StandInPrinter::setAutoStart(bool on) {
    d->model.setAutoStart(on);
    d->kick();
}

void StandInPrinter::runOutOfFilament() {
    d->model.runOutOfFilament();
    d->kick();
}

void StandInPrinter::setFilamentLoaded(bool loaded) {
    d->model.setFilamentLoaded(loaded);
    d->kick();
}

void StandInPrinter::setBuildPlatePresent(bool present) {
    d->model.setBuildPlatePresent(present);
    d->kick();
}

void StandInPrinter::failNextLoad(int code) {
    d->model.failNextLoad(code);
}

void StandInPrinter::failNextUnload() {
    d->model.failNextUnload();
}

void StandInPrinter::setKnownNetworks(std::vector<Network> networks) {
    d->model.setNetworks(std::move(networks));
}

void StandInPrinter::setStoreReachable(bool reachable) {
    d->model.setStoreReachable(reachable);
}

void StandInPrinter::setStoreConnected(std::optional<bool> connected) {
    d->model.setStoreConnected(connected);
}

void StandInPrinter::setReportsMuted(bool muted) {
    d->model.setReportsMuted(muted);
}

void StandInPrinter::setPushesReports(bool pushes) {
    d->model.setPushesReports(pushes);
}

bool StandInPrinter::pushesReports() const {
    return d->model.pushesReports();
}

void StandInPrinter::setKeepsPower(bool keeps) {
    std::lock_guard<std::mutex> lock(d->m);
    d->keepsPower = keeps;
}

bool StandInPrinter::keepsPower() const {
    std::lock_guard<std::mutex> lock(d->m);
    return d->keepsPower;
}

bool StandInPrinter::startBuilding(const std::string& gcode, const std::string& jobId, double elapsedSeconds) {
    if (!d->model.startBuilding(gcode, jobId, elapsedSeconds))
        return false;
    d->forgetTick(); // the pending tick was timed before the clock moved on
    d->kick();
    return true;
}

void StandInPrinter::bootFromCold() {
    d->model.bootFromCold();
    d->kick();
}

std::string StandInPrinter::state() const {
    return FirmwareModel::stateName(d->model.state());
}

int StandInPrinter::errorCode() const {
    return d->model.error();
}

bool StandInPrinter::filamentLoaded() const {
    return d->model.filamentLoaded();
}

double StandInPrinter::temperature() const {
    return d->model.temperature();
}

int StandInPrinter::progress() const {
    return d->model.progress();
}

bool StandInPrinter::wifiConnected() const {
    return d->model.wifiConnected();
}

bool StandInPrinter::networkTasksEnabled() const {
    return d->model.networkTasksEnabled();
}

StandInPrinter::JobRecord StandInPrinter::lastJob() const {
    return d->model.lastJob();
}

uint64_t StandInPrinter::reportsSent() const {
    return d->reportsSent.load();
}

uint64_t StandInPrinter::statusAnswersSent() const {
    return d->answersSent.load();
}

std::string StandInPrinter::statusReport() const {
    return d->model.statusReport();
}

} // namespace korvosim
