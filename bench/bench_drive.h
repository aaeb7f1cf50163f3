// What the benchmark programs share: drive C: in a fresh temporary
// directory, removed when the object goes, with the simulated platform
// started on it (virtual time running free, no terminal, the clock at
// 2025-01-01 00:00:00 UTC) and stopped again; and the process's CPU time.
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace rmx_bench {

// CPU time of the process so far (user and system), in seconds.
inline double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class BenchDrive {
public:
    BenchDrive() {
        char pattern[] = "/tmp/rmx-bench-XXXXXX";
        if (const char* dir = mkdtemp(pattern)) root_ = dir;
    }
    ~BenchDrive() {
        if (started_) platform::stop();
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    BenchDrive(const BenchDrive&) = delete;
    BenchDrive& operator=(const BenchDrive&) = delete;

    // The directory that stands for drive C:; empty when it could not be made.
    const std::string& root() const { return root_; }

    // Starts the simulated platform on the drive; host_port nonzero offers
    // COM1 over RFC 2217 there. False when the drive or the platform failed.
    bool start(int host_port = 0) {
        if (root_.empty() || started_) return started_;
        platform::Options options;
        options.root = root_;
        options.speed = 0.0;
        options.terminal = false;
        options.clock_start_unix = 1735689600;
        options.host_port = host_port;
        std::string error;
        started_ = platform::start(options, error);
        return started_;
    }
    bool started() const { return started_; }

private:
    std::string root_;
    bool started_ = false;
};

}  // namespace rmx_bench
