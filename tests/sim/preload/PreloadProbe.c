/* Checks that a program built against the real libusb runs on the preloaded simulated bus.
 * With stand-in printers plugged through KORVO_SIM_PRINTERS: lists the devices, checks they sit on the
 * ports given as arguments (a port number, or bus and ports in the sysfs form "2-1.1" for a printer
 * behind hubs; hubs are passed over), and exchanges one request and reply with each. Exits 0 only if
 * all worked.
 * With --leak instead: lists the devices and frees the list without dropping their references, as some
 * real programs do, then exits 0 unless the bus ends the process. */
#include <libusb.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char request[] =
    "{\"transport\":{\"attrs\":[\"request\",\"twoway\"],\"id\":1},\"data\":{\"command\":{\"idx\":0,\"name\":"
    "\"bio_get_version\"}}}";
static const char reply[] =
    "{\"transport\":{\"attrs\":[\"response\"],\"id\":1},\"data\":{\"command\":{\"idx\":0,\"name\":"
    "\"bio_get_version\",\"__return__\":[49,46,52,46,48,0]}}}"; /* the firmware's version text, 1.4.0 */

static int writeAll(libusb_device_handle* handle, unsigned char* data, int length) {
    int n = 0;
    return libusb_bulk_transfer(handle, 0x02, data, length, &n, 1000) == 0 && n == length;
}

/* Sends the request framed, as the host does (header, then text and ";"), and reads the framed reply. */
static int roundTrip(libusb_device_handle* handle) {
    unsigned char frame[512];
    const unsigned length = (unsigned)strlen(request) + 1;
    frame[0] = '$';
    frame[1] = length & 0xff;
    frame[2] = length >> 8;
    frame[3] = ~length & 0xff;
    frame[4] = (~length >> 8) & 0xff;
    memcpy(frame + 5, request, length - 1);
    frame[4 + length] = ';';
    if (!writeAll(handle, frame, 5) || !writeAll(handle, frame + 5, (int)length))
        return 0;

    unsigned char in[512];
    int have = 0;
    const int want = 5 + (int)strlen(reply) + 1;
    while (have < want) {
        int n = 0;
        if (libusb_bulk_transfer(handle, 0x81, in + have, 64, &n, 2000) != 0)
            return 0;
        have += n;
    }
    return have == want && memcmp(in + 5, reply, strlen(reply)) == 0 && in[want - 1] == ';';
}

/* "<bus>-<port>[.<port>...]" of the device. */
static void placeOf(libusb_device* dev, char* text, size_t size) {
    uint8_t ports[7];
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    int used = snprintf(text, size, "%d-", libusb_get_bus_number(dev));
    for (int i = 0; i < n && used > 0 && (size_t)used < size; ++i)
        used += snprintf(text + used, size - (size_t)used, i ? ".%d" : "%d", ports[i]);
}

int main(int argc, char** argv) {
    libusb_context* ctx = NULL;
    if (libusb_init(&ctx) != 0)
        return 2;
    libusb_device** list = NULL;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    if (argc == 2 && strcmp(argv[1], "--leak") == 0) {
        printf("listed %d\n", (int)n);
        fflush(stdout);
        libusb_free_device_list(list, 0);
        libusb_exit(ctx);
        return n >= 0 ? 0 : 1;
    }
    int ok = n >= 0;
    int printers = 0;
    for (ssize_t i = 0; ok && i < n; ++i) {
        struct libusb_device_descriptor desc;
        libusb_device_handle* handle = NULL;
        char serial[32] = "";
        char expected[32];
        char place[40];
        if (libusb_get_device_descriptor(list[i], &desc) != 0) {
            ok = 0;
            break;
        }
        if (desc.bDeviceClass == LIBUSB_CLASS_HUB)
            continue;
        const int port = libusb_get_port_number(list[i]);
        placeOf(list[i], place, sizeof place);
        const char* wanted = ++printers < argc ? argv[printers] : "";
        const int byPlace = strchr(wanted, '-') != NULL;
        /* Behind hubs a printer's serial carries the one-byte port the bus gave its place. */
        if (byPlace)
            strcpy(expected, "SIM");
        else
            snprintf(expected, sizeof expected, "SIM%d", port);
        ok = (byPlace ? strcmp(place, wanted) == 0 : port == atoi(wanted)) && desc.idVendor == 0x7B4E &&
             desc.idProduct == 0x0002 && libusb_open(list[i], &handle) == 0;
        if (!ok)
            break;
        ok =
            libusb_claim_interface(handle, 0) == 0 &&
            libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, (unsigned char*)serial, sizeof serial) > 0 &&
            strncmp(serial, expected, strlen(expected)) == 0 && (byPlace || strlen(serial) == strlen(expected)) &&
            roundTrip(handle);
        printf("%s serial %s: %s\n", byPlace ? place : wanted, serial, ok ? "answered" : "FAILED");
        libusb_release_interface(handle, 0);
        libusb_close(handle);
    }
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return ok && printers == argc - 1 ? 0 : 1;
}
