// End to end: the calibration schedule of a running definition as rmxctl
// shows it, and an immediate calibration asked for with rmxctl.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "hostpc/definition_toml.h"
#include "tests/support/drive_files.h"
#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"

namespace {

using namespace std::chrono_literals;
using rmx_test::run_command;
using rmx_test::ToolRun;

struct Times {
    int relative_last = -1, relative_next = -1, noise_last = -1, noise_next = -1, running = -1;
};

// The fields of `rmxctl schedule --json`.
bool parse_schedule(const std::string& json, Times& t) {
    int tip_last, tip_next;
    return std::sscanf(json.c_str(),
                       "{\"relative\": {\"last\": %d, \"next\": %d}, \"noise\": {\"last\": %d, \"next\": %d}, "
                       "\"sky_tipping\": {\"last\": %d, \"next\": %d}, \"running\": %d}",
                       &t.relative_last, &t.relative_next, &t.noise_last, &t.noise_next, &tip_last, &tip_next,
                       &t.running) == 7;
}

TEST(CalibrationScheduleEndToEnd, RmxctlShowsTheTimetableAndARequestedCalibrationRuns) {
    rmx_test::RmxProcess rmx;
    std::filesystem::create_directories(rmx.drive() + "/RMX");
    const ToolRun calibration = run_command(std::string(RMX_BINARY) + " --root " + rmx.drive() + " --write-calibration");
    ASSERT_EQ(calibration.status, 0) << calibration.out;
    // Noise calibrations every 30 s from the start, relative ones on the
    // hours.
    const std::string toml =
        "name = \"SCHED\"\n[clock]\nutc = true\n[start]\nwait = false\n[files]\nwrite = false\ncontinuous = false\n"
        "[stop]\nat_time = false\nduration_s = 3600\n[pointing]\nscanning = false\nazimuth = 0.0\nelevation = 90.0\n"
        "[noise_calibration]\nenabled = true\nperiod_s = 30\ntrigger_mode = 0\nlog = false\nreceiver1 = true\n"
        "receiver2 = false\n"
        "[relative_calibration]\nenabled = true\nperiod_s = 3600\ntrigger_mode = 1\nintegration_time_s = 10\n";
    const hostpc::Bytes b = hostpc::encode_definition(hostpc::parse_definition_toml(toml));
    rmx_test::write_file(rmx.drive() + "/RMX/M1", std::string(b.begin(), b.end()));
    const int port = rmx_test::free_port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(rmx.start({"--root", rmx.drive(), "--host-port", std::to_string(port), "--speed", "20", "--clock",
                           "2025-01-01T00:00:10"}));
    ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port, 20s));
    const std::string rmxctl =
        rmx_test::rmxctl_path() + " --port rfc2217://127.0.0.1:" + std::to_string(port) + " --timeout 20 ";
    ASSERT_EQ(run_command(rmxctl + "start").status, 0);

    // Polls the schedule until the condition holds (bounded, generous for
    // a loaded machine).
    Times t;
    auto until = [&](auto condition) {
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < deadline) {
            const ToolRun r = run_command(rmxctl + "schedule --json");
            if (r.status == 0 && parse_schedule(r.out, t) && condition()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    // The first noise calibration runs at the definition's first call, before
    // that call sets up the relative schedule: both are there after it.
    ASSERT_TRUE(until([&] { return t.noise_last > 0 && t.relative_next > 0; })) << "no noise calibration";
    EXPECT_EQ(t.noise_next - t.noise_last, 30);
    EXPECT_EQ(t.relative_next % 3600, 0);  // on the hour
    EXPECT_GT(t.relative_next, t.noise_last);

    // Asked for now, the relative calibration runs long before its hour.
    ASSERT_EQ(t.relative_last, 0);
    const int slot = t.relative_next;
    const ToolRun asked = run_command(rmxctl + "calibrate relative");
    ASSERT_EQ(asked.status, 0) << asked.out;
    EXPECT_EQ(asked.out, "relative calibration requested\n");
    ASSERT_TRUE(until([&] { return t.relative_last > 0; })) << "the requested calibration did not run";
    EXPECT_LT(t.relative_last, slot - 3000);
    EXPECT_EQ(t.relative_next, slot);

    const ToolRun shown = run_command(rmxctl + "schedule");
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out.rfind("calibration  last                 next", 0), 0u) << shown.out;
    EXPECT_NE(shown.out.find("\nsky tipping  none                 none"), std::string::npos) << shown.out;
    EXPECT_EQ(run_command(rmxctl + "calibrate sideways").status, 2);
    rmx.end_with(SIGTERM, 5s);
}

}  // namespace
