// Job-channel parsing for the stand-in printer.
#include "printer/JobChannelReader.h"
#include "printer/JsonTree.h"

#include <yajl/yajl_tree.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

namespace korvosim {

namespace {

using json::Tree;

using json::member;

// Accepts only a yajl integer from 0 to 0xFFFFFFFF: a double such as 10.0, a negative number,
// 4294967296 or a missing member returns false and leaves `out` as it was.
bool unsigned32(yajl_val v, uint32_t& out) {
    if (!YAJL_IS_INTEGER(v) || YAJL_GET_INTEGER(v) < 0 || YAJL_GET_INTEGER(v) > 0xFFFFFFFFLL)
        return false;
    out = static_cast<uint32_t>(YAJL_GET_INTEGER(v));
    return true;
}

} // namespace

// Consumes the whole buffer and returns the items in arrival order. One call may return several
// messages, an upload's start and its finish, and then further objects that follow the data.
std::vector<JobChannelReader::Item> JobChannelReader::feed(const uint8_t* data, size_t length) {
    std::vector<Item> items;
    while (length > 0) {
        if (receiving_) {
            takeData(data, length, items);
            // takeData advances `data` and `length` through their references and clears
            // `receiving_` once the announced bytes are in, so the loop goes on with whatever
            // follows the upload.
            continue;
        }
        const char c = static_cast<char>(*data++);
        --length;
        if (depth_ == 0 && c != '{')
            continue; // between objects: line ends, padding, a stray "}"
        object_.push_back(c);
        if (c == '{') {
            ++depth_;
        } else if (c == '}' && --depth_ == 0) {
            takeObject(items);
        } else if (object_.size() > kMaxObject) {
            object_.clear();
            depth_ = 0;
        }
    }
    return items;
}

// Swapping leaves `object_` empty for the next object. Text that is not JSON gives a null tree,
// `member` then yields null, and the item is a Message with an empty type and the raw text.
void JobChannelReader::takeObject(std::vector<Item>& items) {
    std::string text;
    text.swap(object_);
    Tree tree(yajl_tree_parse(text.c_str(), nullptr, 0), yajl_tree_free);
    yajl_val type = member(member(tree.get(), "metadata"), "type");
    Item item;
    item.type = YAJL_IS_STRING(type) ? YAJL_GET_STRING(type) : "";
    if (item.type == "file_push") {
        yajl_val push = member(tree.get(), "file_push");
        uint32_t size = 0;
        uint32_t adler = 0;
        // A header without a usable size cannot say where the data ends: it is taken as a plain message.
        if (unsigned32(member(push, "size"), size)) {
            // A missing or unusable "adler32" leaves 0 as the announced checksum.
            unsigned32(member(push, "adler32"), adler);
            yajl_val jobId = member(push, "job_id");
            item.kind = Item::Kind::UploadStarted;
            item.size = size;
            item.adler32 = adler;
            item.jobId = YAJL_IS_STRING(jobId) ? YAJL_GET_STRING(jobId) : "";
            item.text = std::move(text);
            items.push_back(std::move(item));
            // Switches to data mode with a fresh Adler-32 starting from 0 and an empty buffer, so
            // nothing from an earlier upload is carried over.
            receiving_ = true;
            expected_ = size;
            running_ = 0;
            data_.clear();
            // With no bytes to wait for, the upload finishes at once: UploadStarted and an
            // UploadFinished with empty data and computed 0 land in the same batch.
            if (size == 0) {
                const uint8_t* none = nullptr;
                size_t zero = 0;
                takeData(none, zero, items);
            }
            return;
        }
    }
    item.text = std::move(text);
    items.push_back(std::move(item));
}

void JobChannelReader::takeData(const uint8_t*& data, size_t& length, std::vector<Item>& items) {
    // Never takes more than the upload still lacks, so trailing bytes stay in `data` for feed to
    // parse as objects. Example: expected 10, 4 held, 20 offered gives n = 6 and leaves 14.
    const size_t n = std::min<size_t>(length, expected_ - data_.size());
    if (n > 0) {
        // Started from 0 and never fed an empty piece: adler32() would answer 1 for no data at all.
        running_ = static_cast<uint32_t>(adler32(running_, data, static_cast<uInt>(n)));
        data_.append(reinterpret_cast<const char*>(data), n);
        data += n;
        length -= n;
    }
    // A partial upload waits for later feed calls.
    if (data_.size() < expected_)
        return;
    Item done;
    done.kind = Item::Kind::UploadFinished;
    done.size = expected_;
    done.computed = running_;
    // `data_` is kept, so received() still reports the finished upload's size until the next
    // header or clear().
    done.data = data_;
    items.push_back(std::move(done));
    receiving_ = false;
}

// Keeps `data_` and `expected_`, so received() still shows how far the dropped upload got.
void JobChannelReader::abandon() {
    receiving_ = false;
}

// Drops both a partial object and a partial upload, returning the reader to its initial state.
void JobChannelReader::clear() {
    receiving_ = false;
    expected_ = 0;
    running_ = 0;
    data_.clear();
    object_.clear();
    depth_ = 0;
}

} // namespace korvosim
