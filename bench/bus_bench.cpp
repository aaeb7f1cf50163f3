// The simulated board's bus: how many port accesses a second of wall time
// buys, and how fast virtual time runs in the program's busy waits.
#include <benchmark/benchmark.h>

#include "sim/board.h"

namespace {

sim::Board::Config at_speed(double speed) {
    sim::Board::Config config;
    config.speed = speed;
    config.clock_start_unix = 1735689600;  // 2025-01-01 00:00:00 UTC
    return config;
}

// Reads of the clock's status register A with virtual time running free.
void BM_RtcStatusReads(benchmark::State& state) {
    sim::Board board(at_speed(0.0));
    board.write(0x70, 0x0A);
    for (auto _ : state) benchmark::DoNotOptimize(board.read(0x71));
    state.SetItemsProcessed(state.iterations());
    state.counters["accesses_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtcStatusReads);

// The delay loop's busy wait (1000 reads of CMOS status A per iteration) at
// the speed given as the argument (0 free running): virtual seconds per wall
// second. At speed 1 the CPU time shows what the wait costs the machine.
void BM_BusyWaitVirtualPerWall(benchmark::State& state) {
    const double speed = static_cast<double>(state.range(0));
    sim::Board board(at_speed(speed));
    board.write(0x70, 0x0A);
    const sim::Nanos start = board.clock.now();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(board.read(0x71));
    }
    const double virtual_seconds = static_cast<double>(board.clock.now() - start) / sim::kSecond;
    state.counters["virtual_per_wall"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusyWaitVirtualPerWall)->Arg(0)->Arg(1)->Arg(10)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A detector reading on the GPIO lines as the program clocks it, straight
// on the board (no program code): the word shifted in and committed, done
// polled, the 16 bits of the answer clocked out. The wall time of one port
// access on the bus's hot path.
void BM_GpioReading(benchmark::State& state) {
    sim::Board board(at_speed(0.0));
    constexpr std::uint8_t kClock = 0x01, kValid = 0x02, kData = 0x04, kGo = 0x08, kDone = 0x20;
    board.write(0x22, 0x39);  // pin multiplexer: the pins to the GPIO unit
    board.write(0x23, 0x00);
    board.write(0x22, 0xA5);  // function: lines 0..4 outputs
    board.write(0x23, 0x1F);
    board.write(0x22, 0xA9);  // the GPIO read/write register from here on
    std::uint8_t gpio = kGo;
    board.write(0x23, gpio);
    const std::uint64_t start = board.bus.accesses();
    unsigned sum = 0;
    for (auto _ : state) {
        const unsigned word = 0x10;  // detector reading of address 1
        for (int i = 7; i >= 0; --i) {
            gpio = static_cast<std::uint8_t>(((word >> i) & 1) ? gpio | kData : gpio & ~kData);
            board.write(0x23, gpio);
            board.write(0x23, gpio | kClock);
            board.write(0x23, gpio);
        }
        board.write(0x23, gpio | kValid);
        board.write(0x23, gpio);
        while (!(board.read(0x23) & kDone)) {
        }
        unsigned value = 0;
        for (int i = 0; i < 16; ++i) {
            value = (value << 1) | ((board.read(0x23) >> 6) & 1);
            board.write(0x23, gpio | kClock);
            board.write(0x23, gpio);
        }
        sum += value;
    }
    benchmark::DoNotOptimize(sum);
    const auto accesses = static_cast<double>(board.bus.accesses() - start);
    state.counters["accesses_per_reading"] = accesses / static_cast<double>(state.iterations());
    state.counters["ns_per_access"] = benchmark::Counter(accesses, benchmark::Counter::kIsRate |
                                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_GpioReading);

}  // namespace
