// korvo wifi: the printer's Wi-Fi client state, its scan, and joining a network with the right key, a
// wrong one, and a key given on standard input (disconnecting is in the console test, on one printer).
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

TEST_F(Wifi, ScanListsWhatThePrinterSees) {
    const auto text = korvo({"wifi", "scan"}, simEnvironment("1"));
    ASSERT_EQ(text.exitCode, 0) << describe(text);
    EXPECT_EQ(text.outLines(), (std::vector<std::string>{"Scanning for networks...", "SIGNAL  SECURITY  SSID",
                                                         "   70%  WPA-PSK   Home"}));
    const auto json = korvo({"wifi", "scan", "--json"}, simEnvironment("1"));
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    const auto networks = JsonDocument(json.out).array({"networks"});
    ASSERT_EQ(networks.size(), 1u) << json.out;
    EXPECT_EQ(networks[0].text({"ssid"}), "Home");
    EXPECT_EQ(networks[0].integer({"strength"}), 70);
    EXPECT_EQ(networks[0].text({"security"}), "WPA-PSK");
}

struct ConnectCase {
    const char* name;
    std::string ssid;
    std::string key;
    std::string input; // standard input
    int exitCode;
    std::string why; // the failure in words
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
        EXPECT_NE(result.err.find("could not connect to \"" + c.ssid + "\": " + c.why + "\n"), std::string::npos)
            << describe(result);
        EXPECT_EQ(doc.text({"result_text"}), c.why);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectCases,
                         ::testing::Values(ConnectCase{"RightKey", "Home", "secret123", "", 0, ""},
                                           ConnectCase{"WrongKey", "Home", "secret124", "", 9, "wrong key"},
                                           ConnectCase{"UnknownNetwork", "Office", "secret123", "", 9,
                                                       "no such network in range"},
                                           ConnectCase{"KeyFromInput", "Home", "-", "secret123\n", 0, ""},
                                           ConnectCase{"WrongKeyFromInput", "Home", "-", "nope\n", 9, "wrong key"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
