// The whole instrument program, idle, on the simulated instrument with the
// calibration files of its receivers: the startup sequence, then passes of
// the main polling loop for a few seconds of wall time.
//
// At speed 1 it shows what the idle program costs the machine (CPU time of
// the process per wall second, and how often the bus sleeps to keep virtual
// time from running ahead); at speed max how fast the simulation runs
// (virtual seconds per wall second, and the wall time of one port access).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_drive.h"
#include "core/core.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "sim/calibration_writer.h"

namespace {

using rmx_bench::cpu_seconds;

// A started model-3 instrument on a fresh drive holding the simulated
// receivers' calibration files, after its startup (run free, so that the
// delay calibration and the device searches take no wall time).
class IdleInstrument {
public:
    IdleInstrument() {
        std::string error;
        if (drive_.root().empty() || !sim::write_calibration_files(drive_.root(), error)) return;
        if (drive_.start()) rmx_startup();
    }
    bool ok() const { return drive_.started(); }

private:
    rmx_bench::BenchDrive drive_;
};

// Argument: the speed (0 free running, 1 real time); the loop runs for about
// three seconds of wall time.
void BM_IdleMainLoop(benchmark::State& state) {
    IdleInstrument instrument;
    if (!instrument.ok()) {
        state.SkipWithError("simulated instrument did not start");
        return;
    }
    sim::Board& board = *sim::active_board();
    board.bus.set_speed(static_cast<double>(state.range(0)));
    constexpr auto kRun = std::chrono::seconds(3);
    for (auto _ : state) {
        const std::uint64_t accesses = board.bus.accesses();
        const std::uint64_t sleeps = board.bus.sleeps();
        const sim::Nanos virtual_start = board.clock.now();
        const double cpu_start = cpu_seconds();
        const auto wall_start = std::chrono::steady_clock::now();
        std::uint64_t passes = 0;
        while (std::chrono::steady_clock::now() - wall_start < kRun) {
            if (rmx_main_loop_pass() != kKeepRunning) {
                state.SkipWithError("the program ended");
                return;
            }
            ++passes;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        const double cpu = cpu_seconds() - cpu_start;
        const double virtual_s = static_cast<double>(board.clock.now() - virtual_start) / sim::kSecond;
        const auto n = static_cast<double>(board.bus.accesses() - accesses);
        state.counters["virtual_per_wall"] = virtual_s / wall;
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
        state.counters["sleeps_per_s"] = static_cast<double>(board.bus.sleeps() - sleeps) / wall;
        state.counters["ns_per_access"] = cpu * 1e9 / n;
        state.counters["passes_per_virtual_s"] = static_cast<double>(passes) / virtual_s;
    }
}
BENCHMARK(BM_IdleMainLoop)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
