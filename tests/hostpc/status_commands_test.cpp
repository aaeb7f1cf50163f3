// The host's reading of times and of the status word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostpc/status_commands.h"

namespace {

// Runs the host's time and status-word functions on fixed values, with no instrument behind them;
// a refused time shows as -1, and bit names come in ascending bit order.
TEST(InstrumentTime, OnlyTimesTheInstrumentCanHoldAreRead) {
    struct Case {
        const char* text;
        int seconds;  // since 2001-01-01, -1 refused
    };
    // 2024-02-29 is day 8459 after 2001-01-01: 8459 * 86400 + 86398 = 730943998. The year 2100
    // would need about 3.1e9 seconds, more than a signed 32-bit count holds.
    const Case cases[] = {
        {"2001-01-01T00:00:00", 0},
        {"2001-01-02 00:00:01", 86401},
        {"2024-02-29T23:59:58", 730943998},
        {"2025-02-29T12:00:00", -1},
        {"2024-02-31T12:00:00", -1},
        {"2024-06-01T25:61:61", -1},
        {"2000-12-31T23:59:59", -1},
        {"2100-01-01T00:00:00", -1},
        {"2024-06-01", -1},
        {"2024-06-01T12:00:00Z", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(hostpc::parse_instrument_time(c.text), c.seconds) << c.text;
    EXPECT_EQ(hostpc::format_instrument_time(730943998), "2024-02-29 23:59:58");
}

TEST(StatusWord, EachSetBitIsNamed) {
    // Bit 31 needs the unsigned 1u, which makes the whole expression unsigned.
    const std::vector<std::string> bits = hostpc::status_bits((1 << 0) | (1 << 8) | (1 << 17) | (1 << 28) | (1u << 31));
    EXPECT_EQ(bits, (std::vector<std::string>{"receiver 1 channel 1 has a signal", "receiver 2 channel 1 has a signal",
                                              "heater on", "measurement resumed after a power failure",
                                              "the last integration injected noise"}));
    EXPECT_TRUE(hostpc::status_bits(0).empty());
}

}  // namespace
