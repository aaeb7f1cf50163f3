// Round trips of the host link end to end: the whole instrument program at
// speed 1 (startup, then its main loop in a thread of its own) with COM1
// offered over RFC 2217, and the host library identifying the instrument
// ("I1") over a TCP connection, as a host PC does. Identifications per wall
// second and the process's CPU time while they run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/bench_drive.h"
#include "core/core.h"
#include "hostpc/instrument.h"
#include "platform/platform.h"
#include "sim/board.h"

namespace {

using rmx_bench::cpu_seconds;

// The instrument program on a fresh drive, its main loop running in a thread
// until the object goes.
class RunningInstrument {
public:
    RunningInstrument() {
        if (drive_.root().empty()) return;
        for (int attempt = 0; attempt < 20 && !drive_.started(); ++attempt) {
            port_ = 20000 + static_cast<int>((getpid() * 7 + attempt * 131) % 30000);
            drive_.start(port_);
        }
        if (!drive_.started()) return;
        rmx_startup();  // run free: the delay calibration and device searches take no wall time
        sim::active_board()->bus.set_speed(1.0);
        loop_ = std::thread([this] {
            while (!stop_ && rmx_main_loop_pass() == kKeepRunning) {
            }
        });
    }
    ~RunningInstrument() {
        stop_ = true;
        if (loop_.joinable()) loop_.join();
    }
    bool ok() const { return drive_.started(); }
    int port() const { return port_; }

private:
    rmx_bench::BenchDrive drive_;  // stopped after the loop's thread has ended
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread loop_;
};

void BM_HostIdentify(benchmark::State& state) {
    RunningInstrument instrument;
    if (!instrument.ok()) {
        state.SkipWithError("instrument did not start");
        return;
    }
    hostpc::Instrument host(hostpc::open_line("rfc2217://127.0.0.1:" + std::to_string(instrument.port()), 115200));
    host.identify();  // the first one after the connection settles the lines
    long done = 0;
    const double cpu_start = cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(host.identify());
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        ++done;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    state.counters["identifications_per_s"] = static_cast<double>(done) / wall;
    state.counters["cpu_percent"] = 100.0 * (cpu_seconds() - cpu_start) / wall;
}
BENCHMARK(BM_HostIdentify)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
