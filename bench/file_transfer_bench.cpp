// Throughput of the file transfers end to end: the whole instrument program
// at speed 1 (startup, then its main loop in a thread of its own) with COM1
// offered over RFC 2217 at 115200 baud, and the host library downloading
// ("T2") or uploading ("C2", "T1", "C1") one file over a TCP connection, as
// a host PC does. Data bytes per wall second, against the line's 11520 bytes
// per second and against what the block protocol allows on that line:
//   download: 200 data bytes per block frame of 204 bytes and the host's
//             "OK" frame of 6 bytes;
//   upload:   250 data bytes per chunk frame of 253 bytes and its "T1"
//             command frame of 6 bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_drive.h"
#include "core/core.h"
#include "host/host.h"
#include "hostpc/file_commands.h"
#include "hostpc/instrument.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "tests/hostpc/cable_line.h"

namespace {

using rmx_bench::cpu_seconds;

constexpr double kLineBytesPerSecond = 11520.0;
constexpr double kDownloadLimit = kLineBytesPerSecond * 200.0 / (204.0 + 6.0);
constexpr double kUploadLimit = kLineBytesPerSecond * 250.0 / (253.0 + 6.0);

// The instrument program on a fresh drive, its main loop running in a thread
// until the object goes.
class RunningInstrument {
public:
    RunningInstrument() {
        if (drive_.root().empty()) return;
        for (int attempt = 0; attempt < 20 && !drive_.started(); ++attempt) {
            port_ = 20000 + static_cast<int>((getpid() * 11 + attempt * 137) % 30000);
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
    const std::string& root() const { return drive_.root(); }

private:
    rmx_bench::BenchDrive drive_;  // stopped after the loop's thread has ended
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread loop_;
};

hostpc::Bytes pattern(std::size_t n) {
    hostpc::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + i / 253);
    return b;
}

void report(benchmark::State& state, double bytes, double wall, double cpu, double limit) {
    const double rate = bytes / wall;
    state.counters["bytes_per_s"] = rate;
    state.counters["line_fraction"] = rate / kLineBytesPerSecond;
    state.counters["protocol_fraction"] = rate / limit;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
}

// A download's wall time per 200-byte block beyond what the block's bytes
// and the host's "OK" take on the line: the handshakes' share (the host's
// and the instrument's reactions to each line change).
void report_handshakes(benchmark::State& state, double bytes, double wall) {
    const double blocks = bytes / 200.0;
    state.counters["handshake_us_per_block"] = 1e6 * (wall / blocks - 200.0 / kDownloadLimit);
}

// Argument: the file's size in bytes.
void BM_FileDownload(benchmark::State& state) {
    RunningInstrument instrument;
    if (!instrument.ok()) {
        state.SkipWithError("instrument did not start");
        return;
    }
    const hostpc::Bytes content = pattern(static_cast<std::size_t>(state.range(0)));
    {
        std::ofstream out(instrument.root() + "/RMX/BENCH.DAT", std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    hostpc::Instrument host(hostpc::open_line("rfc2217://127.0.0.1:" + std::to_string(instrument.port()), 115200));
    double bytes = 0, wall = 0, cpu = 0;
    for (auto _ : state) {
        try {
            const std::vector<std::string> listing = hostpc::list_directory(host, hostpc::Directory::System);
            int index = -1;
            for (std::size_t i = 0; i < listing.size(); ++i)
                if (listing[i] == "BENCH.DAT") index = static_cast<int>(i);
            if (index < 0) {
                state.SkipWithError("BENCH.DAT not listed");
                return;
            }
            const double cpu_start = cpu_seconds();
            const auto start = std::chrono::steady_clock::now();
            const auto files = hostpc::download(host, {index});
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (files.size() != 1 || files[0].bytes != content) {
                state.SkipWithError("the download differs from the file");
                return;
            }
            state.SetIterationTime(elapsed);
            bytes += static_cast<double>(content.size());
            wall += elapsed;
            cpu += cpu_seconds() - cpu_start;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    report(state, bytes, wall, cpu, kDownloadLimit);
    report_handshakes(state, bytes, wall);
}

void BM_FileUpload(benchmark::State& state) {
    RunningInstrument instrument;
    if (!instrument.ok()) {
        state.SkipWithError("instrument did not start");
        return;
    }
    const hostpc::Bytes content = pattern(static_cast<std::size_t>(state.range(0)));
    hostpc::Instrument host(hostpc::open_line("rfc2217://127.0.0.1:" + std::to_string(instrument.port()), 115200));
    double bytes = 0, wall = 0, cpu = 0;
    for (auto _ : state) {
        try {
            const double cpu_start = cpu_seconds();
            const auto start = std::chrono::steady_clock::now();
            hostpc::upload(host, hostpc::Directory::System, "BENCH.UP", content);
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(elapsed);
            bytes += static_cast<double>(content.size());
            wall += elapsed;
            cpu += cpu_seconds() - cpu_start;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    std::ifstream in(instrument.root() + "/RMX/BENCH.UP", std::ios::binary);
    const hostpc::Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stored != content) {
        state.SkipWithError("the instrument did not store the upload whole");
        return;
    }
    report(state, bytes, wall, cpu, kUploadLimit);
}

// The same download on COM1's cable in memory: the instrument polls in the
// benchmark thread, the host library runs in a second one, no TCP and no
// COM1 server between them. The difference to BM_FileDownload is what the
// RFC 2217 path costs per handshake.
void BM_FileDownloadOnTheCable(benchmark::State& state) {
    rmx_bench::BenchDrive drive;
    if (!drive.start()) {
        state.SkipWithError("instrument did not start");
        return;
    }
    sim::Board* board = sim::active_board();
    init_com(1, 115200);
    SerialTimeout = determine_timeout_count();
    board->bus.set_speed(1.0);
    const hostpc::Bytes content = pattern(static_cast<std::size_t>(state.range(0)));
    std::filesystem::create_directories(drive.root() + "/RMX");
    {
        std::ofstream out(drive.root() + "/RMX/BENCH.DAT", std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    hostpc::Instrument host(std::make_unique<rmx_test::CableLine>(board->com(1).cable()));
    double bytes = 0, wall = 0, cpu = 0, virtual_seconds = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::string error;
        double elapsed = 0;
        const double cpu_start = cpu_seconds();
        std::thread far_end([&] {
            try {
                const auto listing = hostpc::list_directory(host, hostpc::Directory::System);
                int index = -1;
                for (std::size_t i = 0; i < listing.size(); ++i)
                    if (listing[i] == "BENCH.DAT") index = static_cast<int>(i);
                const auto start = std::chrono::steady_clock::now();
                const auto files = hostpc::download(host, {index});
                elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (files.size() != 1 || files[0].bytes != content) error = "the download differs from the file";
            } catch (const std::exception& e) {
                error = e.what();
            }
            done = true;
        });
        const double virtual_start = static_cast<double>(board->clock.now()) / 1e9;
        while (!done) poll_comm();
        virtual_seconds += static_cast<double>(board->clock.now()) / 1e9 - virtual_start;
        far_end.join();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(elapsed);
        bytes += static_cast<double>(content.size());
        wall += elapsed;
        cpu += cpu_seconds() - cpu_start;
    }
    report(state, bytes, wall, cpu, kDownloadLimit);
    report_handshakes(state, bytes, wall);
    // The instrument's own time of the whole command (listing included).
    state.counters["virtual_protocol_fraction"] = bytes / virtual_seconds / kDownloadLimit;
}

BENCHMARK(BM_FileDownload)->Arg(40000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDownloadOnTheCable)->Arg(40000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileUpload)->Arg(10000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
