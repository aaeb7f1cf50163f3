// End to end: the rmx program on the simulated board with its host port
// open, and rmxctl as a separate process talking to it over RFC 2217.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/drive_files.h"
#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rmx_test::free_port;
using rmx_test::rmxctl_path;
using rmx_test::run_command;
using rmx_test::ToolRun;

// rmxctl talking to the port.
std::string rmxctl_on(int port) { return rmxctl_path() + " --port rfc2217://127.0.0.1:" + std::to_string(port); }

// Runs one rmx process for each test and a new rmxctl process for each command, so what lasts from
// one command to the next, such as the line rate, is held by the instrument's side. Tests call
// start() themselves because the content of the drive has to be chosen before the program runs;
// the port it picks is the one rmxctl() then uses.
class EndToEnd : public ::testing::Test {
protected:
    // RAD.ID text, or nothing for an empty drive.
    void start(const char* rad_id = nullptr) {
        if (rad_id) {
            // The directory has to exist before the file can be written, and both are in place
            // before the program starts.
            fs::create_directories(rmx_.drive() + "/RMX");
            rmx_test::write_file(rmx_.drive() + "/RMX/RAD.ID", rad_id);
        }
        port_ = free_port();
        ASSERT_GT(port_, 0);
        ASSERT_TRUE(rmx_.start({"--root", rmx_.drive(), "--host-port", std::to_string(port_), "--speed", "20"}));
        // A started process may not be listening yet. Without this wait the first rmxctl could be
        // refused for reasons that have nothing to do with the test.
        ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port_, 20s)) << "rmx did not open its host port";
    }

    void TearDown() override {
        // Also runs after a failed assertion, so the program does not outlive its test; the check
        // covers a test in which it did not start or has already ended.
        if (rmx_.running()) rmx_.end_with(SIGTERM, 5s);
    }

    // Runs rmxctl with the arguments; stdout and stderr together.
    ToolRun rmxctl(const std::string& args) const { return run_command(rmxctl_on(port_) + " " + args); }

    rmx_test::RmxProcess rmx_;
    int port_ = 0;
};

TEST_F(EndToEnd, IdentifyOnAnEmptyDriveShowsTheCedar) {
    start();
    const ToolRun run = rmxctl("identify");
    // The checks of the output mean little if the command failed, so the test stops here and
    // prints what rmxctl said.
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("model code:   3\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("model:        CEDAR\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("calibration:  not found\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("second IRR:   no\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("description:  Water Vapour Profiler (22-32 GHz) + Temperature Profiler (51-58 GHz)\n"),
              std::string::npos)
        << run.out;

    const ToolRun json = rmxctl("identify --json");
    ASSERT_EQ(json.status, 0) << json.out;
    // The fragment spans three fields, so it fixes their order and spacing as well as their
    // values.
    EXPECT_NE(json.out.find("\"model_code\": 3, \"model\": \"CEDAR\", \"calibration\": \"not found\""),
              std::string::npos)
        << json.out;
}

TEST_F(EndToEnd, IdentifyShowsTheModelOfRadId) {
    // The text 12 must come back as the number 12 and select another model than the empty drive
    // does.
    start("12");
    const ToolRun run = rmxctl("identify");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("model code:   12\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("model:        JUNIPER-183\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("description:  Low Water Vapour Profiler (183-197 GHz)\n"), std::string::npos) << run.out;
}

// A new process connects for each call, so this also covers a hundred connections opened and
// closed against the same running instrument.
TEST_F(EndToEnd, AHundredIdentifyCallsInARowAllSucceed) {
    start();
    for (int i = 0; i < 100; ++i) {
        const ToolRun run = rmxctl("identify --json");
        // Stops at the first failure, which keeps a broken link from being reported again by the
        // calls that follow.
        ASSERT_EQ(run.status, 0) << "call " << i << ": " << run.out;
        ASSERT_NE(run.out.find("\"model_code\": 3"), std::string::npos) << "call " << i << ": " << run.out;
    }
}

TEST_F(EndToEnd, BothWaysOfChangingTheRateLeaveTheLinkWorking) {
    start();
    // From here the instrument's line runs at 9600, so the next commands have to name that rate.
    ToolRun run = rmxctl("baud 9600 --via-lines");
    ASSERT_EQ(run.status, 0) << run.out;
    run = rmxctl("--baud 9600 identify");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("model code:   3"), std::string::npos) << run.out;

    // The first --baud is the rate at which this command is sent, the second the rate to change
    // to. Afterwards identify works without the option again.
    run = rmxctl("--baud 9600 baud 115200");
    ASSERT_EQ(run.status, 0) << run.out;
    run = rmxctl("identify");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("model code:   3"), std::string::npos) << run.out;

    // The four bytes sent with T8 come back in the reply to T7, which shows that data crosses the
    // restored link both ways and stays in the instrument between two rmxctl processes.
    run = rmxctl("raw T8 --send 07000000");
    ASSERT_EQ(run.status, 0) << run.out;
    run = rmxctl("raw T7 --replies 1");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("type 0, 4 bytes: 07 00 00 00"), std::string::npos) << run.out;
}

TEST_F(EndToEnd, ToolErrorsSayWhatFailedAndExitNonZero) {
    start();
    // Nothing listens on the next port.
    const ToolRun refused = run_command(rmxctl_on(free_port()) + " identify");
    // In these cases status 1 means that the line or the instrument failed, and 2 that the command
    // line was not accepted.
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("cannot connect"), std::string::npos) << refused.out;

    ToolRun run = rmxctl("baud 12345");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("not a rate"), std::string::npos) << run.out;
    run = rmxctl("frobnicate");
    EXPECT_EQ(run.status, 2) << run.out;
    // A reply that never comes: "Z1" has none.
    run = rmxctl("--timeout 1 raw Z1 --replies 1");
    // The one-second limit keeps this short, since the command has to wait it out.
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("no answer from the instrument"), std::string::npos) << run.out;
    for (const char* help : {"--help", "identify --help", "version --help", "baud --help", "raw --help"}) {
        run = rmxctl(help);
        EXPECT_EQ(run.status, 0) << help;
        EXPECT_NE(run.out.find("usage: rmxctl"), std::string::npos) << help;
    }
    // The instrument is still there.
    run = rmxctl("version");
    // Comes last on purpose: the unanswered request above must not keep the instrument from
    // serving the next command.
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("instrument: CEDAR (model code 3)"), std::string::npos) << run.out;
}

}  // namespace
