// The board: where each device sits on the bus, the keyboard controller's
// reset, and the process-wide active board.
#include <gtest/gtest.h>

#include <chrono>

#include "sim/board.h"

namespace {

using sim::LineEvent;

sim::Board::Config config_with(std::function<void()> on_reset = {}) {
    sim::Board::Config config;
    config.speed = 0.0;
    config.clock_start_unix = 1735689600;  // 2025-01-01 00:00:00 UTC
    config.on_reset = std::move(on_reset);
    return config;
}

TEST(SimBoard, DevicesSitAtTheirPorts) {
    sim::Board board(config_with());
    const std::uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    for (int n = 1; n <= 4; ++n) {
        const std::uint16_t base = bases[n - 1];
        EXPECT_EQ(board.com(n).base(), base);
        // Each UART's scratch register is reached at base + 7 and only there.
        board.write(base + 7, static_cast<std::uint8_t>(0x10 + n));
        board.write(base + 4, 0x03);
        EXPECT_TRUE(board.com(n).rts()) << n;
        EXPECT_EQ(board.read(base + 5), 0x60) << n;
        EXPECT_EQ(board.read(base + 8), 0xFF) << n;
    }
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(board.read(bases[n - 1] + 7), 0x10 + n) << n;

    board.write(0x70, 0x09);
    EXPECT_EQ(board.read(0x71), 0x25);  // the clock starts at the configured time
    EXPECT_EQ(board.rtc.time_unix(), 1735689600);
    const std::uint8_t kbc = board.read(0x64);
    EXPECT_EQ(kbc & 0x02, 0) << "input buffer empty";
    EXPECT_EQ(kbc & 0x04, 0x04) << "self-test passed";
    EXPECT_EQ(board.read(0x60), 0xFF);
    EXPECT_EQ(board.bus.speed(), 0.0);
}

TEST(SimBoard, KeyboardControllerPulsesResetOnlyForCommandFE) {
    int resets = 0;
    sim::Board board(config_with([&] { ++resets; }));
    for (std::uint8_t command : {0xAA, 0xAD, 0xD1, 0xFF, 0xF0}) board.write(0x64, command);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(board.keyboard_controller.resets(), 0);
    board.write(0x64, 0xFE);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(board.keyboard_controller.resets(), 1);
    board.write(0x60, 0xFE);  // the data port is no command port
    EXPECT_EQ(resets, 1);
}

TEST(SimBoard, ResetWithoutHandlerIsOnlyCounted) {
    sim::Board board(config_with());
    board.write(0x64, 0xFE);
    EXPECT_EQ(board.keyboard_controller.resets(), 1);
}

// A byte leaves the shift register and reaches the cable on time even when
// the program does not look at that UART again.
TEST(SimBoard, TransmittedByteReachesTheCableWithoutFurtherUartAccess) {
    sim::Board board(config_with());
    sim::Uart16550& com2 = board.com(2);
    board.write(0x2F8, 'Q');
    const sim::Nanos due = board.clock.now() + com2.character_time();
    LineEvent event;
    board.write(0x70, 0x0A);
    while (board.clock.now() < due - 300 * sim::kMicrosecond) board.read(0x71);
    EXPECT_FALSE(com2.cable().take_for_far_end(event, std::chrono::milliseconds(0)));
    while (board.clock.now() < due + 300 * sim::kMicrosecond) board.read(0x71);
    ASSERT_TRUE(com2.cable().take_for_far_end(event, std::chrono::milliseconds(0)));
    EXPECT_EQ(event.kind, LineEvent::Kind::Byte);
    EXPECT_EQ(event.byte, 'Q');
}

// The controller's levels are computed from virtual time when they are
// looked at: however long the board was not accessed (the bus asleep, a test
// advancing the clock), the first look sees the toggle line and a finished
// conversion as they are at that moment.
TEST(SimBoard, ControllerLevelsFollowVirtualTimeWithoutAccesses) {
    constexpr std::uint8_t kDone = 0x20, kToggle = 0x80;
    const sim::Nanos half = sim::AcquisitionController::kTogglePeriod / 2;
    const sim::Nanos gaps[] = {1, half - 3 * sim::kMicrosecond, half, 7 * half + 5, 86400 * sim::kSecond + half};
    for (const sim::Nanos gap : gaps) {
        sim::Board board(config_with());
        auto put = [&](std::uint8_t index, std::uint8_t value) {
            board.write(0x22, index);
            board.write(0x23, value);
        };
        put(0x39, 0x00);  // the pins to the GPIO unit
        put(0xA5, 0x1F);  // lines 0..4 outputs
        put(0xA9, 0x08);  // GO high
        // A housekeeping request of channel 1: the 7-bit word 0x02, MSB first.
        for (int i = 6; i >= 0; --i) {
            const std::uint8_t data = ((0x02 >> i) & 1) ? 0x04 : 0x00;
            board.write(0x23, 0x08 | data);
            board.write(0x23, 0x09 | data);
            board.write(0x23, 0x08 | data);
        }
        board.write(0x23, 0x0A);  // valid: committed, the conversion starts
        board.write(0x23, 0x08);
        const sim::Nanos committed = board.clock.now() - sim::Bus::kAccessCost;
        board.clock.advance(gap);
        const std::uint8_t in = board.read(0x23);
        const sim::Nanos at = board.clock.now();
        EXPECT_EQ((in & kToggle) != 0, (at / half) % 2 == 0) << "gap " << gap;
        EXPECT_EQ((in & kDone) != 0, at - committed >= sim::AcquisitionController::kConversionTime)
            << "gap " << gap;
    }
}

TEST(SimBoard, ActiveBoardIsSetByItsOwner) {
    EXPECT_EQ(sim::active_board(), nullptr);
    sim::Board board(config_with());
    EXPECT_EQ(sim::active_board(), nullptr) << "constructing a board does not make it active";
    sim::set_active_board(&board);
    EXPECT_EQ(sim::active_board(), &board);
    sim::set_active_board(nullptr);
    EXPECT_EQ(sim::active_board(), nullptr);
}

}  // namespace
