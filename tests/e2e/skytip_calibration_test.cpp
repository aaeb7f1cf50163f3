// End to end: the example sky-tipping definition run by rmx on a warmed-up
// simulated instrument whose receiver-1 gains are stored 8 % off. In clear
// sky its first sky tip puts them right and stores them as sky-tipped, with
// receiver 2 as it was; under broken cloud the sky tip is rejected and
// ABSCAL.CLB stays byte for byte as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/drive_files.h"
#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"
#include "tests/support/sanitized_build.h"

namespace {

using namespace std::chrono_literals;
using rmx_test::run_command;
using rmx_test::ToolRun;

using rmx_test::kSanitizedBuild;

// The scenario's start line, the program's --clock and the definition's start time are all derived
// from this one value. They have to agree, or the warm-up would not have the length given below.
constexpr std::int64_t kPowerOn = 1735689600;  // 2025-01-01 00:00:00 UTC
// At kSpeed 50 the warm-up takes 18 s of wall time and the measurement after it about 5 s.
constexpr int kWarmup = 900;                    // s until the definition starts
constexpr int kDuration = 240;
constexpr int kSpeed = 50;

// Uses gmtime_r, so the host's time zone has no effect. The buffer holds 39 characters; the
// formats used here give 19 or 20.
std::string utc_text(std::int64_t unix, const char* format) {
    const std::time_t t = static_cast<std::time_t>(unix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[40];
    std::strftime(out, sizeof out, format, &tm);
    return out;
}

std::string read_source(const char* relative) {
    return rmx_test::read_file(std::string(RMX_SOURCE_DIR) + "/" + relative);
}

// Changes the first match only. A text that is not found fails the test, so a reworded example
// definition is noticed instead of being run unchanged.
void replace_once(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// ABSCAL.CLB as 4-byte words: magic, model, twelve header words (both
// receivers' caltype, time, air temperature, pressure, hot and cold target),
// five reserved, then each receiver's count and frequencies, and the blocks
// of 14 flags, gains, noise-diode and system noise temperatures, exponents.
struct Clb {
    std::vector<std::uint32_t> w;
    std::size_t n1 = 0, n2 = 0, blocks = 0;
    explicit Clb(const std::string& bytes) {
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            std::uint32_t u = 0;
            // Puts each word together from its least significant byte, whatever the host's byte
            // order: 03 00 00 00 becomes 3.
            for (int k = 3; k >= 0; --k) u = (u << 8) | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            w.push_back(u);
        }
        // A file too short to hold both counts leaves blocks at 0, which makes whole() false.
        // Callers check whole() before they use the other members.
        if (w.size() < 21) return;
        n1 = w[19];
        n2 = w.at(20 + n1);
        // The second count follows receiver 1's frequencies, so the offsets depend on both counts.
        // With 7 channels each, n2 is word 27, the blocks start at word 35 and the whole file is
        // 35 + 70 = 105 words.
        blocks = 21 + n1 + n2;
    }
    bool whole() const { return blocks > 0 && w.size() == blocks + 5 * 14; }
    std::uint32_t caltype(int r) const { return w.at(2 + static_cast<std::size_t>(r)); }
    // The gains are the second block of 14, hence the + 14. Channels are counted across both
    // receivers, with receiver 2 starting at 7.
    float gain(int i) const {
        float f;
        const std::uint32_t u = w.at(blocks + 14 + static_cast<std::size_t>(i));
        std::memcpy(&f, &u, 4);
        return f;
    }
    void set_gain(int i, float f) { std::memcpy(&w.at(blocks + 14 + static_cast<std::size_t>(i)), &f, 4); }
    // Every word that belongs to receiver 2.
    std::vector<std::uint32_t> receiver2() const {
        std::vector<std::uint32_t> out;
        // The header words alternate between the receivers, so receiver 2 has the odd ones from 3
        // to 13.
        for (std::size_t k : {3, 5, 7, 9, 11, 13}) out.push_back(w.at(k));
        for (std::size_t k = 20 + n1; k < blocks; ++k) out.push_back(w.at(k));
        // The upper seven columns of each of the five blocks. They are compared as raw words, so
        // even a change in the last bit of a float shows.
        for (std::size_t b = 0; b < 5; ++b)
            for (std::size_t c = 7; c < 14; ++c) out.push_back(w.at(blocks + 14 * b + c));
        return out;
    }
    // The inverse of the constructor for a file of whole words: least significant byte first.
    std::string bytes() const {
        std::string out;
        for (std::uint32_t u : w)
            for (int k = 0; k < 4; ++k) out += static_cast<char>((u >> (8 * k)) & 0xFF);
        return out;
    }
};

// Receiver 1's gains 8 % high in ABSCAL.CLB and GAIN.DAT (which the
// instrument takes over the file's).
void spoil_receiver1(const std::string& drive) {
    const std::string clb_path = drive + "/RMX/ABSCAL.CLB", gain_path = drive + "/RMX/GAIN.DAT";
    Clb clb(rmx_test::read_file(clb_path));
    ASSERT_TRUE(clb.whole());
    for (std::size_t c = 0; c < clb.n1; ++c) clb.set_gain(static_cast<int>(c), clb.gain(static_cast<int>(c)) * 1.08f);
    rmx_test::write_file(clb_path, clb.bytes());
    std::string gains = rmx_test::read_file(gain_path);
    // 14 floats of 4 bytes, one for each channel of both receivers.
    ASSERT_EQ(gains.size(), 56u);
    // Only the first n1 gains are scaled; receiver 2's stay as they are, which the test later
    // relies on.
    for (std::size_t c = 0; c < clb.n1; ++c) {
        float f;
        std::memcpy(&f, gains.data() + 4 * c, 4);
        f *= 1.08f;
        std::memcpy(gains.data() + 4 * c, &f, 4);
    }
    rmx_test::write_file(gain_path, gains);
}

// The scenario is a path below the source directory; accepted chooses which set of checks follows
// the run.
struct Sky {
    const char* name;
    const char* scenario;
    bool accepted;
};

class SkyTipEndToEnd : public testing::TestWithParam<Sky> {};

// Writes a good calibration, spoils it, lets the instrument warm up and tip under the given sky,
// and then compares the stored files with the spoiled ones and, for an accepted tip, with the good
// ones. The files are compared only after the program has ended.
TEST_P(SkyTipEndToEnd, FirstSkyTipOfTheDefinition) {
    if (kSanitizedBuild) GTEST_SKIP() << "a quarter of an hour of warm-up is too slow in the sanitizer build";
    const Sky& sky = GetParam();
    rmx_test::RmxProcess rmx;
    std::filesystem::create_directories(rmx.drive() + "/RMX");
    const ToolRun written = run_command(std::string(RMX_BINARY) + " --root " + rmx.drive() + " --write-calibration");
    ASSERT_EQ(written.status, 0) << written.out;
    // Has to be read before spoil_receiver1 overwrites the file; the copies in stored_clb and
    // stored_his are taken after it. The first is the goal, the others are the starting point.
    const Clb truth(rmx_test::read_file(rmx.drive() + "/RMX/ABSCAL.CLB"));
    ASSERT_TRUE(truth.whole());
    spoil_receiver1(rmx.drive());
    const std::string stored_clb = rmx_test::read_file(rmx.drive() + "/RMX/ABSCAL.CLB");
    const std::string stored_his = rmx_test::read_file(rmx.drive() + "/RMX/ABSCAL.HIS");

    const std::string scenario = rmx.dir() + "/scenario.txt";
    rmx_test::write_file(scenario, "start " + utc_text(kPowerOn, "%Y-%m-%dT%H:%M:%SZ") + "\n" + read_source(sky.scenario));
    std::string toml = read_source("examples/definitions/sky_tipping.toml");
    // The example would start at once; here it waits until 900 s after power-on, so that the sky
    // tip meets a warmed-up instrument.
    replace_once(toml, "[start]\nwait = false\n",
                 "[start]\nwait = true\ntime = " + utc_text(kPowerOn + kWarmup, "%Y-%m-%dT%H:%M:%S") + "\n");
    // Turns the endless run with hourly files into a single one of 240 s, so that the polling
    // below sees it end.
    replace_once(toml, "continuous = true\ninterval_s = 3600\nname_mode = 0\n",
                 "continuous = false\n[stop]\nat_time = false\nduration_s = " + std::to_string(kDuration) + "\n");
    const std::string definition = rmx.dir() + "/skytip.toml";
    rmx_test::write_file(definition, toml);

    const std::string truth_log = rmx.dir() + "/truth.txt";
    const int port = rmx_test::free_port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(rmx.start({"--root", rmx.drive(), "--host-port", std::to_string(port), "--speed",
                           std::to_string(kSpeed), "--clock", utc_text(kPowerOn, "%Y-%m-%dT%H:%M:%S"), "--scenario",
                           scenario, "--truth", truth_log, "--screen", rmx.screen_file(), "--sim-fault",
                           "gps=absent"}));
    ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port, 30s));
    const std::string rmxctl =
        rmx_test::rmxctl_path() + " --port rfc2217://127.0.0.1:" + std::to_string(port) + " --timeout 30 ";
    ToolRun r = run_command(rmxctl + "upload " + definition);
    ASSERT_EQ(r.status, 0) << r.out;
    r = run_command(rmxctl + "start --passes 1");
    ASSERT_EQ(r.status, 0) << r.out;

    // The host stays quiet while the instrument warms up, starts the
    // definition and tips; then the run ends by its duration.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3 * (kWarmup + kDuration) / kSpeed + 120);
    bool ended = false;
    // Sleeps through the nominal 22 s first, so polling starts near the expected end.
    std::this_thread::sleep_for(std::chrono::seconds((kWarmup + kDuration) / kSpeed));
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        // A poll that fails or shows another state is simply repeated until the deadline; r keeps
        // the last answer for the failure message.
        r = run_command(rmxctl + "run --json");
        ended = r.status == 0 && r.out.find("\"state\": 0") != std::string::npos;
        if (!ended) std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(ended) << r.out;
    const std::vector<std::string> screen = rmx.screen_rows();
    ASSERT_EQ(screen.size(), 25u);
    std::printf("%s: row 19 \"%s\"\n%s: row 23 \"%s\"\n", sky.name, screen[18].c_str(), sky.name, screen[22].c_str());
    EXPECT_EQ(screen[18].rfind("Sky Tipping Calibration finished.", 0), 0u) << screen[18];
    EXPECT_EQ(rmx.end_with(SIGTERM), 27);

    const std::string clb_bytes = rmx_test::read_file(rmx.drive() + "/RMX/ABSCAL.CLB");
    // No temporary file may be left beside the calibration, whether the tip was accepted or
    // rejected.
    EXPECT_FALSE(std::filesystem::exists(rmx.drive() + "/RMX/ABSCAL.TMP"));
    if (!sky.accepted) {
        EXPECT_EQ(clb_bytes, stored_clb) << "ABSCAL.CLB byte for byte as it was";
        // A rejected tip must leave no entry in the history file either.
        EXPECT_EQ(rmx_test::read_file(rmx.drive() + "/RMX/ABSCAL.HIS"), stored_his);
        return;
    }
    const Clb after(clb_bytes), before(stored_clb);
    ASSERT_TRUE(after.whole());
    EXPECT_EQ(after.caltype(0), 2u);
    EXPECT_EQ(after.receiver2(), before.receiver2());
    // Counts the channels whose gain was changed. A channel the sky tip left alone is not held
    // against the truth, but at least five must have been corrected.
    int recovered = 0;
    for (std::size_t c = 0; c < after.n1; ++c) {
        const int i = static_cast<int>(c);
        std::printf("%s: channel %d gain %.6g, stored %.6g, truth %.6g\n", sky.name, i, after.gain(i), before.gain(i),
                    truth.gain(i));
        if (after.gain(i) != before.gain(i)) {
            ++recovered;
            // The stored gains are 1.08 times the truth, far outside the 2 % allowed here, so a
            // small step in the right direction is not enough.
            EXPECT_NEAR(after.gain(i) / truth.gain(i), 1.0, 0.02) << "channel " << i;
        }
    }
    EXPECT_GE(recovered, 5);
    // An accepted calibration makes the history longer.
    EXPECT_GT(rmx_test::read_file(rmx.drive() + "/RMX/ABSCAL.HIS").size(), stored_his.size());
}

INSTANTIATE_TEST_SUITE_P(Weather, SkyTipEndToEnd,
                         testing::Values(Sky{"clear", "examples/scenarios/skytip_clear.txt", true},
                                         Sky{"broken_cloud", "examples/scenarios/skytip_broken_cloud.txt", false}),
                         [](const testing::TestParamInfo<Sky>& i) { return std::string(i.param.name); });

}  // namespace
