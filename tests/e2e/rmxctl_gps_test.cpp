// rmxctl gps against the running instrument program: the fix, the position
// and the time it prints are the simulated receiver's, with or without a fix.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSpeed = 20;

// Seconds of "time:      2025-01-01 hh:mm:ss UTC" after 2025-01-01 00:00:00;
// -1 when there is no such line of that day.
int seconds_into_the_day(const std::string& out) {
    const std::size_t at = out.find("time:      ");
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (at == std::string::npos ||
        std::sscanf(out.c_str() + at, "time: %d-%d-%d %d:%d:%d UTC", &y, &mo, &d, &h, &mi, &s) != 6 ||
        y != 2025 || mo != 1 || d != 1)
        return -1;
    return h * 3600 + mi * 60 + s;
}

struct Site {
    const char* name;
    const char* faults;          // --sim-fault, empty for none
    const char* receiver;        // the receiver line
    const char* position;        // the position line, empty when none is printed
    const char* json_position;
};

class RmxctlGps : public ::testing::TestWithParam<Site> {};

TEST_P(RmxctlGps, PrintsTheSimulatedReceiversFixPositionAndTime) {
    const Site& site = GetParam();
    rmx_test::RmxProcess rmx;
    const int port = rmx_test::free_port();
    ASSERT_GT(port, 0);
    std::vector<std::string> args = {"--root", rmx.drive(), "--host-port", std::to_string(port), "--speed",
                                     std::to_string(kSpeed), "--clock", "2025-01-01T00:00:00", "--sim-gps",
                                     "-33.925,-18.4241", "--screen", rmx.screen_file()};
    if (*site.faults) args.insert(args.end(), {"--sim-fault", site.faults});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(rmx.start(args));
    ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port, 20s));
    const std::vector<std::string> screen = rmx.wait_for_screen({{23, "Masurement Status:"}});
    ASSERT_EQ(screen.size(), 25u);
    EXPECT_EQ(screen[7].rfind("GPS-Clock: FOUND", 0), 0u) << screen[7];
    const std::string tool =
        rmx_test::rmxctl_path() + " --port rfc2217://127.0.0.1:" + std::to_string(port) + " --timeout 30 ";

    const rmx_test::ToolRun text = rmx_test::run_command(tool + "gps");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find(std::string("receiver:  ") + site.receiver + "\n"), std::string::npos) << text.out;
    if (*site.position)
        EXPECT_NE(text.out.find(std::string("position:  ") + site.position + "\n"), std::string::npos) << text.out;
    else
        EXPECT_EQ(text.out.find("position:"), std::string::npos) << text.out;
    // The simulator's UTC: from the clock it was started with, paced at
    // most kSpeed times wall time; the host's own clock is another year.
    const int t = seconds_into_the_day(text.out);
    EXPECT_GE(t, 0) << text.out;
    EXPECT_LE(t, kSpeed * wall + 5) << text.out;

    const rmx_test::ToolRun json = rmx_test::run_command(tool + "gps --json");
    EXPECT_EQ(json.status, 0) << json.out;
    EXPECT_NE(json.out.find(site.json_position), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"time\": \"2025-01-01 "), std::string::npos) << json.out;
    EXPECT_EQ(rmx.end_with(SIGTERM, 10s), 27);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, RmxctlGps,
    ::testing::Values(Site{"SouthWestWithFix", "", "found, fix", "-33.92500 -18.42410 (3355.5000 S, 01825.4460 W)",
                           "\"flag\": 1, \"fix\": true, \"latitude\": -33.925"},
                      Site{"NoFix", "gps=no-fix", "found, no fix", "",
                           "\"flag\": 2, \"fix\": false, \"latitude\": null, \"longitude\": null"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
