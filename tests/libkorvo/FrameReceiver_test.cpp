// Reassembly of frames from pieces: splits, several frames per piece, garbage and bad headers.
#include "transport/KorvoFrameReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Builds a frame as the receiver expects it: '$', a little-endian 16-bit length counting the text
// plus the end byte, that length's bitwise complement, the text, then ';'. For "{}" the length is
// 3 and the complement 0xFFFC, so the header is 24 03 00 FC FF.
std::vector<uint8_t> frame(const std::string& text) {
    const auto length = static_cast<uint16_t>(text.size() + 1);
    const auto complement = static_cast<uint16_t>(~length);
    // Sized once and filled in place: growing a five-byte vector by insert() trips a false -Warray-bounds
    // in GCC 12's inlined copy.
    std::vector<uint8_t> bytes(5 + text.size() + 1);
    bytes[0] = '$';
    bytes[1] = static_cast<uint8_t>(length);
    bytes[2] = static_cast<uint8_t>(length >> 8);
    bytes[3] = static_cast<uint8_t>(complement);
    bytes[4] = static_cast<uint8_t>(complement >> 8);
    std::copy(text.begin(), text.end(), bytes.begin() + 5);
    bytes.back() = ';';
    return bytes;
}

// Joins byte streams to compose test cases; the left operand is taken by value, extended and
// returned.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Feeds the stream cut at the given offsets and returns the texts delivered.
std::vector<std::string> receive(const std::vector<uint8_t>& stream, std::vector<size_t> cuts = {}) {
    KorvoFrameReceiver receiver;
    std::vector<std::string> texts;
    // The stream's end is added as a final cut so the bytes after the last given offset are fed
    // too; with no cuts the whole stream goes in one feed.
    cuts.push_back(stream.size());
    size_t at = 0;
    for (size_t cut : cuts) {
        // Each piece runs from the previous cut to this one, so the cuts must be ascending and
        // within the stream.
        receiver.feed(stream.data() + at, static_cast<unsigned>(cut - at), [&](uint8_t* text, unsigned length) {
            EXPECT_EQ(text[length], 0) << "text handed on zero-terminated";
            texts.emplace_back(reinterpret_cast<char*>(text), length);
        });
        at = cut;
    }
    return texts;
}

using Texts = std::vector<std::string>;

TEST(KorvoFrameReceiver, EmptyObjectFrameBytes) {
    EXPECT_EQ(frame("{}"), (std::vector<uint8_t>{0x24, 0x03, 0x00, 0xFC, 0xFF, 0x7B, 0x7D, 0x3B}));
    EXPECT_EQ(receive(frame("{}")), Texts{"{}"});
}

TEST(KorvoFrameReceiver, Reassembly) {
    const std::string text = R"({"transport":{"attrs":["response"],"id":7},"data":{}})";
    const auto one = frame(text);
    const auto two = frame("{\"b\":2}");
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        std::vector<size_t> cuts;
        Texts expected;
    } cases[] = {
        {"whole", one, {}, {text}},
        {"split after second header byte", one, {2}, {text}},
        {"split in the payload", one, {20}, {text}},
        {"split before the end byte", one, {one.size() - 1}, {text}},
        {"one byte per piece", one, [&] {
             std::vector<size_t> c;
             for (size_t i = 1; i < one.size(); ++i)
                 c.push_back(i);
             return c;
         }(), {text}},
        {"two frames in one piece", frame("{}") + two, {}, {"{}", "{\"b\":2}"}},
        {"garbage before the dollar", std::vector<uint8_t>{'x', 0, ';', 0xFF} + two, {}, {"{\"b\":2}"}},
        {"wrong complement dropped, next frame kept",
         std::vector<uint8_t>{'$', 3, 0, 0xFC, 0xFE, '{', '}', ';'} + two, {}, {"{\"b\":2}"}},
        {"missing end byte dropped, the byte examined again",
         std::vector<uint8_t>{'$', 3, 0, 0xFC, 0xFF, '{', '}'} + two, {}, {"{\"b\":2}"}},
        {"zero length never claims a huge text", std::vector<uint8_t>{'$', 0, 0, 0xFF, 0xFF} + two, {}, {"{\"b\":2}"}},
        {"empty text", std::vector<uint8_t>{'$', 1, 0, 0xFE, 0xFF, ';'}, {}, {""}},
    };
    // Each case gets a fresh receiver from receive(), so no partial frame carries over from one
    // case to the next.
    for (const auto& c : cases)
        EXPECT_EQ(receive(c.stream, c.cuts), c.expected) << c.name;
}

TEST(KorvoFrameReceiver, FrameCutOffIsCompletedByLaterBytes) {
    // The record is not reset between pieces: a frame cut short is finished (or rejected) by what follows.
    auto one = frame("{\"a\":1}");
    // Five header bytes plus one payload byte; the rest of this frame is never sent.
    std::vector<uint8_t> head(one.begin(), one.begin() + 6);
    // The header claims 8 bytes (7 of text plus ';'), so after the one payload byte the six bytes
    // "$ 03 00 FC FF {" of the next frame complete the text and its '}' lands where ';' is due; no
    // '$' follows to start another frame.
    EXPECT_EQ(receive(head + frame("{}"), {6}), Texts{}) << "the cut-off frame takes the next bytes as its payload and is then rejected";
}

} // namespace
