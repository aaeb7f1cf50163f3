// Throughput of the host link at 115200 baud, in the instrument's virtual
// time: short command exchanges per second, and the payload bytes per second
// of long replies as a fraction of the line's 11520 bytes per second.
//
// The instrument's side runs in the benchmark thread on the
// simulated board, paced at the given speed (1 = real time); a scripted host
// answers every line change from a second thread on COM1's cable.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/bench_drive.h"
#include "host/host.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "tests/host/scripted_host.h"

namespace {

using rmx_test::ScriptedHost;

constexpr double kLineBytesPerSecond = 11520.0;  // 115200 baud, 10 bits a byte

class Instrument {
public:
    explicit Instrument(double speed) {
        if (!drive_.start()) std::abort();
        board_ = sim::active_board();
        init_com(1, 115200);
        SerialTimeout = determine_timeout_count();
        board_->bus.set_speed(speed);
    }
    sim::Board& board() { return *board_; }
    double seconds() const { return static_cast<double>(board_->clock.now()) / 1e9; }

private:
    rmx_bench::BenchDrive drive_;
    sim::Board* board_ = nullptr;
};

// One command through the dispatcher: "T7", the host's text frame of the
// code and the instrument's four-byte reply, with the instrument polling
// for commands in between as its main loop does.
void BM_CommandExchange(benchmark::State& state) {
    Instrument instrument(static_cast<double>(state.range(0)));
    ScriptedHost host(instrument.board().com(1).cable());
    const auto command = ScriptedHost::frame(1, ScriptedHost::text("T7"));
    long done = 0;
    double virtual_total = 0.0;
    for (auto _ : state) {
        std::atomic<bool> finished{false};
        bool ok = true;
        std::thread far_end([&] {
            ok = host.send_frame(command) == ScriptedHost::Answer::Ack &&
                 host.receive_frame(ScriptedHost::Answer::Ack).has_value();
            finished = true;
        });
        const double start = instrument.seconds();
        while (!finished) poll_comm();
        const double elapsed = instrument.seconds() - start;
        far_end.join();
        if (!ok) {
            state.SkipWithError("exchange failed");
            break;
        }
        state.SetIterationTime(elapsed);
        virtual_total += elapsed;
        ++done;
    }
    if (virtual_total > 0) state.counters["commands_per_s"] = static_cast<double>(done) / virtual_total;
}

// Long replies: frames of 253 payload bytes, one after the other.
void BM_LongReply(benchmark::State& state) {
    Instrument instrument(static_cast<double>(state.range(0)));
    ScriptedHost host(instrument.board().com(1).cable());
    std::uint8_t payload[253];
    for (int i = 0; i < 253; ++i) payload[i] = static_cast<std::uint8_t>(i);
    long frames = 0;
    double virtual_total = 0.0;
    for (auto _ : state) {
        bool ok = true;
        std::thread far_end([&] { ok = host.receive_frame(ScriptedHost::Answer::Ack).has_value(); });
        const double start = instrument.seconds();
        const bool sent = send_to_external_PC(payload, 253, 0) == 1;
        const double elapsed = instrument.seconds() - start;
        far_end.join();
        if (!ok || !sent) {
            state.SkipWithError("reply failed");
            break;
        }
        state.SetIterationTime(elapsed);
        virtual_total += elapsed;
        ++frames;
    }
    if (virtual_total > 0) {
        const double bytes_per_s = 253.0 * static_cast<double>(frames) / virtual_total;
        state.counters["payload_bytes_per_s"] = bytes_per_s;
        state.counters["line_fraction"] = bytes_per_s / kLineBytesPerSecond;
    }
}

// Argument: the pace of virtual time (1 real time, 10 ten times faster);
// the host's reaction time counts that many times more in virtual time.
BENCHMARK(BM_CommandExchange)->Arg(1)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LongReply)->Arg(1)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
