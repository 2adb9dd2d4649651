// korvo wifi: the printer's Wi-Fi client state, and joining a network with the right key, a wrong one,
// and a key given on standard input.
#include "CliFixture.h"
#include "JsonDocument.h"

#include <regex>

namespace {

class Wifi : public CliFixture {};

TEST_F(Wifi, StatusOfAPrinterThatHasNotJoinedANetwork) {
    const auto result = korvo({"wifi", "status", "--json"}, simEnvironment("1"));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const JsonDocument doc(result.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    EXPECT_FALSE(doc.flag({"connected"}, true));
    EXPECT_TRUE(doc.isNull({"ssid"}));
    EXPECT_TRUE(std::regex_match(doc.text({"mac"}), std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}"))) << result.out;
}

struct ConnectCase {
    const char* name;
    std::string ssid;
    std::string key;
    std::string input; // standard input
    int exitCode;
};

void PrintTo(const ConnectCase& c, std::ostream* out) {
    *out << c.name;
}

class ConnectCases : public Wifi, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectCases, JoinsOnlyWithTheRightKey) {
    const ConnectCase& c = GetParam();
    const auto result = korvo({"wifi", "connect", c.ssid, c.key, "--json"}, simEnvironment("1"), c.input);
    ASSERT_EQ(result.exitCode, c.exitCode) << describe(result);
    const JsonDocument doc(result.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    EXPECT_EQ(doc.text({"ssid"}), c.ssid);
    EXPECT_EQ(doc.flag({"connected"}, c.exitCode != 0), c.exitCode == 0);
    if (c.exitCode != 0) {
        EXPECT_NE(result.err.find("could not connect to \"" + c.ssid + "\""), std::string::npos) << describe(result);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectCases,
                         ::testing::Values(ConnectCase{"RightKey", "Home", "secret123", "", 0},
                                           ConnectCase{"WrongKey", "Home", "secret124", "", 9},
                                           ConnectCase{"UnknownNetwork", "Office", "secret123", "", 9},
                                           ConnectCase{"KeyFromInput", "Home", "-", "secret123\n", 0},
                                           ConnectCase{"WrongKeyFromInput", "Home", "-", "nope\n", 9}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
