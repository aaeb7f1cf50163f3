// The real rmx program on an empty drive: its start screen as the screen
// file shows it, and its end on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/core/test_files.h"
#include "tests/support/rmx_process.h"

namespace {

using rmx_test::padded;

class StartScreen : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& extra) { ASSERT_TRUE(rmx_.start_with_screen(extra)); }

    // Waits (bounded) until startup has drawn the status line and the loop
    // its first idle values.
    std::vector<std::string> wait_for_start_screen(std::string& raw) {
        return rmx_.wait_for_screen({{23, "Masurement Status:"}, {15, "Rec1T:"}}, &raw);
    }

    // Sends the signal and returns the exit status (-1 when not a normal exit).
    int end_with(int sig) { return rmx_.end_with(sig); }

    rmx_test::RmxProcess rmx_;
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
    // The simulated GPS receiver and azimuth positioner are fitted: the
    // receiver set the clock, the positioner was found and referenced.
    EXPECT_EQ(r[7].substr(0, 45), padded("GPS-Clock: FOUND").substr(0, 45));
    EXPECT_EQ(r[7].substr(45, 5), "Date:") << r[7];
    EXPECT_NE(r[8].find("Azi. Posit. : SUCCESS"), std::string::npos) << r[8];
    EXPECT_EQ(r[8].rfind("Elevation Mirror Controller: OK", 0), 0u) << r[8];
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

// The program directory and its files in another letter case are the ones
// used, as on DOS: no second RMX beside them.
TEST_F(StartScreen, ProgramDirectoryInAnyLetterCaseIsTheOneUsed) {
    for (const char* name : {"rmx", "Rmx"}) {
        SCOPED_TRACE(name);
        rmx_test::RmxProcess rmx;
        std::filesystem::create_directories(rmx.drive() + "/" + name);
        rmx_test::write_file(rmx.drive() + "/" + name + "/rad.id", "12");
        ASSERT_TRUE(rmx.start_with_screen());
        const auto r = rmx.wait_for_screen({{23, "Masurement Status:"}, {15, "Rec1T:"}});
        ASSERT_EQ(r.size(), 25u);
        EXPECT_EQ(r[0], padded("ID: ORV-JUNIPER-183, Low Humidity Profiler (Version 7.61)"));
        EXPECT_EQ(rmx.end_with(SIGTERM), 27);
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(rmx.drive()))
            entries.push_back(e.path().filename().string());
        EXPECT_EQ(entries, std::vector<std::string>{name});
        EXPECT_TRUE(std::filesystem::is_directory(rmx.drive() + "/" + name + "/RMXDATA"));
    }
}

TEST_F(StartScreen, SigintEndsTheProgramAsItsKeyDoes) {
    start({});
    std::string raw;
    const auto r = wait_for_start_screen(raw);
    ASSERT_EQ(r.size(), 25u);
    EXPECT_EQ(end_with(SIGINT), 3);
}

}  // namespace
