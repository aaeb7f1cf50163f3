// The UART model: divisor latch, transmitter and receiver timing in virtual
// time, overrun, modem lines and the order of events on the cable, the
// bound on line changes waiting on the cable, and bytes damaged when the
// far end runs at another rate.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sim/uart16550.h"

namespace {

using sim::kSecond;
using sim::LineEvent;
using sim::Nanos;

constexpr std::uint16_t kBase = 0x3F8;
constexpr int kData = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7;
constexpr std::uint8_t kDr = 0x01, kOe = 0x02, kThre = 0x20, kTemt = 0x40;

Nanos character_time_for(int divisor) { return Nanos{divisor} * 10 * kSecond / 115200; }

bool same(const LineEvent& a, const LineEvent& b) {
    if (a.kind != b.kind) return false;
    return a.kind == LineEvent::Kind::Byte ? a.byte == b.byte : a.a == b.a && a.b == b.b;
}

std::string describe(const std::vector<LineEvent>& events) {
    std::string text;
    for (const LineEvent& e : events) {
        if (e.kind == LineEvent::Kind::Byte) {
            text += "byte " + std::to_string(e.byte) + "; ";
        } else {
            text += std::string("lines ") + (e.a ? "1" : "0") + (e.b ? "1" : "0") + "; ";
        }
    }
    return text;
}

class SimUart : public ::testing::Test {
protected:
    std::uint8_t in(int offset) { return uart.read(static_cast<std::uint16_t>(kBase + offset)); }
    void out(int offset, std::uint8_t value) { uart.write(static_cast<std::uint16_t>(kBase + offset), value); }
    void at(Nanos t) {
        ASSERT_GE(t, clock.now());
        clock.advance(t - clock.now());
    }
    // The program's port initialisation: 8N1 at the given divisor.
    void set_divisor(std::uint16_t divisor) {
        out(kLcr, 0x03);
        out(kIer, 0);
        out(kLcr, in(kLcr) | 0x80);
        out(kData, divisor & 0xFF);
        out(kIer, divisor >> 8);
        out(kLcr, 0x03);
    }
    // Everything the UART has put on the cable so far.
    std::vector<LineEvent> delivered() {
        std::vector<LineEvent> events;
        LineEvent e;
        while (uart.cable().take_for_far_end(e, std::chrono::milliseconds(0))) events.push_back(e);
        return events;
    }
    void expect_delivered(const std::vector<LineEvent>& expected) {
        const std::vector<LineEvent> got = delivered();
        bool equal = got.size() == expected.size();
        for (std::size_t i = 0; equal && i < got.size(); ++i) equal = same(got[i], expected[i]);
        EXPECT_TRUE(equal) << "got " << describe(got) << " expected " << describe(expected);
    }

    sim::VirtualClock clock;
    sim::Uart16550 uart{kBase, clock};
};

TEST_F(SimUart, DivisorLatchTakesOffsetsZeroAndOneWhileDlabIsSet) {
    const struct {
        int rate;
        std::uint16_t divisor;
    } rates[] = {{115200, 1}, {9600, 12}, {4800, 24}, {2000, 58}, {110, 1047}, {50, 2304}};
    for (const auto& r : rates) {
        set_divisor(r.divisor);
        EXPECT_EQ(uart.divisor(), r.divisor);
        EXPECT_EQ(uart.baud(), 115200 / r.divisor);
        EXPECT_EQ(uart.character_time(), character_time_for(r.divisor));
        out(kLcr, 0x83);
        EXPECT_EQ(in(kData), r.divisor & 0xFF) << r.rate;
        EXPECT_EQ(in(kIer), r.divisor >> 8) << r.rate;
        out(kLcr, 0x03);
    }
    // With DLAB clear the same offsets are the data and interrupt-enable
    // registers.
    out(kIer, 0xA5);
    EXPECT_EQ(uart.interrupt_enable(), 0x05);
    EXPECT_EQ(in(kIer), 0x05);
    out(kData, 'x');
    EXPECT_EQ(uart.divisor(), 2304);
    EXPECT_EQ(in(kLsr) & kTemt, 0);  // the byte went to the transmitter
}

TEST_F(SimUart, PlainRegisters) {
    EXPECT_EQ(in(kIir), 0x01);
    EXPECT_EQ(in(kLsr), kThre | kTemt);
    out(kScr, 0x5C);
    EXPECT_EQ(in(kScr), 0x5C);
    out(kLcr, 0x1B);
    EXPECT_EQ(in(kLcr), 0x1B);
    EXPECT_EQ(uart.line_control(), 0x1B);
    out(kMcr, 0xFF);
    EXPECT_EQ(in(kMcr), 0x1F);
    EXPECT_TRUE(uart.rts());
    EXPECT_TRUE(uart.dtr());
}

class SimUartRate : public SimUart, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(SimUartRate, HoldingAndShiftRegisterTiming) {
    set_divisor(GetParam());
    const Nanos ct = character_time_for(GetParam());
    const Nanos t0 = clock.now();
    out(kData, 'A');
    EXPECT_EQ(in(kLsr), kThre);  // A went to the shift register at once
    out(kData, 'B');
    EXPECT_EQ(in(kLsr), 0);  // B waits in the holding register
    at(t0 + ct - 1);
    EXPECT_EQ(in(kLsr), 0);
    expect_delivered({});
    at(t0 + ct);
    EXPECT_EQ(in(kLsr), kThre);  // A is out, B moved on
    expect_delivered({LineEvent::data('A')});
    at(t0 + 2 * ct - 1);
    EXPECT_EQ(in(kLsr), kThre);
    expect_delivered({});
    at(t0 + 2 * ct);
    EXPECT_EQ(in(kLsr), kThre | kTemt);
    expect_delivered({LineEvent::data('B')});
}

TEST_P(SimUartRate, ReceivesQueuedBytesOneCharacterTimeApart) {
    set_divisor(GetParam());
    const Nanos ct = character_time_for(GetParam());
    const Nanos t0 = clock.now();
    for (char c : {'a', 'b', 'c'}) uart.cable().to_uart(LineEvent::data(c));
    for (int k = 1; k <= 3; ++k) {
        at(t0 + k * ct - 1);
        EXPECT_EQ(in(kLsr) & kDr, 0) << k;
        at(t0 + k * ct);
        EXPECT_EQ(in(kLsr) & (kDr | kOe), kDr) << k;
        EXPECT_EQ(in(kData), "abc"[k - 1]);
        EXPECT_EQ(in(kLsr) & kDr, 0) << k;
    }
    EXPECT_EQ(uart.receive_reads(), 3u);
    EXPECT_EQ(uart.overruns(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Divisors, SimUartRate, ::testing::Values<std::uint16_t>(1, 12));

// The bus's pacing asks whether the far end's input is still on its way in.
TEST_F(SimUart, ReceivingWhileAFarEndByteIsQueuedOrClockingIn) {
    const Nanos ct = uart.character_time();
    const Nanos t0 = clock.now();
    EXPECT_FALSE(uart.receiving());
    uart.cable().to_uart(LineEvent::data('r'));
    EXPECT_TRUE(uart.receiving()) << "queued, not yet looked at";
    at(t0 + ct / 2);
    EXPECT_EQ(in(kLsr) & kDr, 0);
    EXPECT_TRUE(uart.receiving()) << "clocking in";
    at(t0 + ct);
    EXPECT_EQ(in(kLsr) & kDr, kDr);
    EXPECT_FALSE(uart.receiving()) << "in the receive register";
    uart.cable().to_uart(LineEvent::lines(true, false));
    EXPECT_TRUE(uart.receiving()) << "a line change waiting";
    EXPECT_EQ(in(kMsr) & 0x10, 0x10);
    EXPECT_FALSE(uart.receiving());
}

TEST_F(SimUart, OverrunsWhenTheByteIsNotReadInTime) {
    const Nanos ct = uart.character_time();
    const Nanos t0 = clock.now();
    uart.cable().to_uart(LineEvent::data('1'));
    uart.cable().to_uart(LineEvent::data('2'));
    at(t0 + ct);
    EXPECT_EQ(in(kLsr) & (kDr | kOe), kDr);
    at(t0 + 2 * ct);
    EXPECT_EQ(in(kLsr) & (kDr | kOe), kDr | kOe);
    EXPECT_EQ(in(kLsr) & (kDr | kOe), kDr);  // reading LSR cleared the overrun
    EXPECT_EQ(in(kData), '2');
    EXPECT_EQ(uart.overruns(), 1u);
}

// The far end's events are on the line from the UART's previous look at the
// cable: a burst queued while nobody looked still arrives at the line rate.
TEST_F(SimUart, BytesQueuedWhileNotLookingArriveBackToBack) {
    const Nanos ct = uart.character_time();
    const Nanos t0 = clock.now();
    for (char c : {'x', 'y', 'z'}) uart.cable().to_uart(LineEvent::data(c));
    at(t0 + 3 * ct);
    EXPECT_EQ(in(kLsr) & (kDr | kOe), kDr | kOe);
    EXPECT_EQ(in(kData), 'z');
    EXPECT_EQ(uart.overruns(), 2u);
}

TEST_F(SimUart, CharacterTimeFollowsTheDivisorWhenTheByteStarts) {
    set_divisor(12);
    const Nanos slow = character_time_for(12);
    const Nanos t0 = clock.now();
    out(kData, 'T');
    uart.cable().to_uart(LineEvent::data('R'));
    uart.cable().to_uart(LineEvent::data('S'));
    at(t0 + slow / 2);
    set_divisor(1);  // mid-character: both characters on the line keep their rate
    at(t0 + slow - 1);
    EXPECT_EQ(in(kLsr) & (kDr | kTemt), 0);
    at(t0 + slow);
    EXPECT_EQ(in(kLsr) & (kDr | kTemt), kDr | kTemt);
    EXPECT_EQ(in(kData), 'R');
    expect_delivered({LineEvent::data('T')});
    at(t0 + slow + character_time_for(1));  // the next one at the new rate
    EXPECT_EQ(in(kLsr) & kDr, kDr);
    EXPECT_EQ(in(kData), 'S');
}

TEST_F(SimUart, LineChangesGoOutWhenMadeAndBytesWhenTheirLastBitIsOut) {
    const Nanos ct = uart.character_time();
    const Nanos t0 = clock.now();
    out(kData, 'A');
    at(t0 + ct / 2);
    out(kMcr, 0x02);  // RTS up while A is still shifting
    expect_delivered({LineEvent::lines(true, false)});
    at(t0 + ct);
    out(kMcr, 0x03);  // DTR up after A is out
    expect_delivered({LineEvent::data('A'), LineEvent::lines(true, true)});
    out(kMcr, 0x0B);  // OUT2 alone is no line change on the cable
    out(kMcr, 0x03);
    expect_delivered({});
    out(kMcr, 0x01);
    out(kMcr, 0x00);
    expect_delivered({LineEvent::lines(false, true), LineEvent::lines(false, false)});
}

TEST_F(SimUart, LineEventTakesEffectAfterTheBytesQueuedBeforeIt) {
    const Nanos ct = uart.character_time();
    const Nanos t0 = clock.now();
    uart.cable().to_uart(LineEvent::data('x'));
    uart.cable().to_uart(LineEvent::lines(true, true));
    uart.cable().to_uart(LineEvent::data('y'));
    at(t0 + ct - 1);
    EXPECT_EQ(in(kMsr) & 0x50, 0);
    EXPECT_FALSE(uart.cts());
    at(t0 + ct);
    EXPECT_EQ(in(kMsr), 0x50 | 0x01);  // CTS and RI up, CTS changed
    EXPECT_TRUE(uart.cts());
    EXPECT_TRUE(uart.ri());
    EXPECT_EQ(in(kData), 'x');
    at(t0 + 2 * ct - 1);
    EXPECT_EQ(in(kLsr) & kDr, 0);  // the line change took no time on the line
    at(t0 + 2 * ct);
    EXPECT_EQ(in(kData), 'y');
}

TEST_F(SimUart, ModemStatusDeltaBitsSetOnChangeAndClearOnRead) {
    const struct {
        bool cts, ri;
        std::uint8_t msr;  // first read after the change
    } steps[] = {
        {true, false, 0x10 | 0x01},   // CTS rises: DCTS
        {true, true, 0x50},           // RI rises: no TERI
        {true, false, 0x10 | 0x04},   // RI falls: TERI
        {false, false, 0x01},         // CTS falls: DCTS
        {false, false, 0x00},         // no change
        {false, true, 0x40},
        {true, false, 0x10 | 0x04 | 0x01},
    };
    for (const auto& s : steps) {
        at(clock.now() + sim::kMillisecond);
        uart.cable().to_uart(LineEvent::lines(s.cts, s.ri));
        EXPECT_EQ(in(kMsr), s.msr) << s.cts << s.ri;
        EXPECT_EQ(in(kMsr), s.msr & 0xF0) << "deltas cleared by reading";
    }
}

TEST_F(SimUart, ShortLinePulseFromTheFarEndIsSeenBeforeItsEnd) {
    // The host drops its strobe and raises it again at once: the instrument,
    // polling, still sees the low level before the line is high again.
    uart.cable().to_uart(LineEvent::lines(true, false));
    EXPECT_EQ(in(kMsr) & 0x10, 0x10);
    uart.cable().to_uart(LineEvent::lines(false, false));
    uart.cable().to_uart(LineEvent::lines(true, false));
    uart.cable().to_uart(LineEvent::data('Z'));
    at(clock.now() + sim::kMillisecond);
    EXPECT_EQ(in(kMsr) & 0x10, 0x00) << "the low level holds for a while";
    EXPECT_EQ(in(kLsr) & kDr, 0) << "bytes behind the line change wait too";
    at(clock.now() + sim::kMillisecond);
    EXPECT_EQ(in(kMsr) & 0x10, 0x10);
}

// A far end that switches its lines much faster than the UART takes them:
// the changes waiting in a row merge, so the bytes behind them are not held
// up for the 200 us every level lasts, and the UART still sees the first
// changes in order and ends at the newest levels.
TEST_F(SimUart, LineChangesFasterThanTheLineTakesThemMergeWithoutLosingOrder) {
    set_divisor(1);
    uart.cable().to_uart(LineEvent::data('a'));
    for (int i = 0; i < 200000; ++i) uart.cable().to_uart(LineEvent::lines(i % 2 == 0, false));
    uart.cable().to_uart(LineEvent::data('b'));
    EXPECT_LE(uart.cable().to_uart_backlog(), sim::SerialCable::kLineRun + 2);

    int cts_changes = 0;
    std::vector<std::uint8_t> bytes;
    const Nanos t0 = clock.now();
    while (bytes.size() < 2 && clock.now() < t0 + kSecond) {
        at(clock.now() + 10 * sim::kMicrosecond);
        if (in(kMsr) & 0x01) ++cts_changes;
        if (in(kLsr) & kDr) bytes.push_back(in(kData));
    }
    ASSERT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b'}));
    EXPECT_LT(clock.now() - t0, 10 * sim::kMillisecond) << "the byte behind the changes waited";
    EXPECT_GE(cts_changes, static_cast<int>(sim::SerialCable::kLineRun) - 1);
    EXPECT_FALSE(uart.cts()) << "the newest level is the last one sent";
}

// One character as a receiver at another rate samples it.
TEST(SimLineRates, CharacterSampledAtTheOtherRate) {
    const struct {
        const char* what;
        std::uint64_t sender, receiver;  // bits per second
        std::uint8_t sent;
        bool received;
        std::uint8_t value;
        bool framing_error;
    } cases[] = {
        {"same rate", 9600, 9600, 0xA5, true, 0xA5, false},
        {"within two per cent", 2000, 2021, 0x3C, true, 0x3C, false},
        {"receiver twice as fast", 9600, 19200, 0x41, true, 0x06, true},
        {"receiver 96 times as fast: all start bit", 1200, 115200, 0xFF, true, 0x00, true},
        {"receiver 96 times as slow: a glitch", 115200, 1200, 0x00, false, 0, false},
        {"receiver half as fast", 19200, 9600, 0xF0, true, 0xFE, false},
        {"receiver half as fast, start sampled in a high bit", 19200, 9600, 0x0F, false, 0, false},
    };
    for (const auto& c : cases) {
        const sim::SampledCharacter got = sim::sample_character(c.sent, c.sender, 1, c.receiver, 1);
        EXPECT_EQ(got.received, c.received) << c.what;
        if (!c.received) continue;
        EXPECT_EQ(got.value, c.value) << c.what;
        EXPECT_EQ(got.framing_error, c.framing_error) << c.what;
    }
}

// The far end's port at another rate than the divisor: bytes arrive damaged
// both ways; following the rate, they arrive whole.
TEST_F(SimUart, BytesAreDamagedBothWaysWhileTheFarEndRunsAtAnotherRate) {
    constexpr std::uint8_t kFe = 0x08;
    set_divisor(1);  // 115200
    auto exchange = [&](std::uint32_t far_rate, std::uint8_t to_uart, std::uint8_t from_uart,
                        std::vector<LineEvent>& at_far_end, int& received, std::uint8_t& lsr) {
        uart.cable().set_far_end_baud(far_rate);
        uart.cable().to_uart(LineEvent::data(to_uart));
        out(kData, from_uart);
        at(clock.now() + 2 * uart.character_time());
        lsr = in(kLsr);
        received = (lsr & kDr) ? in(kData) : -1;
        at_far_end = delivered();
    };
    std::vector<LineEvent> far_end;
    int received = 0;
    std::uint8_t lsr = 0;

    exchange(1200, 0xFF, 0x5A, far_end, received, lsr);
    EXPECT_EQ(received, 0x00) << "a slow sender's start bit fills the fast receiver's character";
    EXPECT_EQ(lsr & kFe, kFe);
    EXPECT_EQ(in(kLsr) & kFe, 0) << "reading LSR clears the framing error";
    EXPECT_TRUE(far_end.empty()) << describe(far_end) << ": too short a start bit for the slow host";
    EXPECT_EQ(uart.framing_errors(), 1u);

    set_divisor(96);  // 1200
    exchange(115200, 'I', 'A', far_end, received, lsr);
    EXPECT_EQ(received, -1) << "the fast host's byte is a glitch to the slow UART";
    ASSERT_EQ(far_end.size(), 1u);
    EXPECT_EQ(far_end[0].byte, 0x00);

    exchange(1200, 'I', 'A', far_end, received, lsr);
    EXPECT_EQ(received, 'I');
    EXPECT_EQ(lsr & kFe, 0);
    expect_delivered({});
    ASSERT_EQ(far_end.size(), 1u);
    EXPECT_EQ(far_end[0].byte, 'A');

    exchange(0, 'J', 'B', far_end, received, lsr);  // a far end that follows the UART
    EXPECT_EQ(received, 'J');
    ASSERT_EQ(far_end.size(), 1u);
    EXPECT_EQ(far_end[0].byte, 'B');
}

}  // namespace
