// korvo wifi: the printer's Wi-Fi client state, its scan, and joining a network with the right key, a
// wrong one, and a key given on standard input (disconnecting is in the console test, on one printer).
#include "CliFixture.h"
#include "JsonDocument.h"

#include <algorithm>
#include <regex>

namespace {

// Runs korvo in the environment simEnvironment("1") sets up and checks its wifi commands: status
// on no network, the scan as text and as JSON, and connect with keys given as an argument or on
// standard input. Each run goes through the fixture's korvo helper, which gives back the exit
// code, standard output and standard error, and JSON output is read with JsonDocument. A failed
// connect must exit with 9 and still print a valid JSON document, with the reason both there and
// on standard error.
class Wifi : public CliFixture {};

TEST_F(Wifi, StatusOfAPrinterThatHasNotJoinedANetwork) {
    const auto result = korvo({"wifi", "status", "--json"}, simEnvironment("1"));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const JsonDocument doc(result.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    // The default given to flag is the opposite of the expected value, so a missing "connected"
    // field fails the check instead of passing.
    EXPECT_FALSE(doc.flag({"connected"}, true));
    EXPECT_TRUE(doc.isNull({"ssid"}));
    // regex_match must cover the whole string: six lowercase hex pairs joined by colons, so
    // uppercase or extra text fails.
    EXPECT_TRUE(std::regex_match(doc.text({"mac"}), std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}"))) << result.out;
}

TEST_F(Wifi, ScanListsWhatThePrinterSees) {
    const auto text = korvo({"wifi", "scan"}, simEnvironment("1"));
    ASSERT_EQ(text.exitCode, 0) << describe(text);
    // Exactly three lines; the strength is right-aligned under the six-letter SIGNAL heading, as "
    // 70%".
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

// One connect run: input goes to korvo's standard input, exitCode is 0 or 9, and why is the
// failure text expected on standard error and in result_text, empty on success.
struct ConnectCase {
    const char* name;
    std::string ssid;
    std::string key;
    std::string input; // standard input
    int exitCode;
    std::string why; // the failure in words
};

// Lets GoogleTest show a failing case by its name alone.
void PrintTo(const ConnectCase& c, std::ostream* out) {
    *out << c.name;
}

class ConnectCases : public Wifi, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectCases, JoinsOnlyWithTheRightKey) {
    const ConnectCase& c = GetParam();
    // A key of "-" makes korvo take the key from input, as in the two FromInput cases.
    const auto result = korvo({"wifi", "connect", c.ssid, c.key, "--json"}, simEnvironment("1"), c.input);
    ASSERT_EQ(result.exitCode, c.exitCode) << describe(result);
    const JsonDocument doc(result.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    EXPECT_EQ(doc.text({"ssid"}), c.ssid);
    // Same default rule: for WrongKey (exit 9) the default is true and the expected value false,
    // so an absent field fails.
    EXPECT_EQ(doc.flag({"connected"}, c.exitCode != 0), c.exitCode == 0);
    if (c.exitCode != 0) {
        // The whole error line is required, e.g. could not connect to "Home": wrong key, ending in
        // a newline.
        EXPECT_NE(result.err.find("could not connect to \"" + c.ssid + "\": " + c.why + "\n"), std::string::npos)
            << describe(result);
        EXPECT_EQ(doc.text({"result_text"}), c.why);
    }
}

// The name generator makes each case's name the test suffix, e.g.
// Cases/ConnectCases.JoinsOnlyWithTheRightKey/WrongKey.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectCases,
                         ::testing::Values(ConnectCase{"RightKey", "Home", "secret123", "", 0, ""},
                                           ConnectCase{"WrongKey", "Home", "secret124", "", 9, "wrong key"},
                                           ConnectCase{"UnknownNetwork", "Office", "secret123", "", 9,
                                                       "no such network in range"},
                                           ConnectCase{"KeyFromInput", "Home", "-", "secret123\n", 0, ""},
                                           ConnectCase{"WrongKeyFromInput", "Home", "-", "nope\n", 9, "wrong key"}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef KORVO_NM_STANDIN
// The demo's printer, told by the host's stand-in NetworkManager what is in range, joins the host's
// networks with the keys the README gives; a network the host sees only on 5 GHz stays out of reach.
TEST_F(Wifi, JoinsTheHostsNetworksWithTheDemoKeys) {
    const auto listed = KorvoProcess::run({KORVO_NM_STANDIN, "--printer-networks"}, {});
    ASSERT_EQ(listed.exitCode, 0) << describe(listed);
    ASSERT_EQ(listed.outLines().size(), 1u) << listed.out;
    auto environment = simEnvironment("1");
    environment["KORVO_SIM_WIFI"] = listed.outLines().front();

    const auto scan = korvo({"wifi", "scan", "--json"}, environment);
    ASSERT_EQ(scan.exitCode, 0) << describe(scan);
    std::vector<std::string> seen;
    for (const auto& network : JsonDocument(scan.out).array({"networks"}))
        seen.push_back(network.text({"ssid"}));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "HomeNet"), 1) << scan.out; // once, though two radios see it

    const struct {
        std::string ssid;
        std::string key;
        int exitCode;
    } cases[] = {
        {"HomeNet", "secret123", 0}, {"Upstairs", "secret123", 0}, {"OldWep", "12345", 0},
        {"Cafe", "anything", 0},     {"HomeNet", "secret124", 9},  {"Office5G", "secret123", 9},
    };
    // EXPECT rather than ASSERT lets every case run; since they share one test name, each failure
    // prints its ssid and key.
    for (const auto& c : cases) {
        const auto result = korvo({"wifi", "connect", c.ssid, c.key, "--json"}, environment);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.ssid << " " << c.key << "\n" << describe(result);
        EXPECT_EQ(JsonDocument(result.out).flag({"connected"}, c.exitCode != 0), c.exitCode == 0) << result.out;
    }
}
#endif

} // namespace
