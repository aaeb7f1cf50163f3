// The elevation mirror on the simulated board: virtual time of a 90-degree
// move (a quarter turn, open loop) and of the zero-mark search from the
// zenith, and how many host identifications ("I1") the instrument serves
// during them, with a host PC identifying it over RFC 2217 as fast as it
// answers (argument 1) or no host at all (argument 0). Virtual time is paced
// at wall time, as on the instrument.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "bench/bench_drive.h"
#include "core/core.h"
#include "host/host.h"
#include "hostpc/instrument.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sim/board.h"

namespace {

// The started instrument and, when asked for, a host identifying it in a
// thread of its own until the object goes.
class MirrorWithHost {
public:
    explicit MirrorWithHost(bool with_host) {
        for (int attempt = 0; attempt < 20 && !drive_.started(); ++attempt) {
            port_ = 20000 + static_cast<int>((getpid() * 11 + attempt * 137) % 30000);
            drive_.start(port_);
        }
        if (!drive_.started()) return;
        rmx_startup();
        sim::active_board()->bus.set_speed(1.0);
        if (!with_host) return;
        host_ = std::thread([this] {
            try {
                hostpc::Instrument host(hostpc::open_line("rfc2217://127.0.0.1:" + std::to_string(port_), 115200));
                while (!stop_) {
                    host.identify();
                    ++served_;
                }
            } catch (const std::exception&) {
                failed_ = true;
            }
            finished_ = true;
        });
    }
    ~MirrorWithHost() {
        stop_ = true;
        // The host's last request is served before its thread can end.
        if (!host_.joinable()) return;
        while (!finished_) poll_comm();
        host_.join();
    }
    bool ok() const { return drive_.started() && StepperError == 1; }
    long served() const { return served_; }
    bool failed() const { return failed_; }
    sim::Nanos now() const { return sim::active_board()->clock.now(); }

private:
    rmx_bench::BenchDrive drive_;
    int port_ = 0;
    std::thread host_;
    std::atomic<bool> stop_{false};
    std::atomic<long> served_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> finished_{false};
};

void report(benchmark::State& state, const MirrorWithHost& m, sim::Nanos virtual_ns, long served) {
    const auto n = static_cast<double>(state.iterations());
    state.counters["virtual_ms_per_op"] = static_cast<double>(virtual_ns) / 1e6 / n;
    state.counters["host_commands_per_op"] = static_cast<double>(served) / n;
    if (m.failed()) state.SkipWithError("the host lost the instrument");
}

void BM_ElevationQuarterTurn(benchmark::State& state) {
    MirrorWithHost m(state.range(0) != 0);
    if (!m.ok()) {
        state.SkipWithError("instrument or mirror did not start");
        return;
    }
    sim::Nanos moving = 0;
    long served = 0;
    int i = 0;
    for (auto _ : state) {
        const long before = m.served();
        const sim::Nanos start = m.now();
        elevation_goto(i++ % 2 ? StepperCount / 2 : StepperCount / 4);  // nadir <-> horizon
        moving += m.now() - start;
        served += m.served() - before;
    }
    report(state, m, moving, served);
}
BENCHMARK(BM_ElevationQuarterTurn)->Arg(0)->Arg(1)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZeroMarkSearch(benchmark::State& state) {
    MirrorWithHost m(state.range(0) != 0);
    if (!m.ok()) {
        state.SkipWithError("instrument or mirror did not start");
        return;
    }
    sim::Nanos searching = 0;
    long served = 0;
    for (auto _ : state) {
        state.PauseTiming();
        elevation_goto(0);  // from the zenith: half a turn to the mark
        state.ResumeTiming();
        const long before = m.served();
        const sim::Nanos start = m.now();
        if (!calibrate_elevation_stepper()) state.SkipWithError("zero mark not found");
        searching += m.now() - start;
        served += m.served() - before;
    }
    report(state, m, searching, served);
}
BENCHMARK(BM_ZeroMarkSearch)->Arg(0)->Arg(1)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
