// Tests of the traffic trace: one line per transfer, IN pieces traced when delivered to the host.
#include "BusTest.h"
#include "InReader.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Reads the file line by line without the newlines; a file that cannot be opened gives an empty
// vector.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST_F(BusTest, TraceHasOneLinePerTransfer) {
    // The process id keeps the path apart from other runs, and the removal drops lines a previous
    // run may have left, since they would upset the count of lines below.
    const std::string path = ::testing::TempDir() + "korvosim-trace-" + std::to_string(getpid()) + ".txt";
    std::remove(path.c_str());
    bus.setTraceFile(path);
    bus.plug(3);
    libusb_device_handle* handle = openPort(3);
    {
        InReader reader(ctx, handle, 0x81);
        ASSERT_EQ(reader.submit(), LIBUSB_SUCCESS);

        // One framed write; its bytes appear again, in hex, in the first expected line below.
        unsigned char frame[] = {0x24, 0x03, 0x00, 0xfc, 0xff, 0x7b, 0x7d, 0x3b};
        int n = 0;
        ASSERT_EQ(libusb_bulk_transfer(handle, 0x02, frame, sizeof frame, &n, 1000), LIBUSB_SUCCESS);
        // A zero-length write is still a transfer and gets a line of its own, " 3 OUT 0x04", with
        // no bytes after the endpoint.
        ASSERT_EQ(libusb_bulk_transfer(handle, 0x04, nullptr, 0, &n, 1000), LIBUSB_SUCCESS);
        // The queued result makes only the next write on 0x02 fail; the expected lines hold a
        // single 0x02 line, so the failed write must leave none.
        bus.queueWriteResults(3, 0x02, {LIBUSB_ERROR_TIMEOUT});
        EXPECT_EQ(libusb_bulk_transfer(handle, 0x02, frame, sizeof frame, &n, 1000), LIBUSB_ERROR_TIMEOUT);

        // The expected lines show these four bytes delivered as a one-byte piece and then the
        // other three, and each delivered piece gets its own line.
        bus.pushIn(3, 0x81, {0x0a, 0xb0, 0xff, 0x00}, {1});
        // Only the two successful OUT transfers are in the file at this point.
        EXPECT_EQ(readLines(path).size(), 2u) << "IN bytes are traced on delivery, not when queued";
        ASSERT_TRUE(reader.waitFor(2));
    }
    // An empty path stops tracing; the one-byte write that follows must add no line.
    bus.setTraceFile("");
    int n = 0;
    unsigned char after = 1;
    ASSERT_EQ(libusb_bulk_transfer(handle, 0x02, &after, 1, &n, 1000), LIBUSB_SUCCESS);
    libusb_close(handle);

    const std::vector<std::string> lines = readLines(path);
    const std::vector<std::string> rest = {
        " 3 OUT 0x02 240300fcff7b7d3b",
        " 3 OUT 0x04",
        " 3 IN 0x81 0a",
        " 3 IN 0x81 b0ff00",
    };
    ASSERT_EQ(lines.size(), rest.size()) << "failed writes and writes after tracing stopped leave no line";
    double previous = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Each line starts with seconds and exactly six decimals, so the space sits seven
        // characters after the dot: "12.345678 3 OUT ..." has the dot at 2 and the space at 9.
        const size_t dot = line.find('.');
        const size_t space = line.find(' ');
        ASSERT_TRUE(dot != std::string::npos && dot > 0 && space == dot + 7) << line;
        EXPECT_EQ(line.find_first_not_of("0123456789."), space) << line;
        EXPECT_EQ(line.substr(space), rest[i]);
        const double seconds = std::stod(line.substr(0, space));
        // Times never go back from one line to the next.
        EXPECT_GE(seconds, previous);
        previous = seconds;
    }
    std::remove(path.c_str());
}
