// korvo dfu list and korvo dfu flash.
#include "DfuCommand.h"

#include "CliError.h"
#include "DfuSuffix.h"
#include "InputFile.h"
#include "JsonWriter.h"
#include "Output.h"
#include "ProgressBar.h"
#include "SleepLock.h"

#include "korvo/KorvoDfu.h"
#include "korvo/KorvoException.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>

namespace {

// The library's progress call-back carries no user pointer; one flash runs at a time.
ProgressBar* flashBar = nullptr;

// The device the library passes is ignored; progress goes to the bar only while flash() has one
// set.
void onFlashProgress(double percent, KorvoDfu::DfuDevice_t) {
    if (flashBar)
        flashBar->update(percent);
}

// An empty listing is only news when dfu-util ran; without it nothing can be known about the bus.
std::list<KorvoDfu::DfuDevice_t> listDevices(KorvoDfu& dfu) {
    std::list<KorvoDfu::DfuDevice_t> devices = dfu.GetDfuDevices();
    // StartError is checked after listing because an empty list alone cannot tell an empty bus
    // from a dfu-util that never ran.
    if (!dfu.StartError().empty())
        throw CliError(ExitCode::UsbError, "cannot run dfu-util: " + dfu.StartError() +
                                               " (install dfu-util, or set KORVO_DFU_UTIL to its path)");
    return devices;
}

std::string describe(const KorvoDfu::DfuDevice_t& device) {
    return device.vid + ":" + device.pid + " serial " + device.serial;
}

} // namespace

DfuCommand::DfuCommand(Output& output) : output_(output) {}

// The question goes to stderr so stdout keeps only the command's output; if stdin ends, a newline
// closes the question line and the empty answer counts as no, as does anything but y, Y, yes or
// Yes.
void DfuCommand::confirm(const std::string& question) {
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        std::cerr << std::endl;
    if (answer != "y" && answer != "Y" && answer != "yes" && answer != "Yes")
        throw CliError(ExitCode::Declined, "not flashed: the answer was not yes");
}

void DfuCommand::list() {
    KorvoDfu dfu;
    const std::list<KorvoDfu::DfuDevice_t> devices = listDevices(dfu);
    // JSON output always carries the devices array, empty when none are found; the text form says
    // so in words instead.
    if (output_.json()) {
        JsonWriter json;
        json.beginObject().key("devices").beginArray();
        for (const KorvoDfu::DfuDevice_t& device : devices)
            json.beginObject()
                .field("vid", device.vid)
                .field("pid", device.pid)
                .field("serial", device.serial)
                .endObject();
        json.endArray().endObject();
        output_.document(json);
        return;
    }
    if (devices.empty()) {
        output_.line("No printer in firmware-update mode.");
        return;
    }
    output_.line("VID   PID   SERIAL");
    for (const KorvoDfu::DfuDevice_t& device : devices) {
        char line[128];
        // VID and PID are padded to four columns so they line up under the header.
        std::snprintf(line, sizeof line, "%-4s  %-4s  %s", device.vid.c_str(), device.pid.c_str(),
                      device.serial.c_str());
        output_.line(line);
    }
}

void DfuCommand::flash(const std::string& image, const FlashChoices& choices) {
    const std::string& serial = choices.serial;
    // Checks the image first, with the uint32_t maximum as the size limit, and keeps its size in
    // bytes for the question and the messages.
    const uint64_t bytes = InputFile::check(image, "firmware image", std::numeric_limits<uint32_t>::max());
    // dfu-util writes whatever it is given into whatever answers; a wrong file bricks the printer.
    std::string why;
    // The suffix is read before USB is touched, so a file that is not a firmware image fails
    // without running dfu-util; --force goes on without a suffix.
    const std::optional<DfuSuffix> suffix = DfuSuffix::read(image, why);
    if (!suffix && !choices.force)
        throw CliError(ExitCode::UnreadableFile,
                       "cannot use firmware image \"" + image + "\": " + why + " (--force writes it anyway)");

    KorvoDfu dfu;
    const std::list<KorvoDfu::DfuDevice_t> devices = listDevices(dfu);
    KorvoDfu::DfuDevice_t chosen;
    // With --serial every listed device is scanned; if two share that serial, the last one listed
    // is chosen.
    if (!serial.empty()) {
        bool found = false;
        for (const KorvoDfu::DfuDevice_t& device : devices)
            if (device.serial == serial) {
                chosen = device;
                found = true;
            }
        if (!found)
            throw CliError(ExitCode::NoPrinter, "no printer in firmware-update mode with serial " + serial);
    } else if (devices.empty()) {
        throw CliError(ExitCode::NoPrinter, "no printer in firmware-update mode");
    } else if (devices.size() > 1) {
        throw CliError(ExitCode::SeveralPrinters, "several printers in firmware-update mode, choose one with --serial");
    } else {
        chosen = devices.front();
    }

    // A wildcard id in the suffix fits any device; a mismatch stops the flash unless --force is
    // given.
    if (suffix && !suffix->fits(chosen.vid, chosen.pid) && !choices.force)
        throw CliError(ExitCode::UnreadableFile, "cannot use firmware image \"" + image + "\": it is made for " +
                                                     suffix->ids() + ", not for " + chosen.vid + ":" + chosen.pid +
                                                     " (--force writes it anyway)");
    // The question is asked only when both stdin and stderr are terminals and --yes is not given,
    // so scripts and pipes are never stopped by it.
    if (!choices.yes && isatty(STDIN_FILENO) && isatty(STDERR_FILENO))
        confirm("Write " + image + " (" + std::to_string(bytes) + " bytes" +
                (suffix ? ", for " + suffix->ids() : std::string(", without a valid DFU suffix")) + ") into " +
                describe(chosen) + "?");

    // A suspend half-way through leaves the printer in firmware-update mode without firmware.
    const SleepLock awake("Installing firmware " + image + " on " + describe(chosen), output_);
    output_.note("Flashing " + image + " (" + std::to_string(bytes) + " bytes) into " + describe(chosen));
    {
        ProgressBar bar(output_.progressStream(), output_.progressRedraws(), "Flashing");
        // flashBar points at a bar local to this block, so it is cleared on both the failure path
        // and the success path before the bar goes out of scope.
        flashBar = &bar;
        try {
            dfu.UpdateDevice(chosen, image, onFlashProgress);
        } catch (const KorvoException& e) {
            flashBar = nullptr;
            bar.finish();
            // A non-empty StartError means dfu-util never started, which is told apart from a
            // flash that started and failed.
            if (!dfu.StartError().empty())
                throw CliError(ExitCode::UsbError, "cannot run dfu-util: " + dfu.StartError());
            throw CliError(ExitCode::UsbError, std::string("flashing failed: ") + e.what());
        }
        flashBar = nullptr;
    }
    if (output_.json()) {
        JsonWriter json;
        json.beginObject()
            .field("vid", chosen.vid)
            .field("pid", chosen.pid)
            .field("serial", chosen.serial)
            .field("image", image)
            .field("bytes", static_cast<int64_t>(bytes))
            .field("flashed", true)
            .endObject();
        output_.document(json);
    } else {
        output_.line("Flashed " + image + " into " + describe(chosen) + ".");
    }
}
