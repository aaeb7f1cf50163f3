// The real rmx program on a drive that holds the calibration files of its
// simulated receivers: the start screen finds the calibration and both
// receivers and shows the sweeps of the time base.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sim/calibration_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts rmx as a child process that draws its screen into a text file, and judges the startup by
// the rows read back from that file. A test puts RAD.ID and the calibration files on a temporary
// drive, calls start() and then polls with start_screen(). The files must be in place before
// start(). The methods share pid_: a value above 0 is a child that still has to be reaped, and -1
// means there is none.
class CalibratedStart : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/rmx-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        drive_ = dir_ + "/drive";
        screen_ = dir_ + "/screen.txt";
        fs::create_directories(drive_ + "/RMX");
    }

    void TearDown() override {
        // The guard matters: kill with -1 would signal every process the user may reach. Waiting
        // for the child's end before the directory is removed keeps it from writing there
        // meanwhile.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void put(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the file is complete when
        // put returns.
        std::ofstream(drive_ + "/RMX/" + name, std::ios::binary) << text;
    }

    void start() {
        std::vector<std::string> args = {RMX_BINARY, "--root", drive_, "--screen", screen_, "--speed", "max"};
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen("/dev/null", "r", stdin);
            freopen("/dev/null", "w", stdout);
            execv(argv[0], argv.data());
            // Reached only if execv fails. _exit keeps the forked copy from running on into the
            // test framework; start_screen then reports the raw status 127 * 256 = 32512.
            _exit(127);
        }
    }

    // The screen's rows once startup has drawn the status line and the loop
    // its first idle values (bounded wait).
    std::vector<std::string> start_screen() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::vector<std::string> rows;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(screen_, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            rows.clear();
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t end = text.find('\n', at);
                // A last line without its newline is still being written. It is dropped, the row
                // count falls short, and the file is read again on the next pass.
                if (end == std::string::npos) break;
                rows.push_back(text.substr(at, end - at));
                at = end + 1;
            }
            // The count is tested first because the two row lookups rely on it. The texts must
            // match what the program draws letter for letter.
            if (rows.size() == 25 && rows[23].rfind("Masurement Status:", 0) == 0 && rows[15].rfind("Rec1T:", 0) == 0)
                return rows;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child has been reaped here, so its number may be reused; TearDown must not
                // signal it.
                pid_ = -1;
                ADD_FAILURE() << "rmx ended during startup, status " << status;
                return rows;
            }
            std::this_thread::sleep_for(50ms);
        }
        // The rows returned after a failure may be too few, which is why callers check for 25
        // before indexing.
        ADD_FAILURE() << "no start screen within 60 s";
        return rows;
    }

    static std::string padded(const std::string& text) {
        std::string row = text;
        // Filling up to the 80 columns makes an equality check also prove that nothing else stands
        // on the row.
        row.resize(80, ' ');
        return row;
    }

    std::string dir_, drive_, screen_;
    pid_t pid_ = -1;
};

TEST_F(CalibratedStart, FindsTheCalibrationAndBothReceivers) {
    put("RAD.ID", "3");
    std::string error;
    ASSERT_TRUE(sim::write_calibration_files(drive_, error)) << error;
    start();
    const auto r = start_screen();
    ASSERT_EQ(r.size(), 25u);
    EXPECT_EQ(r[2], padded("Calibration File: FOUND"));
    EXPECT_EQ(r[5], padded("Status Receiver 1:1    Status Receiver 2:1"));
    int total = 0, per_second = 0;
    ASSERT_EQ(std::sscanf(r[6].c_str(), "      Total Counts/Sec: %d     Channel Integration/Sec: %d", &total,
                          &per_second),
              2)
        << r[6];
    EXPECT_GT(per_second, 0);
    // Each division drops its remainder: a total of 1234 gives 123, then 12, then 120.
    EXPECT_EQ(per_second, total / 10 / 10 * 10) << "a tenth of the survey's sweeps per period";
    // Spaces in a sscanf format match any run of blanks, so the row is rebuilt from the parsed
    // numbers to check its exact spacing.
    EXPECT_EQ(r[6], padded("      Total Counts/Sec: " + std::to_string(total) +
                           "     Channel Integration/Sec: " + std::to_string(per_second)));
}

TEST_F(CalibratedStart, TwoChannelRadiometerShowsItsOneReceiver) {
    put("RAD.ID", "6");
    std::string error;
    ASSERT_TRUE(sim::write_calibration_files(drive_, error)) << error;
    start();
    const auto r = start_screen();
    ASSERT_EQ(r.size(), 25u);
    EXPECT_EQ(r[0].rfind("ID: ORV-GUM", 0), 0u) << r[0];
    EXPECT_EQ(r[2], padded("Calibration File: FOUND"));
    EXPECT_EQ(r[5], padded("Status Receiver 1:1    Status Receiver 2:0"));
    int total = 0, per_second = 0;
    ASSERT_EQ(std::sscanf(r[6].c_str(), "      Total Counts/Sec: %d     Channel Integration/Sec: %d", &total,
                          &per_second),
              2)
        << r[6];
    // With a total of 1234 this gives 123, then 61, then 610.
    EXPECT_EQ(per_second, total / 10 / 2 * 10) << "half the survey's sweeps per period: two channels";
}

}  // namespace
