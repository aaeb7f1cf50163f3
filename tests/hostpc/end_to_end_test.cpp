// End to end: the rmx program on the simulated board with its host port
// open, and rmxctl as a separate process talking to it over RFC 2217.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool port_open(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

struct ToolRun {
    int status = -1;
    std::string out;
};

class EndToEnd : public ::testing::Test {
protected:
    // RAD.ID text, or nothing for an empty drive.
    void start(const char* rad_id = nullptr) {
        char pattern[] = "/tmp/rmx-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        if (rad_id) {
            fs::create_directories(root_ / "RMX");
            std::ofstream(root_ / "RMX" / "RAD.ID") << rad_id;
        }
        port_ = free_port();
        ASSERT_GT(port_, 0);
        const std::string port = std::to_string(port_);
        const std::string root = root_.string();
        const char* argv[] = {RMX_BINARY, "--root", root.c_str(), "--host-port", port.c_str(),
                              "--speed", "20", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ASSERT_EQ(posix_spawn(&child_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!port_open(port_)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "rmx did not open its host port";
            std::this_thread::sleep_for(20ms);
        }
    }

    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGTERM);
            int status = 0;
            bool exited = false;
            for (int i = 0; i < 250 && !exited; ++i) {
                exited = ::waitpid(child_, &status, WNOHANG) == child_;
                if (!exited) std::this_thread::sleep_for(20ms);
            }
            if (!exited) {
                ::kill(child_, SIGKILL);
                ::waitpid(child_, &status, 0);
            }
        }
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    // Runs rmxctl with the arguments; stdout and stderr together.
    ToolRun rmxctl(const std::string& args) const {
        const std::string tool = (fs::path(RMX_BINARY).parent_path() / "rmxctl").string();
        const std::string command = tool + " --port rfc2217://127.0.0.1:" + std::to_string(port_) + " " + args + " 2>&1";
        ToolRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return run;
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe)) run.out += buf;
        const int status = ::pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    fs::path root_;
    int port_ = 0;
    pid_t child_ = -1;
};

TEST_F(EndToEnd, IdentifyOnAnEmptyDriveShowsTheCedar) {
    start();
    const ToolRun run = rmxctl("identify");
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
    EXPECT_NE(json.out.find("\"model_code\": 3, \"model\": \"CEDAR\", \"calibration\": \"not found\""),
              std::string::npos)
        << json.out;
}

TEST_F(EndToEnd, IdentifyShowsTheModelOfRadId) {
    start("12");
    const ToolRun run = rmxctl("identify");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("model code:   12\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("model:        JUNIPER-183\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("description:  Low Water Vapour Profiler (183-197 GHz)\n"), std::string::npos) << run.out;
}

TEST_F(EndToEnd, AHundredIdentifyCallsInARowAllSucceed) {
    start();
    for (int i = 0; i < 100; ++i) {
        const ToolRun run = rmxctl("identify --json");
        ASSERT_EQ(run.status, 0) << "call " << i << ": " << run.out;
        ASSERT_NE(run.out.find("\"model_code\": 3"), std::string::npos) << "call " << i << ": " << run.out;
    }
}

TEST_F(EndToEnd, BothWaysOfChangingTheRateLeaveTheLinkWorking) {
    start();
    ToolRun run = rmxctl("baud 9600 --via-lines");
    ASSERT_EQ(run.status, 0) << run.out;
    run = rmxctl("--baud 9600 identify");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("model code:   3"), std::string::npos) << run.out;

    run = rmxctl("--baud 9600 baud 115200");
    ASSERT_EQ(run.status, 0) << run.out;
    run = rmxctl("identify");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("model code:   3"), std::string::npos) << run.out;

    run = rmxctl("raw T8 --send 07000000");
    ASSERT_EQ(run.status, 0) << run.out;
    run = rmxctl("raw T7 --replies 1");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("type 0, 4 bytes: 07 00 00 00"), std::string::npos) << run.out;
}

TEST_F(EndToEnd, ToolErrorsSayWhatFailedAndExitNonZero) {
    start();
    // Nothing listens on the next port.
    const std::string tool = (fs::path(RMX_BINARY).parent_path() / "rmxctl").string();
    const int closed = free_port();
    FILE* pipe = ::popen((tool + " --port rfc2217://127.0.0.1:" + std::to_string(closed) + " identify 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    const int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("cannot connect"), std::string::npos) << out;

    ToolRun run = rmxctl("baud 12345");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("not a rate"), std::string::npos) << run.out;
    run = rmxctl("frobnicate");
    EXPECT_EQ(run.status, 2) << run.out;
    // A reply that never comes: "Z1" has none.
    run = rmxctl("--timeout 1 raw Z1 --replies 1");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("no answer from the instrument"), std::string::npos) << run.out;
    for (const char* help : {"--help", "identify --help", "version --help", "baud --help", "raw --help"}) {
        run = rmxctl(help);
        EXPECT_EQ(run.status, 0) << help;
        EXPECT_NE(run.out.find("usage: rmxctl"), std::string::npos) << help;
    }
    // The instrument is still there.
    run = rmxctl("version");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("instrument: CEDAR (model code 3)"), std::string::npos) << run.out;
}

}  // namespace
