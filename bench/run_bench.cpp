// A running fixed-direction definition on the simulated model-3 instrument
// with the calibration files of its receivers, virtual time running free
// (--speed max): virtual seconds of the run per wall second, against the
// bare one-second integrations the run is made of, so that the run's own
// overhead (the clock's once-per-second work, the host polls, the pacing
// on the clock second, the definition's setup and end) shows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "acquisition/acquisition.h"
#include "bench/bench_drive.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "engine/engine.h"
#include "hostpc/definition_toml.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "sim/calibration_writer.h"

namespace {

constexpr int kRunSeconds = 60;

const char kDefinition[] =
    "name = \"BENCH\"\n[clock]\nutc = true\n"
    "[start]\nwait = false\n[files]\nwrite = true\ncontinuous = false\n"
    "[stop]\nat_time = false\nduration_s = 60\n"
    "[pointing]\nscanning = false\nazimuth = 0.0\nelevation = 90.0\n"
    "[housekeeping]\nenabled = true\ncontent = 1\nintegration_time_s = 10\n";

class CalibratedCedar {
public:
    CalibratedCedar() {
        const std::string& root = drive_.root();
        if (root.empty()) return;
        std::filesystem::create_directories(root + "/RMX");
        std::string error;
        if (!sim::write_calibration_files(root, error)) return;
        if (drive_.start()) rmx_startup();
        const hostpc::Bytes b = hostpc::encode_definition(hostpc::parse_definition_toml(kDefinition));
        definition_.assign(b.begin(), b.end());
    }
    bool ok() const { return drive_.started() && calflag == 1; }
    // The run consumes its definition: each run gets it anew.
    void put_definition() const {
        std::ofstream(drive_.root() + "/RMX/M1", std::ios::binary) << definition_;
    }

private:
    rmx_bench::BenchDrive drive_;
    std::string definition_;
};

// One run of a 60-second definition per iteration.
void BM_FixedDirectionRun(benchmark::State& state) {
    CalibratedCedar instrument;
    if (!instrument.ok()) {
        state.SkipWithError("simulated instrument did not start calibrated");
        return;
    }
    sim::Board& board = *sim::active_board();
    double virtual_seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        instrument.put_definition();
        state.ResumeTiming();
        const sim::Nanos start = board.clock.now();
        BatchRepetition = 1;
        measurementflag = 10;
        CEDAR_measurements();
        virtual_seconds += static_cast<double>(board.clock.now() - start) / sim::kSecond;
    }
    state.counters["virtual_s_per_run"] = virtual_seconds / static_cast<double>(state.iterations());
    state.counters["virtual_s_per_wall_s"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FixedDirectionRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The integrations alone, one per measured second of the run.
void BM_IntegrationsAlone(benchmark::State& state) {
    CalibratedCedar instrument;
    if (!instrument.ok()) {
        state.SkipWithError("simulated instrument did not start calibrated");
        return;
    }
    sim::Board& board = *sim::active_board();
    double virtual_seconds = 0.0;
    for (auto _ : state) {
        const sim::Nanos start = board.clock.now();
        float tb1[7], tb2[7];
        for (int k = 0; k < kRunSeconds; ++k) get_1000ms_channel_integration_BTs(tb1, tb2, 0, 1);
        benchmark::DoNotOptimize(tb1);
        virtual_seconds += static_cast<double>(board.clock.now() - start) / sim::kSecond;
    }
    state.counters["virtual_s_per_wall_s"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IntegrationsAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
