// End to end: rmxctl follows a recording run of the rmx program sample by
// sample, and every sample it printed is the one the product file holds,
// with the same time and values. Also status, clock, settings and
// frequencies through rmxctl against the running program.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostpc/definition_toml.h"
#include "hostpc/product_decoder.h"
#include "tests/support/drive_files.h"
#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rmx_test::run_command;
using rmx_test::ToolRun;

// One sample of follow --json: its time and values.
struct Followed {
    int time = 0;
    std::vector<float> values;
};

std::vector<Followed> parse_follow(const std::string& out) {
    std::vector<Followed> samples;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto t = line.find("\"time\": ");
        const auto v = line.find("\"values\": [");
        if (t == std::string::npos || v == std::string::npos) continue;
        Followed f;
        f.time = std::atoi(line.c_str() + t + 8);
        std::istringstream values(line.substr(v + 11, line.find(']', v) - v - 11));
        std::string item;
        while (std::getline(values, item, ',')) f.values.push_back(std::strtof(item.c_str(), nullptr));
        samples.push_back(f);
    }
    return samples;
}

class FollowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(rmx_.drive() + "/RMX");
        const ToolRun calibration =
            run_command(std::string(RMX_BINARY) + " --root " + rmx_.drive() + " --write-calibration");
        ASSERT_EQ(calibration.status, 0) << calibration.out;
        port_ = rmx_test::free_port();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override {
        if (rmx_.running()) rmx_.end_with(SIGTERM, 5s);
    }

    void start() {
        ASSERT_TRUE(rmx_.start({"--root", rmx_.drive(), "--host-port", std::to_string(port_), "--speed", "10",
                                "--screen", rmx_.screen_file(), "--clock", "2025-01-01T00:00:00"}));
        ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port_, 20s)) << "rmx did not open its host port";
        // The host is served during the startup's mirror moves already; the
        // engine's time runs once the idle loop does.
        rmx_.wait_for_screen({{23, "Masurement Status: STANDBY"}, {15, "Rec1T:"}});
    }
    ToolRun rmxctl(const std::string& args) {
        return run_command(rmx_test::rmxctl_path() + " --port rfc2217://127.0.0.1:" + std::to_string(port_) +
                           " --timeout 20 " + args);
    }
    std::string drive_file(const std::string& name) const { return rmx_.drive() + "/RMX/" + name; }
    // M1: detector voltages and housekeeping, for the seconds given.
    void put_recording_definition(int seconds) {
        const std::string toml =
            "name = \"FOLLOW\"\ndetector_voltage_recording = true\n[clock]\nutc = true\n"
            "[start]\nwait = false\n[files]\nwrite = true\ncontinuous = false\n[stop]\nat_time = false\n"
            "duration_s = " + std::to_string(seconds) +
            "\n[pointing]\nscanning = false\nazimuth = 0.0\nelevation = 90.0\n"
            "[housekeeping]\nenabled = true\ncontent = 1\nintegration_time_s = 2\n";
        const hostpc::Bytes m1 = hostpc::encode_definition(hostpc::parse_definition_toml(toml));
        rmx_test::write_file(drive_file("M1"), std::string(m1.begin(), m1.end()));
    }
    // Records of the archive's only member of the type, -1 without one.
    int archived_records(const std::string& type) {
        const hostpc::Archive archive = hostpc::read_archive(drive_file("RMXDATA/" + type + "/" + type + ".FN"));
        if (archive.members.size() != 1) return -1;
        return static_cast<int>(
            hostpc::decode_product(hostpc::extract_member(archive, archive.members[0]), archive.members[0].name)
                .times.size());
    }

    rmx_test::RmxProcess rmx_;
    int port_ = 0;
};

TEST_F(FollowEndToEnd, SamplesFollowedDuringARunAreTheOnesItsFileHolds) {
    put_recording_definition(40);
    start();
    ToolRun run = rmxctl("start");
    ASSERT_EQ(run.status, 0) << run.out;
    const ToolRun follow = rmxctl("follow --products lv0 --interval 0.2 --until-standby --json");
    ASSERT_EQ(follow.status, 0) << follow.out;
    const std::vector<Followed> samples = parse_follow(follow.out);
    ASSERT_GE(samples.size(), 3u) << follow.out;

    // The run is over: its level-0 file is in the archive.
    const hostpc::Archive archive = hostpc::read_archive(drive_file("RMXDATA/LV0/LV0.FN"));
    ASSERT_EQ(archive.members.size(), 1u);
    const hostpc::ProductFile lv0 =
        hostpc::decode_product(hostpc::extract_member(archive, archive.members[0]), archive.members[0].name);
    std::map<int, std::size_t> record_at;
    for (std::size_t r = 0; r < lv0.times.size(); ++r) record_at[lv0.times[r]] = r;
    const int channels = lv0.column_width("detector_voltage");
    ASSERT_EQ(channels, 14);
    for (const Followed& s : samples) {
        ASSERT_TRUE(record_at.count(s.time)) << "no record of " << s.time;
        ASSERT_GE(s.values.size(), static_cast<std::size_t>(channels + 3));
        const std::size_t r = record_at[s.time];
        for (int c = 0; c < channels; ++c)
            EXPECT_FLOAT_EQ(s.values[c], static_cast<float>(lv0.at(r, "detector_voltage", c))) << s.time << " " << c;
        EXPECT_FLOAT_EQ(s.values[channels], static_cast<float>(lv0.at(r, "elevation")));
    }
}

TEST_F(FollowEndToEnd, RestartClosesEveryOpenProductFileFirst) {
    put_recording_definition(3600);
    start();
    ASSERT_EQ(rmxctl("start").status, 0);
    const ToolRun follow = rmxctl("follow --products hkd,lv0 --count 4 --seconds 60");
    ASSERT_EQ(follow.status, 0) << follow.out;
    // The instrument may go before the host has seen the end of its frame.
    rmxctl("raw VC4");
    // The board restarts: the program ends as after a processor reset.
    EXPECT_EQ(rmx_.end_with(0, 30s), 254);
    EXPECT_GT(archived_records("LV0"), 0);
    EXPECT_GT(archived_records("HKD"), 0);
}

TEST_F(FollowEndToEnd, ClockSettingsAndFrequenciesThroughRmxctl) {
    start();
    ToolRun r = rmxctl("clock set 2024-02-29T23:59:58");
    ASSERT_EQ(r.status, 0) << r.out;
    // "A3" gives the engine's time, taken once per clock second: a set served
    // inside the idle integration shows from the next second on.
    const auto set_time_shows = [](const std::string& out) {
        return out.find("\"text\": \"2024-02-29T23:5") != std::string::npos ||
               out.find("\"text\": \"2024-03-01T00:0") != std::string::npos;
    };
    for (int k = 0; k < 5; ++k) {
        r = rmxctl("clock get --json");
        ASSERT_EQ(r.status, 0) << r.out;
        if (set_time_shows(r.out)) break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(set_time_shows(r.out)) << r.out;
    EXPECT_EQ(rmxctl("clock set 2024-02-30T12:00:00").status, 2);

    r = rmxctl("settings set --humidity-threshold 0.55 --skytip-angles 30,42,90 --hkd-interval 20");
    ASSERT_EQ(r.status, 0) << r.out;
    r = rmxctl("settings show --json");
    EXPECT_NE(r.out.find("\"humidity_threshold\": 0.55,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"skytip_angles\": [30, 42, 90]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"hkd_interval\": 20,"), std::string::npos) << r.out;

    r = rmxctl("frequencies set --rec2 none");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(fs::file_size(drive_file("FREQU.DAT")), 40u);
    r = rmxctl("frequencies get --json");
    EXPECT_NE(r.out.find("\"receiver1\": [22.24, 23.04, 23.84, 25.44, 26.24, 27.84, 31.4], \"receiver2\": []"),
              std::string::npos)
        << r.out;

    r = rmxctl("status --json");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"state_name\": \"standby\""), std::string::npos) << r.out;
}

}  // namespace
