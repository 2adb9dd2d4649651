// Reassembly of "$" L ~L text ";" frames from pieces of any size, one record per printer.
#pragma once


#include <cstdint>
#include <memory>

class KorvoFrameReceiver {
public:
    enum State : uint8_t { Hunt = 0, Header = 1, Check = 2, Payload = 3, End = 4, Error = 5 };

    // Runs the bytes through the record; for every complete frame calls on_frame(text, length) with the
    // frame's text, zero-terminated (the terminator is not counted in length). The text is valid only
    // during the call.
    template <typename OnFrame> void feed(const uint8_t* data, unsigned length, OnFrame&& on_frame);

    State state() const { return state_; }

    // Drops a frame in progress: bytes of a printer that went away must not swallow the next one's.
    void reset() {
        payload_.reset();
        state_ = Hunt;
        header_count_ = 0;
    }

private:
    State state_ = Hunt;
    uint8_t header_count_ = 0;
    uint16_t length_ = 0;
    uint16_t complement_ = 0;
    uint16_t missing_ = 0;
    uint16_t payload_length_ = 0;
    std::unique_ptr<uint8_t[]> payload_;
};

template <typename OnFrame> void KorvoFrameReceiver::feed(const uint8_t* data, unsigned length, OnFrame&& on_frame) {
    unsigned i = 0;
    while (i < length) {
        const uint8_t byte = data[i];
        switch (state_) {
        case Hunt:
            ++i;
            if (byte == '$') {
                state_ = Header;
                header_count_ = 0;
            }
            break;
        case Header:
            ++i;
            switch (header_count_++) {
            case 0: length_ = byte; break;
            case 1: length_ = static_cast<uint16_t>(length_ | (byte << 8)); break;
            case 2: complement_ = byte; break;
            default: complement_ = static_cast<uint16_t>(complement_ | (byte << 8)); break;
            }
            if (header_count_ < 4)
                break;
            state_ = Check;
            [[fallthrough]];
        case Check:
            // L counts the ";" so it is at least 1; L = 0 would claim a 65535-byte text.
            if (static_cast<uint16_t>(length_ ^ complement_) == 0xFFFF && length_ != 0) {
                payload_length_ = static_cast<uint16_t>(length_ - 1);
                missing_ = payload_length_;
                payload_.reset(new uint8_t[payload_length_ + 1u]);
                payload_[payload_length_] = 0;
                state_ = missing_ ? Payload : End;
            } else {
                state_ = Error;
            }
            break;
        case Payload: {
            const unsigned take = length - i < missing_ ? length - i : missing_;
            uint8_t* target = payload_.get() + (payload_length_ - missing_);
            for (unsigned n = 0; n < take; ++n)
                target[n] = data[i + n];
            i += take;
            missing_ = static_cast<uint16_t>(missing_ - take);
            if (missing_ == 0)
                state_ = End;
            break;
        }
        case End:
            if (byte == ';') {
                ++i;
                std::unique_ptr<uint8_t[]> text = std::move(payload_);
                reset();
                on_frame(text.get(), static_cast<unsigned>(payload_length_));
            } else {
                state_ = Error; // the byte is examined again from the hunt state
            }
            break;
        case Error:
            reset();
            break;
        }
    }
    if (state_ == Error)
        reset();
}
