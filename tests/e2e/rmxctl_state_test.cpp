// rmxctl's azimuth, elevation and sensors commands against the running
// instrument program with its simulated azimuth positioner.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"

namespace {

using namespace std::chrono_literals;

TEST(RmxctlState, TheAzimuthIsMovedAndReadAndTheSensorsShown) {
    rmx_test::RmxProcess rmx;
    const int port = rmx_test::free_port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(rmx.start({"--root", rmx.drive(), "--host-port", std::to_string(port), "--speed", "20",
                           "--clock", "2025-01-01T00:00:00", "--sim-azimuth-baud", "19200", "--screen",
                           rmx.screen_file()}));
    ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port, 20s));
    // The host waits for the end of startup, which finds and references the
    // positioner (a command meanwhile would run nested inside it).
    ASSERT_EQ(rmx.wait_for_screen({{23, "Masurement Status:"}}).size(), 25u);
    const std::string tool =
        rmx_test::rmxctl_path() + " --port rfc2217://127.0.0.1:" + std::to_string(port) + " --timeout 30 ";

    const rmx_test::ToolRun go = rmx_test::run_command(tool + "azimuth goto 30");
    EXPECT_EQ(go.status, 0) << go.out;
    EXPECT_NE(go.out.find("azimuth:    30.000 deg"), std::string::npos) << go.out;

    const rmx_test::ToolRun get = rmx_test::run_command(tool + "azimuth get --json");
    EXPECT_EQ(get.status, 0) << get.out;
    // The angle and "moving" are matched as one string, so the positioner must be at 30.000 and at
    // rest in the same answer.
    EXPECT_NE(get.out.find("\"azimuth\": 30.000, \"moving\": 0"), std::string::npos) << get.out;
    EXPECT_NE(get.out.find("\"referenced\": true"), std::string::npos) << get.out;

    const rmx_test::ToolRun sensors = rmx_test::run_command(tool + "sensors --json");
    EXPECT_EQ(sensors.status, 0) << sensors.out;
    EXPECT_NE(sensors.out.find("\"own_azimuth\": 1"), std::string::npos) << sensors.out;

    // One case for each way to get the words wrong: no action, an angle that is not a number, no
    // angle, and a word too many. The status must be exactly 2; another nonzero status would fail
    // here too.
    for (const char* bad : {"azimuth", "azimuth goto north", "elevation goto", "sensors now"}) {
        const rmx_test::ToolRun r = rmx_test::run_command(tool + bad);
        EXPECT_EQ(r.status, 2) << bad << ": " << r.out;
    }
    EXPECT_EQ(rmx.end_with(SIGTERM, 10s), 27);
}

}  // namespace
