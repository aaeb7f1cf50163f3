// One-second channel integrations on the simulated instrument, virtual time
// running free (--speed max): port accesses and virtual time per
// integration (what the instrument spends), and the machine's CPU time per
// integration (what the simulation costs), for total power, Dicke and full
// Dicke operation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "acquisition/acquisition.h"
#include "bench/bench_drive.h"
#include "core/core.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "sim/calibration_writer.h"

namespace {

// A started instrument of this model and operation on a fresh drive, with
// the calibration files of its simulated receivers.
class CalibratedInstrument {
public:
    CalibratedInstrument(int model, int dicke, int full_dicke) {
        const std::string& root = drive_.root();
        if (root.empty()) return;
        std::filesystem::create_directories(root + "/RMX");
        std::ofstream(root + "/RMX/RAD.ID") << model;
        std::ofstream cfg(root + "/RMX/RMX.CFG");
        cfg << "1\r\n0\r\n0\r\n" << dicke << "\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n" << full_dicke << "\r\n4\r\n0\r\n";
        cfg.close();
        std::string error;
        const sim::Receivers receivers(model, full_dicke != 0);
        if (!sim::write_calibration_files(root, receivers, error)) return;
        if (drive_.start()) rmx_startup();
    }
    bool ok() const { return drive_.started(); }

private:
    rmx_bench::BenchDrive drive_;
};

// Arguments: model code, Dicke switch of receiver 1, full Dicke operation.
void BM_ChannelIntegration(benchmark::State& state) {
    CalibratedInstrument instrument(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                    static_cast<int>(state.range(2)));
    if (!instrument.ok()) {
        state.SkipWithError("simulated instrument did not start");
        return;
    }
    sim::Board& board = *sim::active_board();
    const std::uint64_t accesses = board.bus.accesses();
    const sim::Nanos start = board.clock.now();
    for (auto _ : state) {
        float tb1[7], tb2[7];
        get_1000ms_channel_integration_BTs(tb1, tb2, 0, 1);
        benchmark::DoNotOptimize(tb1);
        benchmark::DoNotOptimize(tb2);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["port_accesses"] = static_cast<double>(board.bus.accesses() - accesses) / n;
    state.counters["virtual_s"] = static_cast<double>(board.clock.now() - start) / sim::kSecond / n;
    state.counters["chanintcount"] = chanintcount;
}
BENCHMARK(BM_ChannelIntegration)
    ->ArgNames({"model", "dicke", "full_dicke"})
    ->Args({3, 0, 0})
    ->Args({3, 1, 0})
    ->Args({3, 0, 1})
    ->Args({12, 0, 0})
    ->Args({6, 1, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
