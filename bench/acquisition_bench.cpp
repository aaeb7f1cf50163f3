// Detector readings through the acquisition controller on the simulated
// board: port accesses per reading, virtual time per reading and readings
// per second of virtual time (what the instrument gets), and readings per
// second of wall time (what the simulation costs), in each transfer mode.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "acquisition/acquisition.h"
#include "bench/bench_drive.h"
#include "core/core.h"
#include "platform/platform.h"
#include "sim/board.h"

namespace {

// The platform on the simulated board, virtual time running free, drive C:
// in a temporary directory; the GPIO lines set up.
class SimulatedPlatform {
public:
    SimulatedPlatform() {
        if (drive_.start()) initialize_GPIO();
    }
    bool ok() const { return drive_.started(); }

private:
    rmx_bench::BenchDrive drive_;
};

// One detector reading per iteration; the argument is VerifyLCA.
void BM_DetectorReading(benchmark::State& state) {
    SimulatedPlatform simulated;
    if (!simulated.ok()) {
        state.SkipWithError("simulated platform did not start");
        return;
    }
    sim::Board& board = *sim::active_board();
    VerifyLCA = static_cast<int>(state.range(0));
    OwnC = 3;
    const std::uint64_t accesses = board.bus.accesses();
    const sim::Nanos start = board.clock.now();
    int failed = 0;
    for (auto _ : state) {
        int ok = 0;
        benchmark::DoNotOptimize(chan_fb(1, 0, &ok));
        failed += ok ? 0 : 1;
    }
    const auto n = static_cast<double>(state.iterations());
    const double virtual_s = static_cast<double>(board.clock.now() - start) / sim::kSecond;
    state.counters["accesses_per_reading"] = static_cast<double>(board.bus.accesses() - accesses) / n;
    state.counters["virtual_us_per_reading"] = virtual_s * 1e6 / n;
    state.counters["readings_per_virtual_s"] = n / virtual_s;
    state.counters["readings_per_wall_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    if (failed) state.SkipWithError("readings failed");
    VerifyLCA = 0;
}
BENCHMARK(BM_DetectorReading)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
