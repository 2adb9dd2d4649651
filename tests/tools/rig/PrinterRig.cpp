// Preloaded after the simulated bus, sets up stand-in printers in conditions that KORVO_SIM_PRINTERS
// cannot ask for (filament out, a load that will fail, a silent printer, a device in update mode), so
// that the real korvo binary meets them. Read from KORVO_CLI_RIG before main runs, e.g.
//   KORVO_CLI_RIG="1:printer,unloaded,fail-load=9;4:dfu;6:printer,open-fails"
// Printer options: unloaded, fail-load=8|9, fail-unload, muted (no status reports), no-replies
// (no reply to any command), open-fails, late (its first two opens fail, those of the link's first
// scan and of its hot-plug arrival, so it opens only at the second scan, 500 ms on),
// unplug-after=<real seconds>, printing (a job of its own is
// building when korvo starts), paused (that job is paused), abort-at=<percent> (whatever job builds
// is aborted from the printer's side once it reaches that progress), plate-out-after-print=<real seconds>
// (after each print the owner takes the build plate out for that long, then puts it back).
#include "korvosim/SimBus.h"
#include "korvosim/StandInPrinter.h"

#include <libusb.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace {

using korvosim::SimBus;
using korvosim::StandInPrinter;

const korvosim::Bytes bytesOf(const std::string& text) {
    return korvosim::Bytes(text.begin(), text.end());
}

// The rig plays the host on the printer's job channel, as another program would have.
void sendOnJobChannel(StandInPrinter& printer, const std::string& text) {
    printer.onOut(printer.port(), 0x04, bytesOf(text));
}

bool waitForState(const StandInPrinter& printer, const std::string& state) {
    for (int i = 0; i < 1000; ++i) {
        if (printer.state() == state)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Runs a job of its own up to BUILDING (or PAUSED) before korvo looks, on a fast clock and without
// reports, so that korvo meets a printer busy since before it started rather than old news.
void startOwnJob(StandInPrinter& printer, bool paused) {
    // Long enough to outlast a test at a fast clock: 2 mm moves to and fro at 10 mm/s, 0.21 simulated
    // seconds each from rest to rest, about 10 simulated minutes in all, a percent every 6 seconds.
    std::string job;
    for (int line = 0; job.size() < 30000; ++line)
        job += line % 2 ? "G1 X0 F600\n" : "G1 X2 F600\n";
    const uLong adler = adler32(0, reinterpret_cast<const Bytef*>(job.data()), static_cast<uInt>(job.size()));
    const double speed = printer.speed();
    printer.setReportsMuted(true);
    printer.setSpeed(1000.0);
    sendOnJobChannel(printer, "{\"metadata\":{\"version\":1,\"type\":\"file_push\"},\"file_push\":{\"size\":" +
                                  std::to_string(job.size()) + ",\"adler32\":" + std::to_string(adler) +
                                  ",\"job_id\":\"rig\"}}");
    sendOnJobChannel(printer, job);
    bool ready = waitForState(printer, "JOB_QUEUED");
    printer.pressButton();
    ready = ready && waitForState(printer, "BUILDING");
    if (ready && paused) {
        sendOnJobChannel(printer, "{\"metadata\":{\"version\":1,\"type\":\"pause\"}}");
        ready = waitForState(printer, "PAUSED");
    }
    printer.setSpeed(speed);
    printer.setReportsMuted(false);
    if (!ready) {
        std::fprintf(stderr, "korvo-cli-rig: the printer's own job did not get going (%s)\n", printer.state().c_str());
        std::exit(99);
    }
}

[[noreturn]] void refuse(const std::string& entry) {
    std::fprintf(stderr, "korvo-cli-rig: cannot read \"%s\" in KORVO_CLI_RIG\n", entry.c_str());
    std::exit(99);
}

void setUp(const std::string& entry) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos)
        refuse(entry);
    const int port = std::atoi(entry.substr(0, colon).c_str());
    if (port < 1 || port > 255)
        refuse(entry);
    std::istringstream options(entry.substr(colon + 1));
    std::string kind;
    std::getline(options, kind, ',');
    if (kind == "dfu") {
        SimBus::instance().plug(static_cast<uint8_t>(port), korvosim::kVendor, korvosim::kDfuProduct);
        return;
    }
    if (kind == "other") {
        SimBus::instance().plug(static_cast<uint8_t>(port), korvosim::kVendor, 0x0009);
        return;
    }
    if (kind != "printer")
        refuse(entry);
    std::shared_ptr<StandInPrinter> printer = StandInPrinter::plugInto(static_cast<uint8_t>(port));
    for (std::string option; std::getline(options, option, ',');) {
        const std::string value =
            option.substr(option.find('=') == std::string::npos ? option.size() : option.find('=') + 1);
        if (option == "unloaded")
            printer->setFilamentLoaded(false);
        else if (option.rfind("fail-load=", 0) == 0)
            printer->failNextLoad(std::atoi(value.c_str()));
        else if (option == "fail-unload")
            printer->failNextUnload();
        else if (option == "muted")
            printer->setReportsMuted(true);
        else if (option == "no-replies")
            printer->setReplyMode(StandInPrinter::ReplyMode::Drop);
        else if (option == "late")
            SimBus::instance().queueOpenResults(static_cast<uint8_t>(port), {LIBUSB_ERROR_BUSY, LIBUSB_ERROR_BUSY});
        else if (option == "open-fails")
            SimBus::instance().setOpenFailure(static_cast<uint8_t>(port), LIBUSB_ERROR_ACCESS);
        else if (option == "printing" || option == "paused")
            startOwnJob(*printer, option == "paused");
        else if (option.rfind("abort-at=", 0) == 0)
            std::thread([printer, percent = std::atoi(value.c_str())] {
                while (!(printer->state() == "BUILDING" && printer->progress() >= percent))
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                sendOnJobChannel(*printer, "{\"metadata\":{\"version\":1,\"type\":\"abort\"}}");
            }).detach();
        else if (option.rfind("plate-out-after-print=", 0) == 0)
            std::thread([printer, out = std::atof(value.c_str())] {
                for (;;) {
                    while (printer->state() != "BUILDING")
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    while (printer->state() != "IDLE")
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    printer->setBuildPlatePresent(false);
                    std::this_thread::sleep_for(std::chrono::duration<double>(out));
                    printer->setBuildPlatePresent(true);
                }
            }).detach();
        else if (option.rfind("unplug-after=", 0) == 0)
            std::thread([port, delay = std::atof(value.c_str())] {
                std::this_thread::sleep_for(std::chrono::duration<double>(delay));
                SimBus::instance().unplug(static_cast<uint8_t>(port));
            }).detach();
        else
            refuse(entry);
    }
}

__attribute__((constructor)) void setUpFromEnvironment() {
    const char* rig = std::getenv("KORVO_CLI_RIG");
    if (!rig)
        return;
    std::istringstream entries(rig);
    for (std::string entry; std::getline(entries, entry, ';');)
        if (!entry.empty())
            setUp(entry);
}

} // namespace
