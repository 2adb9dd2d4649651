// A program written only against korvo/korvo.h, the way the library's documentation shows it, produces
// the documented bytes on the wire: checked in the simulated bus's trace file.
#include "SimSupport.h"

#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <sstream>

using namespace korvotest;

namespace {

// Nothing but the public classes: derive from KorvoClient, override the call-backs, keep one instance.
class PlainApplication : public KorvoClient {
public:
    void device_connected(uint8_t port) override {
        std::lock_guard<std::mutex> lock(mutex);
        ports.push_back(port);
    }
    std::mutex mutex;
    std::vector<uint8_t> ports;
};

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string frame(const std::string& text) {
    const auto length = static_cast<uint16_t>(text.size() + 1);
    const auto complement = static_cast<uint16_t>(~length);
    return std::string{'$', static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                       static_cast<char>(complement & 0xFF), static_cast<char>(complement >> 8)} +
           text + ";";
}

class WireTraceTest : public SimTest {};

TEST_F(WireTraceTest, CommandsAndJobMessagesAreTheDocumentedBytes) {
#if defined(__SANITIZE_THREAD__)
    // Derived the plain way, the class joins the link from KorvoClient's constructor, so the link reads its
    // virtual table while PlainApplication's constructor still writes it: the race NoticesDeferred exists
    // to avoid. The bytes on the wire are checked in the other builds.
    GTEST_SKIP() << "plain derivation is not race-free during construction";
#endif
    char path[] = "/tmp/korvo-trace-XXXXXX";
    ::close(mkstemp(path));
    bus().setTraceFile(path);
    int32_t versionId = 0;
    {
        PlainApplication application;
        // Plugged only now: a printer already attached could be announced while the derived part is still
        // being built, and that notice would reach the base class's empty call-back.
        korvosim::StandInPrinter::plugInto(3);
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> lock(application.mutex);
            return !application.ports.empty();
        }));
        // Ids are process-wide, and a message the printer pushes in between takes one too, so only a lower
        // bound is known here; the exact id is read back from the wire below.
        versionId = KorvoMessage::next_id();
        std::shared_ptr<char> version = application.bio_get_version(3);
        ASSERT_TRUE(version);
        EXPECT_STREQ(version.get(), "1.4.0");
        application.RequestStatus(3);
    }
    bus().setTraceFile("");

    std::ifstream trace(path);
    std::vector<std::string> out02, out04;
    for (std::string line; std::getline(trace, line);) {
        std::istringstream fields(line);
        std::string seconds, port, direction, endpoint, bytes;
        fields >> seconds >> port >> direction >> endpoint >> bytes;
        EXPECT_EQ(port, "3") << line;
        if (direction == "OUT" && endpoint == "0x02")
            out02.push_back(bytes);
        if (direction == "OUT" && endpoint == "0x04")
            out04.push_back(bytes);
    }
    std::remove(path);

    ASSERT_EQ(out02.size(), 2u) << "one frame, written as header then text";
    const std::string idKey = hex(R"("id":)");
    const auto idAt = out02[1].find(idKey);
    ASSERT_NE(idAt, std::string::npos) << out02[1];
    std::string idDigits;
    for (auto at = idAt + idKey.size(); at + 1 < out02[1].size() && out02[1][at] == '3'; at += 2)
        idDigits += out02[1][at + 1];
    ASSERT_FALSE(idDigits.empty()) << out02[1];
    EXPECT_GT(std::stol(idDigits), static_cast<long>(versionId));
    versionId = static_cast<int32_t>(std::stol(idDigits));
    const std::string request = R"({"transport":{"attrs":["request","twoway"],"id":)" + std::to_string(versionId) +
                                R"(},"data":{"command":{"idx":0,"name":"bio_get_version"}}})";
    const std::string framed = frame(request);
    EXPECT_EQ(out02[0], hex(framed.substr(0, 5)));
    EXPECT_EQ(out02[1], hex(framed.substr(5)));
    ASSERT_EQ(out04.size(), 1u);
    EXPECT_EQ(out04[0], hex(R"({"metadata":{"version":1,"type":"status"}})"));
}

} // namespace
