// Replies and parameter frames of the command families, assembled in and
// received into the scratch buffer Array.
//
// A reply is built value by value; a block whose count is negative or
// larger than the array it is read from spoils the reply, and a spoiled
// reply (or one that does not fit in a frame) is not sent at all, so that
// the host never receives a reply of the wrong length.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace host_reply {

class Reply {
public:
    Reply& i32(std::int32_t v) {
        if (room(4)) put_int(Array + size_, v), size_ += 4;
        return *this;
    }
    Reply& f32(float v) {
        if (room(4)) put_float(Array + size_, v), size_ += 4;
        return *this;
    }
    Reply& byte(std::uint8_t v) {
        if (room(1)) Array[size_++] = v;
        return *this;
    }
    // count values of an array of capacity elements.
    Reply& floats(const float* values, int count, int capacity) {
        if (count < 0 || count > capacity) bad_ = true;
        for (int i = 0; !bad_ && i < count; ++i) f32(values[i]);
        return *this;
    }
    Reply& ints(const int* values, int count, int capacity) {
        if (count < 0 || count > capacity) bad_ = true;
        for (int i = 0; !bad_ && i < count; ++i) i32(values[i]);
        return *this;
    }
    bool good() const { return !bad_ && size_ <= kMaxSentPayload; }
    int size() const { return size_; }
    // Sends the reply as one binary frame: true once the host took it.
    bool send() const { return good() && send_to_external_PC(Array, size_, 0) != 0; }

private:
    bool room(int n) {
        if (size_ + n > kArraySize) bad_ = true;
        return !bad_;
    }
    int size_ = 0;
    bool bad_ = false;
};

inline bool send_int(std::int32_t v) { return Reply().i32(v).send(); }
inline bool send_float(float v) { return Reply().f32(v).send(); }

// Receives one parameter frame into Array; false when the frame fails or
// holds fewer than min_length bytes. *length gets its size.
inline bool receive_frame(int min_length, int* length = nullptr) {
    int n = 0, type = 0;
    if (!read_from_external_PC(Array, &n, &type, kArraySize)) return false;
    if (length) *length = n;
    return n >= min_length;
}

// Receives one parameter frame into Array and takes its first int; false
// when the frame fails or is too short for one.
inline bool receive_int(int& value) {
    if (!receive_frame(4)) return false;
    value = array_int(Array);
    return true;
}

// Reads values off a received frame, in order.
class Fields {
public:
    explicit Fields(int length) : length_(length) {}
    bool has(int bytes) const { return at_ + bytes <= length_; }
    std::int32_t i32() {
        const std::int32_t v = array_int(Array + at_);
        at_ += 4;
        return v;
    }
    float f32() {
        const float v = array_float(Array + at_);
        at_ += 4;
        return v;
    }
    int at() const { return at_; }

private:
    int length_;
    int at_ = 0;
};

}  // namespace host_reply
