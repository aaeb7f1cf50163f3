// The bytes a reply of the instrument is expected to hold, written value by
// value in the tests as the host would decode them.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace rmx_test {

struct ReplyBytes {
    std::vector<std::uint8_t> b;
    ReplyBytes& i(std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
        return *this;
    }
    ReplyBytes& f(float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        return i(static_cast<std::int32_t>(u));
    }
    ReplyBytes& c(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    ReplyBytes& fs(std::initializer_list<float> vs) {
        for (float v : vs) f(v);
        return *this;
    }
    ReplyBytes& is(std::initializer_list<std::int32_t> vs) {
        for (std::int32_t v : vs) i(v);
        return *this;
    }
};

}  // namespace rmx_test
