// The stand-in printer's networks as KORVO_SIM_WIFI gives them: what each entry means, and malformed
// entries left out with a word while their neighbours stand.
#include "printer/NetworkList.h"

#include <gtest/gtest.h>

namespace {

using korvosim::NetworkList;

TEST(NetworkList, ReadsNameKeyEncryptionAndStrength) {
    std::vector<std::string> problems;
    // Entries are ssid:key, optionally followed by :encryption and :strength, split on ';', and a
    // trailing ';' adds no entry. With no encryption field, a non-empty key gives 2 and an empty
    // key gives 0. With no strength, 70 is used, as HomeNet and Cafe show.
    const auto networks = NetworkList::parse("HomeNet:secret123;Cafe:;OldWep:12345:1:40;Guest::0:5;", &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(networks.size(), 4u);
    const struct {
        const char* ssid;
        const char* key;
        int32_t encryption;
        uint8_t strength;
    } expected[] = {
        {"HomeNet", "secret123", 2, 70}, {"Cafe", "", 0, 70}, {"OldWep", "12345", 1, 40}, {"Guest", "", 0, 5}};
    for (size_t i = 0; i < networks.size(); ++i) {
        EXPECT_EQ(networks[i].ssid, expected[i].ssid);
        EXPECT_EQ(networks[i].key, expected[i].key);
        EXPECT_EQ(networks[i].encryption, expected[i].encryption) << networks[i].ssid;
        EXPECT_EQ(networks[i].strength, expected[i].strength) << networks[i].ssid;
    }
    // A null problems pointer is accepted here.
    EXPECT_TRUE(NetworkList::parse("", nullptr).empty()); // set but empty: nothing in range
}

TEST(NetworkList, LeavesOutMalformedEntriesOnly) {
    // Each entry is refused for one reason: no key field, an empty name, a 33-byte name, a 65-byte
    // key, encryption 6 or not a number, strength 101 or -1, or a fifth field.
    const std::string bad[] = {
        "NoKey",
        ":secret123",
        std::string(33, 'n') + ":secret123",
        "Long:" + std::string(65, 'k'),
        "Kind:secret123:6",
        "Kind:secret123:x",
        "Loud:secret123:2:101",
        "Loud:secret123:2:-1",
        "Many:secret123:2:50:extra",
    };
    for (const std::string& entry : bad) {
        std::vector<std::string> problems;
        // Good entries on both sides show that a bad entry is dropped alone. Its single problem
        // must quote the entry's text.
        const auto networks = NetworkList::parse("Before:k1;" + entry + ";After:k2", &problems);
        ASSERT_EQ(networks.size(), 2u) << entry;
        EXPECT_EQ(networks[0].ssid, "Before");
        EXPECT_EQ(networks[1].ssid, "After");
        ASSERT_EQ(problems.size(), 1u) << entry;
        EXPECT_NE(problems[0].find(entry), std::string::npos) << problems[0];
    }
}

} // namespace
