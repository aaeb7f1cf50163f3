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

}  // namespace
