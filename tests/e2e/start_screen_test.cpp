// The real rmx program on an empty drive: its start screen as the screen
// file shows it, and its end on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StartScreen : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rmx-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        screen_ = dir_ + "/screen.txt";
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void start(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {RMX_BINARY, "--root", dir_ + "/drive", "--screen", screen_, "--speed", "max"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen("/dev/null", "r", stdin);
            freopen("/dev/null", "w", stdout);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    // The screen file's rows (without their newlines), empty before it exists.
    std::vector<std::string> rows(std::string* raw = nullptr) const {
        std::ifstream in(screen_, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (raw) *raw = text;
        std::vector<std::string> out;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) break;
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

    // Waits (bounded) until startup has drawn the status line and the loop
    // its first idle values.
    std::vector<std::string> wait_for_start_screen(std::string& raw) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto r = rows(&raw);
            if (r.size() == 25 && r[23].rfind("Masurement Status:", 0) == 0 && r[15].rfind("Rec1T:", 0) == 0)
                return r;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                ADD_FAILURE() << "rmx ended during startup, status " << status;
                return r;
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no start screen within 60 s";
        return rows(&raw);
    }

    // Sends the signal and returns the exit status (-1 when not a normal exit).
    int end_with(int sig) {
        kill(pid_, sig);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -2;
    }

    static std::string padded(const std::string& text) {
        std::string row = text;
        row.resize(80, ' ');
        return row;
    }

    std::string dir_;
    std::string screen_;
    pid_t pid_ = -1;
};

TEST_F(StartScreen, EmptyDriveShowsTheCedarInStandbyAndEndsOnSigterm) {
    start({"--disk-kb", "2000000"});
    std::string raw;
    const auto r = wait_for_start_screen(raw);
    ASSERT_EQ(r.size(), 25u);
    EXPECT_EQ(raw.size(), 25u * 81u) << "25 rows of 80 characters and a newline";
    for (const auto& row : r) EXPECT_EQ(row.size(), 80u);

    EXPECT_EQ(r[0], padded("ID: ORV-CEDAR, Humidity and Temperature Profiler (Version 7.61)"));
    EXPECT_EQ(r[1], padded(std::string(75, '-')));
    EXPECT_EQ(r[2], padded("Calibration File: NOT FOUND"));
    EXPECT_EQ(r[3], padded("Data Aquisition Board: OK"));
    EXPECT_EQ(r[4], padded("Sensor Calibration File: NOT FOUND"));
    EXPECT_EQ(r[7], padded("GPS-Clock: NOT FOUND"));
    EXPECT_EQ(r[8], padded("Elevation Mirror Controller: NOT OPERATING"));
    EXPECT_EQ(r[9], padded("Configuration: 1 0 0 0 0 0 0 0 0 0 0 40"));
    EXPECT_EQ(r[10], padded("Filter Shifts: 0.000, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000"));
    int timeout_count = 0;
    ASSERT_EQ(std::sscanf(r[12].c_str(), "Serial Timeout Count: %d", &timeout_count), 1) << r[12];
    EXPECT_GT(timeout_count, 0);
    EXPECT_EQ(r[12], padded("Serial Timeout Count: " + std::to_string(timeout_count)));
    EXPECT_EQ(r[13], padded("")) << "no infrared radiometer";
    EXPECT_EQ(r[14], padded("Backup Storage Threshold: 771000 kBytes"));
    EXPECT_TRUE(rmx_test::idle_temperatures_row(r[15])) << r[15];
    EXPECT_TRUE(rmx_test::idle_weather_row(r[16])) << r[16];
    EXPECT_EQ(r[22], padded("")) << "no damaged stored run";
    EXPECT_EQ(r[23], padded("Masurement Status: STANDBY                "));

    EXPECT_EQ(end_with(SIGTERM), 27);
}

TEST_F(StartScreen, SigintEndsTheProgramAsItsKeyDoes) {
    start({});
    std::string raw;
    const auto r = wait_for_start_screen(raw);
    ASSERT_EQ(r.size(), 25u);
    EXPECT_EQ(end_with(SIGINT), 3);
}

}  // namespace
