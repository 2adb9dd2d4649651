// The incremental multipart reader: the same parts whichever way the body is cut into pieces, the
// Content-Type forms clients send, and malformed bodies refused with a reason.
#include "HostMultipart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Records every part the reader reports. The open flag checks that begin, data and end come
// strictly in that order, so data outside a part or a second begin before an end fails the test.
struct Collected : HostMultipartSink {
    struct Part {
        HostFormPart head;
        std::string data;
    };
    // One entry per part_begin, in body order. Each data piece is appended to the last entry, so a
    // part split over many feed calls ends up as one string.
    std::vector<Part> parts;
    bool open = false;

    bool part_begin(const HostFormPart &p) override
    {
        EXPECT_FALSE(open);
        open = true;
        // Each callback answers true, so none of these tests has the sink turn a part down.
        parts.push_back({p, {}});
        return true;
    }
    bool part_data(const char *d, size_t n) override
    {
        EXPECT_TRUE(open);
        parts.back().data.append(d, n);
        return true;
    }
    bool part_end() override
    {
        EXPECT_TRUE(open);
        open = false;
        return true;
    }
};

// Looks like a delimiter's start on purpose: the reader must not cut the file there.
const std::string file_data = "G28\r\n--XB\r\n-\r\n--X\r\nG1 --Xb X10\r\n\r\n--";

std::string body()
{
    // The preamble before the first delimiter and the epilogue after the closing one must both be
    // dropped. The second delimiter carries a space and a tab before its CRLF, and the file name
    // holds backslash-escaped quotes that must come out unescaped.
    return "preamble\r\n--Xb\r\n"
           "Content-Disposition: form-data; name=\"print\"\r\n\r\ntrue\r\n"
           "--Xb \t\r\n"  // transport padding
           "Content-Disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".gcode\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n"
           + file_data + "\r\n--Xb--\r\nepilogue";
}

void expect_parts(const Collected &c)
{
    // ASSERT rather than EXPECT, so a wrong part count stops the check before parts[1] is indexed.
    ASSERT_EQ(c.parts.size(), 2u);
    EXPECT_EQ(c.parts[0].head.name, "print");
    EXPECT_FALSE(c.parts[0].head.has_filename);
    EXPECT_EQ(c.parts[0].data, "true");
    EXPECT_EQ(c.parts[1].head.name, "file");
    EXPECT_EQ(c.parts[1].head.filename, "a \"b\".gcode");
    EXPECT_EQ(c.parts[1].head.content_type, "application/octet-stream");
    // Compared byte for byte: the near-delimiters inside file_data must come through as data, and
    // the CRLF that opens the next delimiter must not.
    EXPECT_EQ(c.parts[1].data, file_data);
}
} // namespace

TEST(HostMultipartTest, SamePartsWhereverTheBodyIsCut)
{
    const std::string b = body();
    {
        Collected c;
        HostMultipart reader("Xb", c);
        ASSERT_TRUE(reader.feed(b.data(), b.size())) << reader.error();
        EXPECT_TRUE(reader.complete());
        expect_parts(c);
    }
    // Small piece sizes cut the body inside delimiters, headers and CRLF pairs, so each point
    // where the reader has to carry state from one feed call to the next is crossed.
    for (size_t piece : {1u, 2u, 3u, 7u, 16u}) {
        SCOPED_TRACE(piece);
        Collected c;
        HostMultipart reader("Xb", c);
        // The last piece takes whatever is left. For a body of 20 bytes and piece 7 the feeds
        // would be 7, 7 and 6 bytes.
        for (size_t i = 0; i < b.size(); i += piece)
            ASSERT_TRUE(reader.feed(b.data() + i, std::min(piece, b.size() - i))) << reader.error();
        EXPECT_TRUE(reader.complete());
        expect_parts(c);
    }
}

TEST(HostMultipartTest, BodyWithoutClosingDelimiterIsNotComplete)
{
    std::string b = body();
    // Cuts the body just before the closing delimiter, so all parts are fed but "--Xb--" never
    // arrives. feed still succeeds, and only complete() tells that the body is unfinished.
    b = b.substr(0, b.find("\r\n--Xb--"));
    Collected c;
    HostMultipart reader("Xb", c);
    EXPECT_TRUE(reader.feed(b.data(), b.size()));
    EXPECT_FALSE(reader.complete());
}

TEST(HostMultipartTest, MalformedBodiesAreRefusedWithAReason)
{
    const struct {
        const char *what;
        std::string body;
    } cases[] = {
        {"no disposition", "--Xb\r\nContent-Type: text/plain\r\n\r\nx\r\n--Xb--"},
        {"not form-data", "--Xb\r\nContent-Disposition: attachment; name=\"f\"\r\n\r\nx\r\n--Xb--"},
        {"no field name", "--Xb\r\nContent-Disposition: form-data; filename=\"a.gcode\"\r\n\r\nx\r\n--Xb--"},
        {"unclosed quote", "--Xb\r\nContent-Disposition: form-data; name=\"f\r\n\r\nx\r\n--Xb--"},
        {"header without colon", "--Xb\r\nContent-Disposition form-data\r\n\r\nx\r\n--Xb--"},
        {"text after boundary", "--Xbjunk\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n--Xb--"},
        {"endless headers", "--Xb\r\nX: " + std::string(10000, 'a')},
    };
    // Each case must fail in feed, leave an error text and not count as complete. In the last case
    // a 10000-byte header never reaches the blank line that ends the headers.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Collected sink;
        HostMultipart reader("Xb", sink);
        EXPECT_FALSE(reader.feed(c.body.data(), c.body.size()));
        EXPECT_FALSE(reader.error().empty());
        EXPECT_FALSE(reader.complete());
    }
}

TEST(HostMultipartTest, BoundaryFromContentType)
{
    const struct {
        const char *content_type;
        const char *boundary;  // nullptr: refused
    } cases[] = {
        {"multipart/form-data; boundary=------------------------d74496d66958873e", "------------------------d74496d66958873e"},
        {"multipart/form-data; boundary=\"boundary_.oOo._MjQ1NTU=MzQ3Mg==Nzg2MTQ1\"", "boundary_.oOo._MjQ1NTU=MzQ3Mg==Nzg2MTQ1"},
        {"Multipart/Form-Data;charset=utf-8;  boundary=abc", "abc"},
        {"multipart/mixed; boundary=abc", nullptr},
        {"application/json", nullptr},
        {"multipart/form-data", nullptr},
        {"multipart/form-data; boundary=", nullptr},
        {"multipart/form-data; boundary=\"a\r\nb\"", nullptr},
        {"multipart/form-data; boundary=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", nullptr},
    };
    // boundary_of gets the whole Content-Type value. The cases expect a quoted boundary to be
    // unwrapped, the media type and parameter name to match in any case, parameters before it to
    // be skipped, and a wrong type, a missing, empty or CRLF-bearing boundary, or an overlong one
    // to give no value.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content_type);
        auto b = HostMultipart::boundary_of(c.content_type);
        if (c.boundary) {
            ASSERT_TRUE(b.has_value());
            EXPECT_EQ(*b, c.boundary);
        } else {
            EXPECT_FALSE(b.has_value());
        }
    }
}
