// korvo list.
#include "ListCommand.h"

#include "JsonWriter.h"
#include "Output.h"
#include "PrinterSession.h"

#include <algorithm>
#include <cstdio>

namespace {
// Gives the same name in text and JSON. Other, and any value outside the three listed, ends as
// "other".
const char* kindName(KorvoUsbDevice::Kind kind) {
    switch (kind) {
    case KorvoUsbDevice::Printer:
        return "printer";
    case KorvoUsbDevice::Dfu:
        return "dfu";
    case KorvoUsbDevice::Other:
        break;
    }
    return "other";
}
} // namespace

ListCommand::ListCommand(PrinterSession& session, Output& output) : session_(session), output_(output) {}

void ListCommand::run() {
    // Sorting by port gives text and JSON the same order, whatever order the library lists the
    // devices in.
    std::vector<KorvoUsbDevice> devices = session_.client().list_attached();
    std::sort(devices.begin(), devices.end(),
              [](const KorvoUsbDevice& a, const KorvoUsbDevice& b) { return a.port < b.port; });
    // Under --json a document is written even with no devices, {"devices":[]}, so a script always
    // gets one.
    if (output_.json()) {
        JsonWriter json;
        json.beginObject().key("devices").beginArray();
        // unsigned{device.port} selects the value(unsigned) overload, so the port is written as a
        // number.
        for (const KorvoUsbDevice& device : devices)
            json.beginObject().field("port", unsigned{device.port}).field("kind", kindName(device.kind)).endObject();
        json.endArray().endObject();
        output_.document(json);
        return;
    }
    if (devices.empty()) {
        output_.line("No devices attached.");
        return;
    }
    output_.line("PORT  KIND");
    for (const KorvoUsbDevice& device : devices) {
        char line[32];
        // "%-4u" left-aligns the port under the "PORT" header, e.g. port 3 gives "3     printer".
        // The longest kind name and a three-digit port fit well within 32 bytes.
        std::snprintf(line, sizeof line, "%-4u  %s", unsigned{device.port}, kindName(device.kind));
        output_.line(line);
    }
}
