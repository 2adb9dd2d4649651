// Splits what the host writes on the job channel into control messages and uploaded job files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvosim {

// The channel carries bare JSON objects, found by counting braces (as the host's own reader does), and
// after a "file_push" header exactly its "size" bytes of raw job data, however the host cut its writes.
// The data is checked against the header's Adler-32, which the host starts from 0 instead of 1. Not
// thread-safe.
class JobChannelReader {
public:
    // An object that never closes is dropped past this size, so garbage cannot grow the buffer forever.
    static constexpr size_t kMaxObject = 64 * 1024;

    struct Item {
        enum class Kind {
            Message,        // a control object: `type` is its "metadata"/"type" ("" when it has none)
            UploadStarted,  // a "file_push" header: `size`, `adler32`, `jobId`
            UploadFinished, // the announced bytes are in: `data`, `computed` (Adler-32 from 0)
        };
        Kind kind = Kind::Message;
        std::string type;
        std::string text;
        uint32_t size = 0;
        uint32_t adler32 = 0;
        std::string jobId;
        std::string data;
        uint32_t computed = 0;
    };

    std::vector<Item> feed(const uint8_t* data, size_t length);
    bool receiving() const { return receiving_; }
    // Data bytes of the upload in progress (or of the last one) received so far.
    uint64_t received() const { return data_.size(); }
    // Gives up an upload whose sender went quiet; the next bytes are read as objects again.
    void abandon();
    void clear();

private:
    void takeObject(std::vector<Item>& items);
    void takeData(const uint8_t*& data, size_t& length, std::vector<Item>& items);

    bool receiving_ = false;
    uint32_t expected_ = 0;
    uint32_t running_ = 0;
    std::string data_;
    std::string object_;
    int depth_ = 0;
};

} // namespace korvosim
