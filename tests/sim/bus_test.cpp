// The bus: access cost, port decoding, device services and pacing of
// virtual time against wall time.
#include <gtest/gtest.h>

#include <algorithm>

#include <time.h>

#include <chrono>
#include <thread>
#include <vector>

#include "sim/board.h"
#include "sim/bus.h"

namespace {

using sim::Bus;
using sim::kMillisecond;
using sim::kSecond;
using sim::Nanos;

// Answers each port with its low byte and records what reached it, and when.
class RecordingDevice : public sim::Device {
public:
    explicit RecordingDevice(const sim::VirtualClock& clock) : clock_(clock) {}
    std::uint8_t read(std::uint16_t port) override {
        reads.push_back({port, 0, clock_.now()});
        return static_cast<std::uint8_t>(port ^ 0x5A);
    }
    void write(std::uint16_t port, std::uint8_t value) override { writes.push_back({port, value, clock_.now()}); }

    struct Access {
        std::uint16_t port;
        std::uint8_t value;
        Nanos time;
    };
    std::vector<Access> reads, writes;

private:
    const sim::VirtualClock& clock_;
};

TEST(SimBus, EachAccessCostsTheBusTimeAndReachesOnlyTheMappedDevice) {
    sim::VirtualClock clock;
    Bus bus(clock);
    RecordingDevice device(clock);
    bus.attach(0x300, 0x307, &device);

    EXPECT_EQ(bus.read(0x300), (0x300 ^ 0x5A) & 0xFF);
    EXPECT_EQ(bus.read(0x307), (0x307 ^ 0x5A) & 0xFF);
    bus.write(0x303, 0x42);
    // Unmapped neighbours: an empty slot reads 0xFF and swallows writes.
    EXPECT_EQ(bus.read(0x2FF), 0xFF);
    EXPECT_EQ(bus.read(0x308), 0xFF);
    bus.write(0x308, 0x11);
    bus.write(0x2FF, 0x22);

    EXPECT_EQ(clock.now(), 7 * Bus::kAccessCost);
    EXPECT_EQ(bus.accesses(), 7u);
    ASSERT_EQ(device.reads.size(), 2u);
    ASSERT_EQ(device.writes.size(), 1u);
    EXPECT_EQ(device.writes[0].port, 0x303);
    EXPECT_EQ(device.writes[0].value, 0x42);
    // The device sees the time at the end of its bus cycle.
    EXPECT_EQ(device.reads[0].time, 1 * Bus::kAccessCost);
    EXPECT_EQ(device.reads[1].time, 2 * Bus::kAccessCost);
    EXPECT_EQ(device.writes[0].time, 3 * Bus::kAccessCost);
    EXPECT_EQ(Bus::kAccessCost, sim::kMicrosecond);
}

TEST(SimBus, ServicesRunEveryFewHundredAccesses) {
    sim::VirtualClock clock;
    Bus bus(clock);
    int served = 0;
    bus.add_service([&] { ++served; });
    for (std::uint64_t i = 0; i < 10 * Bus::kServiceInterval; ++i) bus.read(0x80);
    EXPECT_EQ(served, 10);
}

// ---- pacing -------------------------------------------------------------------

double seconds_of(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

struct Timing {
    double wall;  // seconds
    double cpu;   // seconds of process CPU time
};

// Busy-waits on CMOS status A, as the program's delay loop does, until the
// board's virtual time has moved on by `virtual_time`.
Timing busy_wait(sim::Board& board, Nanos virtual_time) {
    const double wall0 = seconds_of(CLOCK_MONOTONIC);
    const double cpu0 = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    const Nanos end = board.clock.now() + virtual_time;
    board.write(0x70, 0x0A);
    while (board.clock.now() < end) board.read(0x71);
    return {seconds_of(CLOCK_MONOTONIC) - wall0, seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu0};
}

sim::Board::Config at_speed(double speed) {
    sim::Board::Config config;
    config.speed = speed;
    config.clock_start_unix = 1735689600;
    return config;
}

// Virtual time may run ahead of wall time by the pacing slack (in wall time).
constexpr double kSlack = static_cast<double>(Bus::kIdlePaceSlack) / kSecond;

TEST(SimBusPacing, AtSpeedOneVirtualTimeKeepsToWallTimeAndCostsLittleCpu) {
    sim::Board board(at_speed(1.0));
    const std::uint64_t sleeps = board.bus.sleeps();
    const Timing run = busy_wait(board, 2 * kSecond);
    EXPECT_GE(run.wall, 2.0 - kSlack - 0.005);
    EXPECT_LE(run.wall, 2.10);
    EXPECT_LT(run.cpu / run.wall, 0.25) << "CPU " << run.cpu << " s over " << run.wall << " s";
    // With no far end talking, the bus sleeps seldom: about once per slack.
    EXPECT_LE(board.bus.sleeps() - sleeps, static_cast<std::uint64_t>(1.5 * 2.0 / kSlack));
}

// A pacing sleep ends as soon as a cable's far end queues something, so that
// a host is served without waiting for wall time to catch up.
TEST(SimBusPacing, AFarEndEndsAPacingSleepAtOnce) {
    sim::Board board(at_speed(1.0));
    board.clock.advance(2 * kSecond);  // far ahead of wall time: the next service sleeps
    const std::uint64_t sleeps = board.bus.sleeps();
    std::thread far_end([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        board.com(1).cable().to_uart(sim::LineEvent::lines(true, false));
    });
    const double wall0 = seconds_of(CLOCK_MONOTONIC);
    for (std::uint64_t i = 0; i < Bus::kServiceInterval; ++i) board.read(0x80);
    const double slept = seconds_of(CLOCK_MONOTONIC) - wall0;
    far_end.join();
    EXPECT_EQ(board.bus.sleeps() - sleeps, 1u);
    EXPECT_GE(slept, 0.045);
    EXPECT_LT(slept, 1.0) << "the sleep ran on after the far end sent";
    // The program sees the line change at its next look at the UART.
    EXPECT_EQ(board.read(0x3F8 + 6) & 0x10, 0x10) << "CTS in the modem status";
}

// While a far end talks, the pacing looks between the services as well: a
// program that waits again for the far end goes to sleep within a few
// accesses instead of running on to the next service.
TEST(SimBusPacing, WhileAFarEndTalksTheBusSleepsWithinAFewAccesses) {
    sim::Board board(at_speed(1.0));
    board.clock.advance(2 * kSecond);  // far ahead of wall time
    sim::SerialCable& cable = board.com(1).cable();
    cable.to_uart(sim::LineEvent::lines(true, false));  // the far end talks
    for (std::uint64_t i = 0; i < Bus::kServiceInterval; ++i) board.read(0x80);
    const std::uint64_t sleeps = board.bus.sleeps();
    ASSERT_GE(sleeps, 1u) << "the service slept (and was woken at once)";
    std::thread far_end([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cable.to_uart(sim::LineEvent::lines(false, false));
    });
    for (std::uint64_t i = 0; i < Bus::kTalkPaceInterval; ++i) board.read(0x80);
    far_end.join();
    EXPECT_EQ(board.bus.sleeps() - sleeps, 1u) << "no sleep before the next service";
    EXPECT_EQ(board.bus.accesses() % Bus::kServiceInterval, Bus::kTalkPaceInterval)
        << "the services stay on their own count";
}

TEST(SimBusPacing, AtSpeedTenVirtualTimeRunsTenTimesFaster) {
    sim::Board board(at_speed(10.0));
    const Timing run = busy_wait(board, 2 * kSecond);
    EXPECT_GE(run.wall, 0.2 - kSlack - 0.005);
    // The bus sleeps at most the wall time that ten times real time leaves
    // (a slow build may not even reach ten times real time: then it sleeps
    // less or not at all).
    const double slept = static_cast<double>(board.bus.slept()) / kSecond;
    EXPECT_LE(slept, 0.2 + 0.01) << "paced run " << run.wall << " s";
}

TEST(SimBusPacing, FreeRunningDoesNotWaitForWallTime) {
    sim::Board board(at_speed(0.0));
    const Timing run = busy_wait(board, 2 * kSecond);
    EXPECT_LT(run.wall, 1.0);
}

TEST(SimBusPacing, ChangingTheSpeedStartsPacingAfresh) {
    sim::Board board(at_speed(0.0));
    busy_wait(board, 1 * kSecond);  // far ahead of wall time
    board.bus.set_speed(1.0);
    EXPECT_EQ(board.bus.speed(), 1.0);
    const Timing run = busy_wait(board, 300 * kMillisecond);
    EXPECT_GE(run.wall, 0.3 - kSlack - 0.005);
    EXPECT_LE(run.wall, 0.40);
}

// A process that stalls does not make virtual time race afterwards: at most
// Bus::kMaxLag of lost time is made up.
TEST(SimBusPacing, MakesUpOnlyALittleOfAStall) {
    sim::Board board(at_speed(1.0));
    busy_wait(board, 50 * kMillisecond);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Timing run = busy_wait(board, 300 * kMillisecond);
    const double made_up = static_cast<double>(Bus::kMaxLag) / kSecond;
    EXPECT_GE(run.wall, 0.3 - made_up - kSlack - 0.005);
    EXPECT_LE(run.wall, 0.3 + 0.05);
}

}  // namespace
