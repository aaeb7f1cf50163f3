// rmxctl calibrate absolute against the real rmx program with the nitrogen
// target mounted (--sim-ln2), started as soon as the host port opens: the
// operator's messages arrive, the accepted result is stored, and Ctrl-C
// cancels with the stored calibration untouched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/drive_files.h"
#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"

// Drives rmx and its tool rmxctl as separate processes that meet on a local TCP port. The fixture
// writes a calibration file, keeps its bytes in stored_ and only then starts rmx, so a test can
// tell by comparing bytes whether the file was replaced. One test lets rmxctl run to its end; the
// other spawns it directly, because it needs the process id to interrupt it and a growing output
// file to know when. Both finish by checking that the instrument reports standby.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rmx_test::read_file;
using rmx_test::run_command;
using rmx_test::ToolRun;

class AbsoluteCalibrationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(rmx_.drive() + "/RMX");
        const ToolRun calibration =
            run_command(std::string(RMX_BINARY) + " --root " + rmx_.drive() + " --write-calibration");
        ASSERT_EQ(calibration.status, 0) << calibration.out;
        stored_ = read_file(clb());
        ASSERT_FALSE(stored_.empty());
        port_ = rmx_test::free_port();
        ASSERT_GT(port_, 0);
        ASSERT_TRUE(rmx_.start({"--root", rmx_.drive(), "--host-port", std::to_string(port_), "--speed", "20",
                                "--sim-ln2"}));
        ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port_, 20s)) << "rmx did not open its host port";
    }
    void TearDown() override {
        // A failed assertion in SetUp skips the test body but not this method, so rmx may not have
        // been started.
        if (rmx_.running()) rmx_.end_with(SIGTERM, 5s);
    }

    std::string clb() const { return rmx_.drive() + "/RMX/ABSCAL.CLB"; }
    std::string tool(const std::string& args) const {
        return rmx_test::rmxctl_path() + " --port rfc2217://127.0.0.1:" + std::to_string(port_) + " --timeout 20 " +
               args;
    }

    rmx_test::RmxProcess rmx_;
    int port_ = 0;
    std::string stored_;
};

TEST_F(AbsoluteCalibrationEndToEnd, ToolFollowsTheCalibrationToItsEnd) {
    const ToolRun run = run_command(tool("calibrate absolute --yes --integration-time 2"));
    for (const char* m : {"Absolute calibration of CEDAR (model 3): nitrogen", "Moving elevation mirror to ambient target...",
                          "Now integrating on cold target...", "Moving elevation mirror back to scene...",
                          "Now calculating calibration parameters..."})
        EXPECT_NE(run.out.find(m), std::string::npos) << m << "\n" << run.out;
    // The mirror reached both targets: the result is accepted and stored.
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Calibration saved!"), std::string::npos) << run.out;
    EXPECT_NE(read_file(clb()), stored_);
    const ToolRun state = run_command(tool("run"));
    EXPECT_NE(state.out.find("standby"), std::string::npos) << state.out;
}

TEST_F(AbsoluteCalibrationEndToEnd, CtrlCCancelsAndLeavesTheStoredCalibration) {
    const std::string out_file = rmx_.dir() + "/rmxctl.out";
    std::vector<std::string> args = {rmx_test::rmxctl_path(), "--port", "rfc2217://127.0.0.1:" + std::to_string(port_),
                                     "--timeout", "20", "calibrate", "absolute", "--integration-time", "30"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The pointers refer to the buffers of args, which must stay alive and unchanged until the
    // spawn; the list has to end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reads from standard input meet end of file at once, so the tool cannot wait for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they were added: output goes to the file first, then errors
    // follow it there. The other way round, errors would go to the test's own output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // One limit covers both loops below: if the message takes 60 s to appear, 30 s are left for
    // the tool to end.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (read_file(out_file).find("Now integrating on cold target...") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ::kill(pid, SIGINT);
    // On Linux, -1 has its low seven bits set, which WIFEXITED does not take for an exit. If
    // waitpid does not report the child in time, the branch that kills and reaps it is therefore
    // taken.
    int status = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(20ms);
    }
    if (!WIFEXITED(status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "rmxctl did not end\n" << read_file(out_file);
    }
    const std::string out = read_file(out_file);
    // An exit status of 1 shows that the tool caught the signal and ended by itself; death by
    // SIGINT would have failed WIFEXITED above.
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("Cancel sent"), std::string::npos) << out;
    EXPECT_NE(out.find("Calibration cancelled"), std::string::npos) << out;
    EXPECT_EQ(read_file(clb()), stored_);
    const ToolRun state = run_command(tool("run"));
    EXPECT_NE(state.out.find("standby"), std::string::npos) << state.out;
}

}  // namespace
